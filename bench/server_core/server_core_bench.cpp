// Records the server core handles per second on one core: ship states and shots from eight
// players, pushed as the session layer pushes them and taken off as the main loop does.
#include <benchmark/benchmark.h>

#include "server/ServerCore.h"

namespace {

struct Core {
    uint64_t bytesOut = 0;
    CServerGame game{{[this](uint32_t, const uint8_t*, size_t n, SendMode) { bytesOut += n; },
                      [](const std::string&) {},
                      [](uint32_t id, std::u16string* name) {
                          *name = u"Player" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
                          return NameLookup::Ok;
                      },
                      [] { return ServerClock::now(); },
                      {}}};
    std::array<uint32_t, 8> ids{};
    Core() {
        for (uint32_t i = 0; i < 8; ++i) {
            ids[i] = 100 + i;
            game.ServerMessageHandlerCreate(ids[i], false);
        }
        game.ProcessMessageQueue();
    }
};

void BM_RecordsHandled(benchmark::State& state) {
    Core core;
    MsgShipState st;
    st.world[0] = st.world[5] = st.world[10] = st.world[15] = 1.f;
    st.speed = 120.f;
    auto stateBytes = Encoded(st);
    auto shotBytes = Encoded(MsgShot{1, 3, {1, 2, 3}, {0, 0, 400}});
    int64_t records = 0;
    for (auto _ : state) {
        // One batch: every player sends four states and a shot, as a busy half second looks.
        for (int round = 0; round < 4; ++round)
            for (uint32_t i = 0; i < 8; ++i)
                core.game.ServerMessageHandlerReceive(core.ids[i], stateBytes.data(), stateBytes.size());
        for (uint32_t i = 0; i < 8; ++i)
            core.game.ServerMessageHandlerReceive(core.ids[i], shotBytes.data(), shotBytes.size());
        core.game.ProcessMessageQueue();
        records += 40;
    }
    state.SetItemsProcessed(records);
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(core.bytesOut);
}
BENCHMARK(BM_RecordsHandled);

}  // namespace

BENCHMARK_MAIN();
