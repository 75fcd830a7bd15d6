/*
 * Turns the session's callbacks into state that a test thread can wait on. The handlers set in the
 * constructor store decoded records and the connected and terminated flags under mutex_ and wake
 * cv_; the waiting methods check that state again at each wake-up. WaitConnected opens the
 * connection on its first call, and Join builds on it to learn the slot.
 */
#include "server/support/ProtocolClient.h"

#include "framework/util/AppUtil.h"

namespace testsupport {

ProtocolClient::ProtocolClient(std::string nickname, uint16_t port, const GUID& app, plat::net::Options options)
    : nickname_(std::move(nickname)), port_(port), app_(app), session_(options) {
    session_.SetHandlers({[this](const uint8_t* data, size_t size) {
                              AnyRecord rec;
                              auto now = Clock::now();
                              bool ok = DecodeAny(data, size, &rec).ok();
                              // Called before the lock is taken, so an observer may use the
                              // client's locking methods. SetObserver takes no lock, so set it
                              // before records start to arrive.
                              if (ok && observer_) observer_(rec, now);
                              std::lock_guard<std::mutex> lock(mutex_);
                              if (!ok)
                                  ++undecodable_;
                              else if (keep_)
                                  received_.push_back({rec, now});
                              cv_.notify_all();
                          },
                          [this](plat::net::PlayerId) {
                              std::lock_guard<std::mutex> lock(mutex_);
                              connected_ = true;
                              cv_.notify_all();
                          },
                          [this](plat::net::DestroyReason r) {
                              std::lock_guard<std::mutex> lock(mutex_);
                              reason_ = r;
                              terminated_ = true;
                              cv_.notify_all();
                          }});
}

ProtocolClient::~ProtocolClient() {
    // Closed before the members go: mutex_, cv_ and received_ are declared after session_ and so
    // are destroyed ahead of it, yet the handlers use them.
    Close();
}

void ProtocolClient::Close() {
    session_.Close();
}

bool ProtocolClient::WaitConnected(std::chrono::milliseconds limit) {
    // Later calls only wait; the client connects once in its life.
    if (!started_) {
        started_ = true;
        WCHAR wide[32] = {};
        AnsiToWideN(wide, nickname_.c_str(), 32);
        session_.Connect(app_, "127.0.0.1", port_, std::u16string(wide));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Termination ends the wait too, so a refused client returns false at once.
    return cv_.wait_for(lock, limit, [&] { return connected_ || terminated_; }) && connected_;
}

int ProtocolClient::Join(std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    if (!WaitConnected(limit)) return -1;
    // One limit covers both steps: if connecting took 1200 of 5000 ms, 3800 remain for the join
    // record.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    auto own = WaitFor<MsgPlayerJoined>([&](const MsgPlayerJoined& j) { return j.name.View() == nickname_; },
                                        left.count() > 0 ? left : 1ms);
    slot_ = own ? static_cast<int>(own->slot) : -1;
    return slot_;
}

bool ProtocolClient::terminated() {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminated_;
}

plat::net::DestroyReason ProtocolClient::terminationReason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

bool ProtocolClient::WaitTerminated(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return terminated_; });
}

HRESULT ProtocolClient::SendBytes(const void* data, size_t size, SendMode mode) {
    return session_.Send(data, size,
                         mode == SendMode::Guaranteed ? plat::net::Mode::Guaranteed : plat::net::Mode::Unreliable);
}

}  // namespace testsupport
