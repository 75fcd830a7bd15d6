// Relay latency through the session layer on loopback, beside a bare TCP relay of the same bytes:
// eight clients send ship states five times a second and shots twice a second; the relay sends
// each record to every client. Prints p50 and p99 of both and the ratio.
//
//   bench_net_relay [seconds per relay, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/Session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 8;
constexpr GUID kApp = {0x6b656e63, 0x6172, 0x656c, {1, 2, 3, 4, 5, 6, 7, 8}};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A record of the game's sizes carrying its sender and send time.
std::vector<uint8_t> Record(size_t size, int sender) {
    std::vector<uint8_t> r(size, 0);
    r[0] = size == 116 ? 30 : 60;
    r[4] = static_cast<uint8_t>(size);
    r[8] = static_cast<uint8_t>(sender);
    int64_t t = NowNs();
    std::memcpy(r.data() + 16, &t, 8);
    return r;
}

struct Samples {
    std::mutex m;
    std::vector<double> us;
    void Add(const uint8_t* p, size_t n, int self) {
        if (n < 24 || p[8] == self) return;
        int64_t t;
        std::memcpy(&t, p + 16, 8);
        double v = static_cast<double>(NowNs() - t) / 1000.0;
        std::lock_guard<std::mutex> l(m);
        us.push_back(v);
    }
    double Pct(double q) {
        std::lock_guard<std::mutex> l(m);
        if (us.empty()) return 0;
        std::vector<double> s = us;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<size_t>(q * static_cast<double>(s.size())))];
    }
};

// Each client sends its states and shots at the game's rates, offset from the others.
template <typename SendFn>
void Play(int index, double seconds, SendFn send) {
    auto start = Clock::now() + std::chrono::milliseconds(25 * index);
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto nextState = start, nextShot = start + std::chrono::milliseconds(100);
    while (Clock::now() < end) {
        auto wake = std::min(nextState, nextShot);
        std::this_thread::sleep_until(wake);
        if (Clock::now() >= nextState) {
            send(Record(116, index), true);
            nextState += std::chrono::milliseconds(200);
        }
        if (Clock::now() >= nextShot) {
            send(Record(40, index), false);
            nextShot += std::chrono::milliseconds(500);
        }
    }
}

struct SessionRelay {
    plat::net::SessionServer server;
    std::vector<std::unique_ptr<plat::net::SessionClient>> clients;

    explicit SessionRelay(Samples* samples) {
        server.SetHandlers({[](plat::net::PlayerId, bool) {}, [](plat::net::PlayerId, plat::net::DestroyReason) {},
                            [this](plat::net::PlayerId, const uint8_t* p, size_t n) {
                                server.SendTo(plat::net::kAllPlayers, p, n, plat::net::Mode::Unreliable);
                            }});
        if (FAILED(server.Host(kApp, u"bench", 8, 0, "127.0.0.1"))) {
            std::fprintf(stderr, "cannot host\n");
            std::exit(1);
        }
        std::atomic<int> connected{0};
        for (int i = 0; i < kClients; ++i) {
            auto c = std::make_unique<plat::net::SessionClient>();
            c->SetHandlers({[samples, i](const uint8_t* p, size_t n) { samples->Add(p, n, i); },
                            [&connected](plat::net::PlayerId) { ++connected; },
                            {}});
            c->Connect(kApp, "127.0.0.1", server.Port(), u"bench");
            clients.push_back(std::move(c));
        }
        for (int i = 0; i < 500 && connected < kClients; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void Send(int i, const std::vector<uint8_t>& r) {
        clients[i]->Send(r.data(), r.size(), plat::net::Mode::Unreliable);
    }
    ~SessionRelay() {
        for (auto& c : clients) c->Close();
        server.Close();
    }
};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void NoDelay(int fd) {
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
    std::vector<std::mutex> locks = std::vector<std::mutex>(kClients);

    explicit BareRelay(Samples* samples) {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(lfd, 16);
        socklen_t len = sizeof a;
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
        relay = std::thread([this] {
            std::vector<pollfd> pf;
            for (int s : serverFds) pf.push_back({s, POLLIN, 0});
            uint8_t buf[8192];
            while (!stop) {
                if (poll(pf.data(), pf.size(), 50) <= 0) continue;
                for (auto& p : pf) {
                    if (!(p.revents & POLLIN)) continue;
                    uint32_t n;
                    if (!ReadAll(p.fd, reinterpret_cast<uint8_t*>(&n), 4) || n > sizeof buf - 4) continue;
                    std::memcpy(buf, &n, 4);
                    if (!ReadAll(p.fd, buf + 4, n)) continue;
                    for (int s : serverFds) WriteAll(s, buf, n + 4);
                }
            }
        });
        for (int i = 0; i < kClients; ++i)
            readers.emplace_back([this, samples, i] {
                uint8_t buf[8192];
                while (!stop) {
                    uint32_t n;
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
        std::lock_guard<std::mutex> l(locks[i]);
        WriteAll(clientFds[i], f.data(), f.size());
    }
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

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (seconds <= 0) seconds = 10.0;
    Samples session, bare;
    {
        // Both relays in the same run and the same moments: each record goes through one and then
        // the other, in alternating order, so background load falls on both alike.
        SessionRelay viaSession(&session);
        BareRelay viaBare(&bare);
        std::vector<std::thread> players;
        for (int i = 0; i < kClients; ++i)
            players.emplace_back([&, i] {
                bool sessionFirst = (i % 2) == 0;
                Play(i, seconds, [&](const std::vector<uint8_t>&, bool state) {
                    for (int k = 0; k < 2; ++k) {
                        bool s = (k == 0) == sessionFirst;
                        auto r = Record(state ? 116 : 40, i);  // stamped just before its own send
                        if (s)
                            viaSession.Send(i, r);
                        else
                            viaBare.Send(i, r);
                    }
                    sessionFirst = !sessionFirst;
                });
            });
        for (auto& t : players) t.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("relay latency, %d clients, 5 states/s and 2 shots/s each, %.0f s, both relays side by side\n",
                kClients, seconds);
    std::printf("  session layer: %zu records, p50 %.1f us, p99 %.1f us\n", session.us.size(), session.Pct(0.5),
                session.Pct(0.99));
    std::printf("  bare TCP:      %zu records, p50 %.1f us, p99 %.1f us\n", bare.us.size(), bare.Pct(0.5),
                bare.Pct(0.99));
    double ratio = bare.Pct(0.99) > 0 ? session.Pct(0.99) / bare.Pct(0.99) : 0;
    std::printf("  p99 ratio session/bare: %.2f (target at most 1.5)\n", ratio);
    return 0;
}
