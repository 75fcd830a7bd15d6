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

#include "bench/net_relay/BareRelay.h"
#include "platform/net/Session.h"

namespace {

using namespace benchrelay;
constexpr GUID kApp = {0x6b656e63, 0x6172, 0x656c, {1, 2, 3, 4, 5, 6, 7, 8}};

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
