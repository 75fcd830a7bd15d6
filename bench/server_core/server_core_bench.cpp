// Records the server core handles per second on one core: ship states and shots from eight
// players, pushed as the session layer pushes them and taken off as the main loop does.
//   BM_RecordsHandled: the core alone, its sends counted but not made.
//   BM_RecordsHandledWithSends: the same with every relay sent for real through the session layer
//   to eight clients on loopback, which is what bounds a real server.
// The clock moves 200 ms a batch, so each player stays at the game's rates and under its caps.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/net/Session.h"
#include "server/ServerCore.h"

namespace {

// Stands in for the game's surroundings: clock, sends and name lookup. The game's callbacks hold
// this, so a Core must stay where it was built.
struct Core {
    uint64_t bytesOut = 0;
    // Starts at the real time, then moves only when Batch advances it.
    ServerClock::time_point now = ServerClock::now();
    std::function<void(uint32_t, const uint8_t*, size_t, SendMode)> send = [this](uint32_t, const uint8_t*, size_t n,
                                                                                  SendMode) { bytesOut += n; };
    // The name ends in the last digit of the id, so ids 100 to 107 become Player0 to Player7.
    std::function<NameLookup(uint32_t, std::u16string*)> lookup = [](uint32_t id, std::u16string* name) {
        *name = u"Player" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
        return NameLookup::Ok;
    };
    // These callbacks go through the send and lookup members at each call instead of copying them,
    // so a benchmark can replace either one after construction.
    CServerGame game{{[this](uint32_t t, const uint8_t* p, size_t n, SendMode m) { send(t, p, n, m); },
                      [](const std::string&) {},
                      [this](uint32_t id, std::u16string* name) { return lookup(id, name); },
                      [this] { return now; },
                      {}}};
    std::array<uint32_t, 8> ids{};

    // Registers ids 100 to 107 and runs the queue once, so this setup stays outside the timed
    // loop.
    void JoinFake() {
        for (uint32_t i = 0; i < 8; ++i) {
            ids[i] = 100 + i;
            game.ServerMessageHandlerCreate(ids[i], false);
        }
        game.ProcessMessageQueue();
    }
};

// One batch: every player sends four states and a shot, a busy 200 ms.
int64_t Batch(Core& core, const std::vector<uint8_t>& stateBytes, const std::vector<uint8_t>& shotBytes) {
    // On this clock four states per 200 ms are 20 a second for each player, and one shot is 5 a
    // second.
    core.now += std::chrono::milliseconds(200);
    // Players take turns within a round, so the queue holds their records interleaved, not four in
    // a row from one player.
    for (int round = 0; round < 4; ++round)
        for (uint32_t i = 0; i < 8; ++i)
            core.game.ServerMessageHandlerReceive(core.ids[i], stateBytes.data(), stateBytes.size());
    for (uint32_t i = 0; i < 8; ++i)
        core.game.ServerMessageHandlerReceive(core.ids[i], shotBytes.data(), shotBytes.size());
    core.game.ProcessMessageQueue();
    // 4 rounds of 8 states plus 8 shots. This counts records pushed, including those the game may
    // drop.
    return 40;
}

// Copies the encoded form into a vector, so messages of different sizes share one type in Batch.
template <typename M>
std::vector<uint8_t> Bytes(const M& m) {
    auto a = Encoded(m);
    return {a.begin(), a.end()};
}

// Sets the diagonal of the 4 by 4 matrix to one. The same bytes serve all players and all batches.
std::vector<uint8_t> StateBytes() {
    MsgShipState st;
    st.world[0] = st.world[5] = st.world[10] = st.world[15] = 1.f;
    st.speed = 120.f;
    return Bytes(st);
}

void BM_RecordsHandled(benchmark::State& state) {
    Core core;
    core.JoinFake();
    auto stateBytes = StateBytes();
    // Encoded before the loop, so the timing covers handling and not encoding.
    auto shotBytes = Bytes(MsgShot{1, 3, {1, 2, 3}, {0, 0, 400}});
    int64_t records = 0;
    for (auto _ : state) records += Batch(core, stateBytes, shotBytes);
    state.SetItemsProcessed(records);
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    // To be read beside the rate, which counts pushed records whether or not they were dropped.
    state.counters["dropped"] = static_cast<double>(core.game.DroppedRecords());
    benchmark::DoNotOptimize(core.bytesOut);
}
BENCHMARK(BM_RecordsHandled);

void BM_RecordsHandledWithSends(benchmark::State& state) {
    using namespace plat::net;
    constexpr GUID kApp = {0x62656e63, 0x6863, 0x6f72, {1, 2, 3, 4, 5, 6, 7, 8}};
    Core core;
    SessionServer server;
    // Replaces the counting stub before hosting starts, so bytesOut stays 0 in this benchmark.
    core.send = [&](uint32_t target, const uint8_t* p, size_t n, SendMode m) {
        server.SendTo(target, p, n, m == SendMode::Guaranteed ? Mode::Guaranteed : Mode::Unreliable);
    };
    // Any result other than Ok is reported to the game as a player who has left.
    core.lookup = [&](uint32_t id, std::u16string* name) {
        return server.GetPlayerName(id, name) == PlayerInfoResult::Ok ? NameLookup::Ok : NameLookup::PlayerGone;
    };
    // Guards joined, which the create handler fills while the loop below polls it.
    std::mutex m;
    std::vector<uint32_t> joined;
    // The game hears of local players too, but joined must hold just the remote clients, as its
    // size ends the wait. The game is told first, so an id in joined has already been passed to
    // it.
    server.SetHandlers({[&](PlayerId id, bool local) {
                            core.game.ServerMessageHandlerCreate(id, local);
                            if (local) return;
                            std::lock_guard<std::mutex> l(m);
                            joined.push_back(id);
                        },
                        [&](PlayerId id, DestroyReason) { core.game.ServerMessageHandlerDestroy(id); },
                        [](PlayerId, const uint8_t*, size_t) {}});
    if (FAILED(server.Host(kApp, u"bench", 8, 0, "127.0.0.1"))) {
        state.SkipWithError("cannot host");
        return;
    }
    // Declared before the clients, whose callbacks refer to it, so it outlives them.
    std::atomic<uint64_t> received{0};
    std::vector<std::unique_ptr<SessionClient>> clients;
    for (int i = 0; i < 8; ++i) {
        auto c = std::make_unique<SessionClient>();
        c->SetHandlers({[&](const uint8_t*, size_t) { ++received; }, {}, {}});
        c->Connect(kApp, "127.0.0.1", server.Port(), u"bench");
        clients.push_back(std::move(c));
    }
    // Waits at most 500 turns of 10 ms, about 5 seconds, and keeps the game's queue moving
    // meanwhile.
    for (int i = 0; i < 500; ++i) {
        core.game.ProcessMessageQueue();
        {
            std::lock_guard<std::mutex> l(m);
            if (joined.size() == 8) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A creation can arrive between the last queue run and the size check; this run takes it in
    // before timing starts.
    core.game.ProcessMessageQueue();
    for (int i = 0; i < 8; ++i) core.ids[i] = joined.size() == 8 ? joined[i] : 0;
    auto stateBytes = StateBytes();
    auto shotBytes = Bytes(MsgShot{1, 3, {1, 2, 3}, {0, 0, 400}});
    int64_t records = 0;
    for (auto _ : state) records += Batch(core, stateBytes, shotBytes);
    state.SetItemsProcessed(records);
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    // Derived, not measured: each record counts as eight sends, so a batch of 40 stands for 320.
    state.counters["sends_per_s"] = benchmark::Counter(static_cast<double>(records * 8), benchmark::Counter::kIsRate);
    state.counters["dropped_at_send"] = static_cast<double>(server.counters().unreliableDropped);
    // A total, not a rate, read before the clients close; records still on their way are not in
    // it.
    state.counters["received"] = static_cast<double>(received.load());
    for (auto& c : clients) c->Close();
    server.Close();
}
// Session work on other threads is missing from this thread's CPU time, so rates are taken over
// wall time.
BENCHMARK(BM_RecordsHandledWithSends)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
