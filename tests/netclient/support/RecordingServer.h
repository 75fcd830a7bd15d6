// A session-layer server in the test's own process on the game port: it hosts the session the
// network client joins, sends it any bytes (encoded records or hostile ones) and records what the
// client sends, with arrival times. Needs the test's own network namespace for the fixed port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/Session.h"
#include "protocol/Protocol.h"

namespace testsupport {

class RecordingServer {
public:
    using Clock = std::chrono::steady_clock;
    struct Received {
        std::vector<uint8_t> bytes;
        Clock::time_point at;
    };

    RecordingServer() {
        plat::net::ServerHandlers h;
        h.onCreatePlayer = [this](plat::net::PlayerId id, bool local) {
            if (local) return;
            std::lock_guard<std::mutex> lock(mutex_);
            client_ = id;
            cv_.notify_all();
        };
        h.onReceive = [this](plat::net::PlayerId, const uint8_t* data, size_t size) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back({std::vector<uint8_t>(data, data + size), Clock::now()});
            cv_.notify_all();
        };
        session_.SetHandlers(std::move(h));
        hosted_ = session_.Host(APP_GUID, u"Voltrix Session", 8, GAME_PORT, "127.0.0.1") == S_OK;
    }
    ~RecordingServer() { Close(); }
    void Close() { session_.Close(); }
    // Ends the joined client's session from this side, as a server dropping a player does.
    void DropClient() { session_.DestroyClient(client_); }

    bool hosted() const { return hosted_; }
    // The joined client's player id, or 0 after the limit.
    plat::net::PlayerId WaitClient(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return client_ != 0; });
        return client_;
    }
    void SendBytes(const std::vector<uint8_t>& bytes) {
        session_.SendTo(client_, bytes.data(), bytes.size(), plat::net::Mode::Guaranteed);
    }

    // Every received record of type M that decodes, in order, with its arrival time.
    template <typename M>
    std::vector<std::pair<M, Clock::time_point>> Records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return RecordsLocked<M>();
    }
    template <typename M>
    std::vector<std::pair<M, Clock::time_point>> WaitCount(size_t n,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<std::pair<M, Clock::time_point>> out;
        cv_.wait_for(lock, limit, [&] {
            out = RecordsLocked<M>();
            return out.size() >= n;
        });
        return out;
    }
    std::vector<std::vector<uint8_t>> Raw() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : received_) out.push_back(r.bytes);
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_.size();
    }

private:
    template <typename M>
    std::vector<std::pair<M, Clock::time_point>> RecordsLocked() {
        std::vector<std::pair<M, Clock::time_point>> out;
        for (const auto& r : received_) {
            M m;
            if (M::Decode(r.bytes.data(), r.bytes.size(), &m)) out.emplace_back(m, r.at);
        }
        return out;
    }

    plat::net::SessionServer session_;
    bool hosted_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    plat::net::PlayerId client_ = 0;
    std::vector<Received> received_;
};

}  // namespace testsupport
