// A scripted game client for tests: it joins through the session layer with a nickname and sends
// and receives every record type, so tests can play matches against the real server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Session.h"
#include "protocol/Protocol.h"

namespace testsupport {

using namespace std::chrono_literals;

class ProtocolClient {
public:
    using Clock = std::chrono::steady_clock;
    struct Received {
        AnyRecord record;
        Clock::time_point at;
    };

    explicit ProtocolClient(std::string nickname, uint16_t port = GAME_PORT, const GUID& app = APP_GUID,
                            plat::net::Options options = {});
    ~ProtocolClient();

    // Connects and waits for the join record that carries this client's nickname; its slot, or -1.
    int Join(std::chrono::milliseconds limit = 5000ms);
    bool WaitConnected(std::chrono::milliseconds limit = 5000ms);
    int slot() const { return slot_; }
    const std::string& nickname() const { return nickname_; }
    bool terminated();
    // Why the session ended (meaningful once terminated).
    plat::net::DestroyReason terminationReason();
    bool WaitTerminated(std::chrono::milliseconds limit = 5000ms);
    void Close();

    template <typename M>
    HRESULT Send(const M& m) {
        auto bytes = Encoded(m);
        return SendBytes(bytes.data(), bytes.size(), RecordMode(M::kType));
    }
    HRESULT SendBytes(const void* data, size_t size, SendMode mode);

    // The first record of type M (from the first one received) for which pred holds.
    template <typename M>
    std::optional<M> WaitFor(std::function<bool(const M&)> pred = {}, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<M> found;
        cv_.wait_for(lock, limit, [&] {
            for (const auto& r : received_)
                if (const M* m = std::get_if<M>(&r.record); m && (!pred || pred(*m))) {
                    found = *m;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Waits until at least n records of type M have come; all of them in order.
    template <typename M>
    std::vector<M> WaitCount(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<M> out;
        cv_.wait_for(lock, limit, [&] {
            out.clear();
            for (const auto& r : received_)
                if (const M* m = std::get_if<M>(&r.record)) out.push_back(*m);
            return out.size() >= n;
        });
        return out;
    }

    template <typename M>
    std::vector<M> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<M> out;
        for (const auto& r : received_)
            if (const M* m = std::get_if<M>(&r.record)) out.push_back(*m);
        return out;
    }

    // When the first record of type M matching pred arrived.
    template <typename M>
    std::optional<Clock::time_point> ArrivalOf(std::function<bool(const M&)> pred) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& r : received_)
            if (const M* m = std::get_if<M>(&r.record); m && pred(*m)) return r.at;
        return std::nullopt;
    }

    size_t undecodable() {
        std::lock_guard<std::mutex> lock(mutex_);
        return undecodable_;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    // Called on the session's worker thread for every record, before it is stored.
    void SetObserver(std::function<void(const AnyRecord&, Clock::time_point)> observer) {
        observer_ = std::move(observer);
    }
    // Keeps no records from now on (for long benches).
    void SetKeepRecords(bool keep) { keep_ = keep; }

private:
    std::string nickname_;
    uint16_t port_;
    GUID app_;
    plat::net::SessionClient session_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    size_t undecodable_ = 0;
    bool connected_ = false, terminated_ = false, started_ = false, keep_ = true;
    int slot_ = -1;
    plat::net::DestroyReason reason_ = plat::net::DestroyReason::Left;
    std::function<void(const AnyRecord&, Clock::time_point)> observer_;
};

}  // namespace testsupport
