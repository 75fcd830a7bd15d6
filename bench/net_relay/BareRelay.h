// A plain TCP relay for the benches to measure against: one thread, poll, u32-length-prefixed
// records written to every client; kClients loopback clients whose received records go to Samples.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace benchrelay {

using Clock = std::chrono::steady_clock;
// Sizes the sockets, reader threads and lock table alike, so a client index passed to Send must
// lie in 0 to 7.
constexpr int kClients = 8;

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A record of the game's sizes (116: a ship state, 40: a shot) carrying its sender and send time.
inline std::vector<uint8_t> Record(size_t size, int sender) {
    // size must be at least 24, since the stamp below fills bytes 16 to 23.
    std::vector<uint8_t> r(size, 0);
    r[0] = size == 116 ? 30 : 60;
    r[4] = static_cast<uint8_t>(size);
    r[8] = static_cast<uint8_t>(sender);
    int64_t t = NowNs();
    std::memcpy(r.data() + 16, &t, 8);
    return r;
}

// Latencies of records that carry their sender at +8 and their send time (ns) at +16.
struct Samples {
    std::mutex m;
    std::vector<double> us;
    int onlyAt = -1;  // when set, only what this client received counts
    void Add(const uint8_t* p, size_t n, int self) {
        // The relay echoes a record to its sender too; skipping that echo leaves seven samples per
        // record from eight clients.
        if (n < 24 || p[8] == self || (onlyAt >= 0 && self != onlyAt)) return;
        int64_t t;
        std::memcpy(&t, p + 16, 8);
        // Taken before the lock, so waiting for other readers does not count as latency.
        double v = static_cast<double>(NowNs() - t) / 1000.0;
        std::lock_guard<std::mutex> l(m);
        us.push_back(v);
    }
    void AddUs(double v) {
        std::lock_guard<std::mutex> l(m);
        us.push_back(v);
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(m);
        return us.size();
    }
    // Sorts a copy, so the stored order stays. The index is q times the count, cut to a whole
    // number: with 7 samples q 0.5 gives 3, the fourth smallest, and q 1.0 gives 7, held to 6. No
    // samples give 0.
    double Pct(double q) {
        std::lock_guard<std::mutex> l(m);
        if (us.empty()) return 0;
        std::vector<double> s = us;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
    }
};

// send may take just part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that could end the process.
inline bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Blocks until n bytes are in; on false, p may be partly filled.
inline bool ReadAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Nagle's algorithm could hold small frames back until earlier ones are acknowledged, which would
// show up as latency.
inline void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The same bytes through a plain relay: one thread, poll, length-prefixed frames, written to all.
struct BareRelay {
    int lfd = -1;
    std::vector<int> clientFds, serverFds;
    std::atomic<bool> stop{false};
    std::thread relay;
    std::vector<std::thread> readers;
    // Built at full size because a mutex cannot be moved when a vector grows.
    std::vector<std::mutex> locks = std::vector<std::mutex>(kClients);

    explicit BareRelay(Samples* samples) {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(lfd, 16);
        socklen_t len = sizeof a;
        // Port 0 was bound, so the kernel chose one; reading it back gives the connects below
        // their target.
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
        for (int i = 0; i < kClients; ++i) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            NoDelay(c);
            int s = accept(lfd, nullptr, nullptr);
            NoDelay(s);
            clientFds.push_back(c);
            serverFds.push_back(s);
        }
        // Starts after the connection loop, so the threads can read both descriptor lists without
        // a lock.
        relay = std::thread([this] {
            std::vector<pollfd> pf;
            for (int s : serverFds) pf.push_back({s, POLLIN, 0});
            uint8_t buf[8192];
            while (!stop) {
                // The 50 ms timeout lets an idle relay notice stop.
                if (poll(pf.data(), pf.size(), 50) <= 0) continue;
                for (auto& p : pf) {
                    if (!(p.revents & POLLIN)) continue;
                    uint32_t n;
                    if (!ReadAll(p.fd, reinterpret_cast<uint8_t*>(&n), 4) || n > sizeof buf - 4) continue;
                    std::memcpy(buf, &n, 4);
                    if (!ReadAll(p.fd, buf + 4, n)) continue;
                    // Prefix and payload go out from one buffer. Only this thread writes to the
                    // server sockets, so no lock is needed.
                    for (int s : serverFds) WriteAll(s, buf, n + 4);
                }
            }
        });
        for (int i = 0; i < kClients; ++i)
            readers.emplace_back([this, samples, i] {
                uint8_t buf[8192];
                while (!stop) {
                    uint32_t n;
                    // This read has no timeout; the destructor's shutdown is what ends it when no
                    // data comes.
                    if (!ReadAll(clientFds[i], reinterpret_cast<uint8_t*>(&n), 4)) break;
                    if (n > sizeof buf || !ReadAll(clientFds[i], buf, n)) break;
                    samples->Add(buf, n, i);
                }
            });
    }
    void Send(int i, const std::vector<uint8_t>& r) {
        std::vector<uint8_t> f(4 + r.size());
        uint32_t n = static_cast<uint32_t>(r.size());
        std::memcpy(f.data(), &n, 4);
        std::memcpy(f.data() + 4, r.data(), r.size());
        // Keeps frames whole when several threads send for one client, as WriteAll may need more
        // than one send.
        std::lock_guard<std::mutex> l(locks[i]);
        WriteAll(clientFds[i], f.data(), f.size());
    }
    // The order matters: the relay ends first, shutdown then wakes the blocked readers, and
    // descriptors are closed only once no thread uses them.
    ~BareRelay() {
        stop = true;
        relay.join();
        for (int fd : clientFds) shutdown(fd, SHUT_RDWR);
        for (auto& t : readers) t.join();
        for (int fd : clientFds) close(fd);
        for (int fd : serverFds) close(fd);
        close(lfd);
    }
};


}  // namespace benchrelay
