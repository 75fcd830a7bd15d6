// Soak: the real VoltrixGameServer played by scripted clients at the game's rates (a ship state
// every 200 ms, a shot every 500 ms), in two phases of one run, each with a fresh server:
//   1. eight honest players; every state also goes through a bare TCP relay of the same records at
//      the same moment, so the server's relay latency is measured beside the bare one;
//   2. seven honest players and one player holding a slot that floods ship states and shots.
// Prints, side by side, the server's CPU share and peak memory, the honest players' relay latency
// and what every client received from the flooder. Runs in a network namespace of its own so that
// port 6000 is free.
//
//   bench_server_soak [seconds per phase, default 20] [server program, default the one built here]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/net_relay/BareRelay.h"
#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"

using namespace testsupport;
using benchrelay::Samples;
using Clock = std::chrono::steady_clock;

namespace {

// Stamps are written and read in this same process, so a steady clock can be compared with itself.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The send time rides in three matrix entries, 16 bits each, exact as floats.
void Stamp(MsgShipState* st, int64_t us) {
    // A float holds whole numbers exactly up to 2^24, so 16-bit pieces survive the trip. For
    // example, 74565 us is stored as 9029 and 1, since 1 * 65536 + 9029 = 74565. The three pieces
    // keep the low 48 bits.
    st->world[0] = static_cast<float>(us & 0xFFFF);
    st->world[1] = static_cast<float>((us >> 16) & 0xFFFF);
    st->world[2] = static_cast<float>((us >> 32) & 0xFFFF);
    st->world[3] = 1.f;  // marks a stamped state
}
// Reverses Stamp, and is meaningful only for a state whose world[3] is 1.
int64_t Stamped(const MsgShipState& st) {
    return static_cast<int64_t>(st.world[0]) | static_cast<int64_t>(st.world[1]) << 16 |
           static_cast<int64_t>(st.world[2]) << 32;
}

// utime + stime in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // The program name stands in parentheses and may itself contain spaces or parentheses, so
    // fields are counted from the last closing one.
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    // The text after the name begins with field 3, hence the start at 3; utime is field 14 and
    // stime field 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) ut = std::atof(field.c_str());
        if (i == 15) st = std::atof(field.c_str());
    }
    // The fields are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
    return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// VmHWM is the kernel's own high-water mark of resident memory, so a short peak between two
// readings is still seen. Without that line, as when the process is gone, the result is 0.
long PeakKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Filled through a pointer, because the mutex in Samples rules out copying. Both sample sets are
// in microseconds.
struct Result {
    double cpuPercent = 0, peakMiB = 0, wall = 0;
    Samples server, bare;
    double honestStatesPerClient = 0;  // per second, what one honest client received from the others
    double floodSentPerSecond = 0, floodRelayedPerSecond = 0;
    bool alive = false;
};

std::string g_program = std::string(VOLTRIX_GAME_DIR) + "/VoltrixGameServer";

// Runs one phase from server start to stop and fills out. It returns false when the server does
// not start or a client gets an unexpected slot; a server that dies later shows only in
// out->alive.
bool RunPhase(int honest, bool flood, double seconds, Result* out) {
    ServerProcess server(ServerProcess::Start{}, g_program);
    if (!server.WaitLine("Voltrix Server Ready.")) {
        std::fprintf(stderr, "the server did not start\n");
        return false;
    }
    std::unique_ptr<benchrelay::BareRelay> bare;
    // A null bare also tells the player threads below to send each state once, to the server
    // alone.
    if (!flood) bare = std::make_unique<benchrelay::BareRelay>(&out->bare);
    int total = honest + (flood ? 1 : 0);
    std::vector<std::unique_ptr<ProtocolClient>> players;
    std::atomic<uint64_t> honestStates{0}, floodRelayed{0};
    for (int i = 0; i < total; ++i) {
        auto c = std::make_unique<ProtocolClient>(i < honest ? "Pilot" + std::to_string(i) : "Flood");
        // Slots must match the loop index: the honest players hold 0 to honest - 1 and the flooder
        // holds honest. The observer and the senders tell players apart by that number alone.
        if (c->Join() != i) {
            std::fprintf(stderr, "player %d got no slot\n", i);
            return false;
        }
        c->SetKeepRecords(false);
        int self = i;
        c->SetObserver([&, self](const AnyRecord& rec, Clock::time_point) {
            const auto* st = std::get_if<MsgShipState>(&rec);
            // Leaves out shots, a client's own states and whatever the flooder receives.
            if (!st || static_cast<int>(st->slot) == self || self >= honest) return;
            // Latency is taken at every honest client, but only from states that went through
            // Stamp.
            if (st->world[3] == 1.f) out->server.AddUs(static_cast<double>(NowUs() - Stamped(*st)));
            // At five states a second from each other honest player, client 0 should count about
            // 35 a second in phase 1 (7 others) and 30 in phase 2 (6 others).
            if (self != 0) return;  // the rates are counted at one client
            if (static_cast<int>(st->slot) >= honest)
                ++floodRelayed;
            else
                ++honestStates;
        });
        players.push_back(std::move(c));
    }
    // Read after the joins, so start-up and joining are not charged to the phase.
    double cpu0 = CpuSeconds(server.pid());
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int i = 0; i < honest; ++i)
        threads.emplace_back([&, i] {
            // Offsets of 25 ms spread eight players over 0 to 175 ms, inside one 200 ms period, so
            // their states do not leave in one burst.
            auto next = Clock::now() + std::chrono::milliseconds(25 * i);
            auto nextShot = next + std::chrono::milliseconds(100);
            uint16_t seq = 0;
            uint32_t bullet = 0;
            // Neighbouring players start with opposite orders and each flips after every state, so
            // neither relay is always the one served first.
            bool serverFirst = (i % 2) == 0;
            while (Clock::now() < end) {
                std::this_thread::sleep_until(std::min(next, nextShot));
                if (Clock::now() >= next) {
                    for (int k = 0; k < (bare ? 2 : 1); ++k) {
                        // With two turns, the server gets turn 0 when serverFirst is set and turn
                        // 1 otherwise; the bare relay gets the other turn.
                        if (!bare || (k == 0) == serverFirst) {
                            MsgShipState st;
                            st.slot = static_cast<uint32_t>(i);
                            st.sequence = ++seq;
                            st.speed = 100.f;
                            // Stamped right before its own send, so a state sent second is not
                            // charged for the first send.
                            Stamp(&st, NowUs());
                            players[i]->Send(st);
                        } else {
                            bare->Send(i, benchrelay::Record(116, i));
                        }
                    }
                    serverFirst = !serverFirst;
                    // Steps from the planned time, not from now, so a late wake-up does not lower
                    // the average rate.
                    next += std::chrono::milliseconds(200);
                }
                if (Clock::now() >= nextShot) {
                    // Bullet numbers cycle through 0 to 11. Shots go to the server alone and give
                    // no latency samples.
                    players[i]->Send(MsgShot{static_cast<uint32_t>(i), bullet++ % 12, {1, 2, 3}, {0, 0, 500}});
                    nextShot += std::chrono::milliseconds(500);
                }
            }
        });
    std::atomic<uint64_t> floodSent{0};
    if (flood)
        threads.emplace_back([&] {
            ProtocolClient& f = *players[honest];
            // One unstamped state is sent again and again, so the flood adds nothing to the
            // latency samples.
            MsgShipState st;
            st.slot = static_cast<uint32_t>(honest);
            uint32_t bullet = 0;
            while (Clock::now() < end && !f.terminated()) {
                // One burst tries 256 states and 64 shots, 320 sends; the end time and
                // terminated() are checked only between bursts.
                for (int k = 0; k < 256; ++k) {
                    // Counts only sends the client accepted, so the printed flood rate is not the
                    // rate of attempts.
                    if (f.Send(st) == S_OK) ++floodSent;
                    if (k % 4 == 0 && f.Send(MsgShot{st.slot, bullet++ % 12, {1, 2, 3}, {0, 0, 500}}) == S_OK)
                        ++floodSent;
                }
                std::this_thread::yield();
            }
        });
    long peak = 0;
    while (Clock::now() < end) {
        // Regular readings keep a peak on record even if the server exits before the phase ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peak = std::max(peak, PeakKb(server.pid()));
    }
    for (auto& t : threads) t.join();
    // Taken after the joins, so it covers the time the senders really ran, which can pass seconds
    // a little.
    out->wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // 3 CPU seconds over a 20 second phase give 15; a server busy on several threads can pass 100.
    out->cpuPercent = 100.0 * (CpuSeconds(server.pid()) - cpu0) / out->wall;
    out->peakMiB = static_cast<double>(std::max(peak, PeakKb(server.pid()))) / 1024.0;
    // Lets the last relayed records arrive before the counters are read. wall is already fixed, so
    // the pause does not dilute the rates.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out->honestStatesPerClient = static_cast<double>(honestStates) / out->wall;
    out->floodSentPerSecond = static_cast<double>(floodSent) / out->wall;
    out->floodRelayedPerSecond = static_cast<double>(floodRelayed) / out->wall;
    // Must be read before server.Stop() below.
    out->alive = server.Alive();
    // Ends the reader threads that write to out->bare, then the clients, whose observers refer to
    // this function's counters, while the server still runs.
    bare.reset();
    players.clear();
    server.Stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    // atof gives 0 for text that is not a number, so such an argument also falls back to 20.
    if (seconds <= 0) seconds = 20.0;
    if (argc > 2) g_program = argv[2];  // e.g. an older build, to compare
    std::string why;
    // Comes before either phase because a process inherits the network namespace of the one that
    // starts it.
    if (!EnterOwnNetworkNamespace(&why)) {
        std::fprintf(stderr, "needs a network namespace of its own (unshare -n) for port 6000: %s\n", why.c_str());
        return 1;
    }
    Result honest, flooded;
    // The second phase is skipped when the first fails, and no table is printed then.
    if (!RunPhase(8, false, seconds, &honest) || !RunPhase(7, true, seconds, &flooded)) return 1;
    std::printf("soak of %s, %.0f s a phase; honest players send a state every 200 ms and a shot every 500 ms\n",
                g_program.c_str(), seconds);
    std::printf("                                   8 honest      7 honest + 1 flooding a slot\n");
    std::printf("  server CPU, %% of one core      %8.1f      %8.1f\n", honest.cpuPercent, flooded.cpuPercent);
    std::printf("  server peak memory, MiB        %8.1f      %8.1f\n", honest.peakMiB, flooded.peakMiB);
    // Samples are in microseconds and the table is in milliseconds, hence the division by 1000.
    std::printf("  honest relay p50, ms           %8.2f      %8.2f\n", honest.server.Pct(0.5) / 1000.0,
                flooded.server.Pct(0.5) / 1000.0);
    std::printf("  honest relay p99, ms           %8.2f      %8.2f\n", honest.server.Pct(0.99) / 1000.0,
                flooded.server.Pct(0.99) / 1000.0);
    std::printf("  honest states received/s       %8.1f      %8.1f   (one client, from the other honest ones)\n",
                honest.honestStatesPerClient, flooded.honestStatesPerClient);
    std::printf("  flooder sent/s                        -      %8.0f\n", flooded.floodSentPerSecond);
    std::printf("  flooder states received/s             -      %8.1f   (one client; cap 25/s)\n",
                flooded.floodRelayedPerSecond);
    std::printf("relay latency of the same ship states, same moments, at every client (phase 1, %zu and %zu records):\n",
                honest.server.Count(), honest.bare.Count());
    std::printf("  through the server program: p50 %.3f ms, p99 %.3f ms\n", honest.server.Pct(0.5) / 1000.0,
                honest.server.Pct(0.99) / 1000.0);
    std::printf("  through a bare TCP relay:   p50 %.3f ms, p99 %.3f ms\n", honest.bare.Pct(0.5) / 1000.0,
                honest.bare.Pct(0.99) / 1000.0);
    // Pct gives 0 when the bare relay has no samples; the ratio is then printed as 0 instead of
    // dividing by it.
    double ratio = honest.bare.Pct(0.99) > 0 ? honest.server.Pct(0.99) / honest.bare.Pct(0.99) : 0;
    std::printf("  p99 ratio server/bare: %.2f (target at most 1.5)\n", ratio);
    std::printf("  server still running after each phase: %s, %s\n", honest.alive ? "yes" : "no",
                flooded.alive ? "yes" : "no");
    // The exit status reflects only whether both servers survived; a ratio above the target does
    // not fail the run.
    return honest.alive && flooded.alive ? 0 : 1;
}
