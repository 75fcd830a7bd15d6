// Soak: the real VoltrixGameServer with eight scripted clients at the game's rates (five ship states
// a second, a shot every half second) and one more client flooding ship states, for a minute. Runs
// in a network namespace of its own so port 6000 is free. Prints the server's CPU share, its peak
// memory and the relay latency of ship states from one client to the others.
//
//   bench_server_soak [seconds, default 60]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The send time rides in three matrix entries, 16 bits each, exact as floats.
void Stamp(MsgShipState* st, int64_t us) {
    st->world[0] = static_cast<float>(us & 0xFFFF);
    st->world[1] = static_cast<float>((us >> 16) & 0xFFFF);
    st->world[2] = static_cast<float>((us >> 32) & 0xFFFF);
    st->world[3] = 1.f;  // marks a stamped state
}
int64_t Stamped(const MsgShipState& st) {
    return static_cast<int64_t>(st.world[0]) | static_cast<int64_t>(st.world[1]) << 16 |
           static_cast<int64_t>(st.world[2]) << 32;
}

// utime + stime in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) ut = std::atof(field.c_str());
        if (i == 15) st = std::atof(field.c_str());
    }
    return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) seconds = 60.0;
    std::string why;
    if (!EnterOwnNetworkNamespace(&why)) {
        std::fprintf(stderr, "needs a network namespace of its own (unshare -n) for port 6000: %s\n", why.c_str());
        return 1;
    }
    ServerProcess server;
    if (!server.WaitLine("Voltrix Server Ready.")) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::mutex m;
    std::vector<double> latencies;
    std::vector<std::unique_ptr<ProtocolClient>> players;
    for (int i = 0; i < 8; ++i) {
        auto c = std::make_unique<ProtocolClient>("Pilot" + std::to_string(i));
        if (c->Join() != i) {
            std::fprintf(stderr, "player %d got no slot\n", i);
            return 1;
        }
        c->SetKeepRecords(false);
        int self = i;
        c->SetObserver([&, self](const AnyRecord& rec, Clock::time_point) {
            const auto* st = std::get_if<MsgShipState>(&rec);
            if (!st || static_cast<int>(st->slot) == self || st->world[3] != 1.f || st->slot >= 8) return;
            double us = static_cast<double>(NowUs() - Stamped(*st));
            std::lock_guard<std::mutex> l(m);
            latencies.push_back(us);
        });
        players.push_back(std::move(c));
    }
    double cpu0 = CpuSeconds(server.pid());
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto next = Clock::now() + std::chrono::milliseconds(25 * i);
            auto nextShot = next + std::chrono::milliseconds(100);
            uint16_t seq = 0;
            uint32_t bullet = 0;
            while (Clock::now() < end) {
                std::this_thread::sleep_until(std::min(next, nextShot));
                if (Clock::now() >= next) {
                    MsgShipState st;
                    st.slot = static_cast<uint32_t>(i);
                    st.sequence = ++seq;
                    st.speed = 100.f;
                    Stamp(&st, NowUs());
                    players[i]->Send(st);
                    next += std::chrono::milliseconds(200);
                }
                if (Clock::now() >= nextShot) {
                    players[i]->Send(MsgShot{static_cast<uint32_t>(i), bullet++ % 12, {1, 2, 3}, {0, 0, 500}});
                    nextShot += std::chrono::milliseconds(500);
                }
            }
        });
    // The ninth client floods ship states; the full server refuses it a slot and drops it, and it
    // comes straight back, as a hostile client would.
    uint64_t flooded = 0, floodConnections = 0;
    threads.emplace_back([&] {
        auto bytes = Encoded(MsgShipState{});
        while (Clock::now() < end && !stop) {
            ProtocolClient flooder("Flood");
            if (!flooder.WaitConnected(1000ms)) continue;
            ++floodConnections;
            while (Clock::now() < end && !flooder.terminated()) {
                for (int k = 0; k < 1000; ++k)
                    if (flooder.SendBytes(bytes.data(), bytes.size(), SendMode::Unreliable) == S_OK) ++flooded;
                std::this_thread::yield();
            }
        }
    });
    long peak = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peak = std::max(peak, PeakKb(server.pid()));
    }
    for (auto& t : threads) t.join();
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = CpuSeconds(server.pid()) - cpu0;
    peak = std::max(peak, PeakKb(server.pid()));
    bool alive = server.Alive();
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
    };
    std::printf(
        "soak, %.0f s, 8 players at 5 states/s and 2 shots/s, a ninth client flooding (%llu records over %llu "
        "connections)\n",
        wall, static_cast<unsigned long long>(flooded), static_cast<unsigned long long>(floodConnections));
    std::printf("  server CPU share: %.1f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  server peak memory: %.1f MiB\n", static_cast<double>(peak) / 1024.0);
    std::printf("  ship-state relay latency: %zu records, p50 %.2f ms, p99 %.2f ms\n", latencies.size(),
                pct(0.5) / 1000.0, pct(0.99) / 1000.0);
    std::printf("  server still running: %s\n", alive ? "yes" : "no");
    players.clear();
    server.Stop();
    return alive ? 0 : 1;
}
