// The ship-state sender thread, Stop, the wake message and the game-thread drain, over the real
// session layer; run under the thread sanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "netclient/support/ClientFixture.h"

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

class Threads : public ClientFixture {};

TEST_F(Threads, ALivingShipSendsItsStateFiveTimesASecond) {
    JoinOwn(2, 1);
    auto first = server->WaitCount<MsgShipState>(1);
    ASSERT_EQ(first.size(), 1u);
    std::this_thread::sleep_for(1000ms);
    auto states = server->Records<MsgShipState>();
    // About five a second, the first 200 ms after the join.
    size_t inSecond = 0;
    for (auto& [s, at] : states)
        if (at > first[0].second && at <= first[0].second + 1000ms) ++inSecond;
    EXPECT_GE(inSecond, 3u);
    EXPECT_LE(inSecond, 7u);
    for (size_t i = 1; i < states.size(); ++i) {
        EXPECT_EQ(states[i].first.slot, 2u);
        EXPECT_EQ(states[i].first.sequence, static_cast<uint16_t>(states[i - 1].first.sequence + 1));
    }
    EXPECT_EQ(states[0].first.world[12], SpawnPosition(1).x);
}

TEST_F(Threads, ADeadShipSendsNoStatesAndOneRespawnRequestWhenDue) {
    JoinOwn(0, 0);
    ASSERT_FALSE(server->WaitCount<MsgShipState>(1).empty());
    ASSERT_TRUE(world->table->KillLocalShip());
    auto killedAt = Clock::now();
    std::this_thread::sleep_for(700ms);
    size_t statesWhileDead = 0;
    for (auto& [s, at] : server->Records<MsgShipState>())
        if (at > killedAt + 50ms) ++statesWhileDead;
    EXPECT_EQ(statesWhileDead, 0u);
    EXPECT_TRUE(server->Records<MsgRespawnRequest>().empty());

    // The countdown runs out on the game thread's update.
    world->table->SetFrameTime(3.5f);
    world->table->UpdateShips();
    auto requests = server->WaitCount<MsgRespawnRequest>(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first.slot, 0u);
    std::this_thread::sleep_for(600ms);  // the answer is slow: still only one request
    EXPECT_EQ(server->Records<MsgRespawnRequest>().size(), 1u);
}

TEST_F(Threads, StopEndsTheSenderPromptlyAndNothingIsSentAfterIt) {
    JoinOwn(0, 0);
    ASSERT_FALSE(server->WaitCount<MsgShipState>(1).empty());
    auto t0 = Clock::now();
    client->Stop();
    EXPECT_LT(Clock::now() - t0, 1000ms);
    std::this_thread::sleep_for(100ms);  // whatever was in flight lands
    size_t count = server->Count();
    // A respawn that falls due after Stop is never requested.
    world->table->KillLocalShip();
    world->table->SetFrameTime(3.5f);
    world->table->UpdateShips();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server->Count(), count);
}

TEST_F(Threads, StopDuringTheMatchOverWaitsReturnsAndNothingRunsAfterIt) {
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    client->SetClock([now] { return CNetClient::Clock::time_point(std::chrono::milliseconds(now->load())); });
    JoinOwn(0, 0);
    JoinOther(1, "Bob", 1);
    DeliverRecords(MsgMatchOver{.slot = 0, .frags = 10});
    *now = 1000;
    client->DispatchReceived();
    DWORD won = world->sounds->GetEffect(4)->GetCurrentVoice();
    DWORD tune = world->sounds->GetEffect(6)->GetCurrentVoice();

    auto t0 = Clock::now();
    client->Stop();
    EXPECT_LT(Clock::now() - t0, 1000ms);

    // Records that still come are not applied; the timed sounds never play.
    size_t queued = client->QueuedCount();
    server->SendBytes(Bytes(MsgScore{.slot = 1, .frags = 4}));
    std::this_thread::sleep_for(200ms);
    *now = 10000;
    client->DispatchReceived();
    EXPECT_EQ(client->QueuedCount(), queued);
    int32_t frags = -1, suicides = -1;
    world->table->GetShip(1)->GetScore(&frags, &suicides);
    EXPECT_EQ(frags, 0);
    EXPECT_EQ(world->sounds->GetEffect(4)->GetCurrentVoice(), won);
    EXPECT_EQ(world->sounds->GetEffect(6)->GetCurrentVoice(), tune);
}

// The game thread drains while records arrive and the sender thread reads the own ship; Stop from
// another thread waits for a dispatch in progress, and none runs after it.
TEST_F(Threads, DrainOnAnotherThreadWhileRecordsArriveThenStop) {
    JoinOwn(0, 0);
    JoinOther(1, "Bob", 1);
    std::atomic<bool> stopped{false};
    std::atomic<int> passes{0}, passesAfterStop{0};
    std::thread game([&] {
        for (int i = 0; i < 20000 && passesAfterStop < 50; ++i) {
            client->DispatchReceived();
            world->table->SetFrameTime(0.01f);
            world->table->UpdateShips();
            ++passes;
            if (stopped) ++passesAfterStop;
            std::this_thread::sleep_for(1ms);
        }
    });
    for (uint16_t seq = 1; seq <= 200; ++seq) {
        MsgShipState s;
        s.slot = 1;
        s.sequence = seq;
        s.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(seq), 0, 0, 1};
        server->SendBytes(Bytes(s));
        if (seq % 50 == 0) server->SendBytes(Bytes(MsgScore{.slot = 1, .frags = seq / 50}));
        std::this_thread::sleep_for(1ms);
    }
    client->Stop();
    stopped = true;
    uint16_t sequence = world->table->GetShip(1)->GetSequence();
    int32_t frags = 0, suicides = 0;
    world->table->GetShip(1)->GetScore(&frags, &suicides);
    server->SendBytes(Bytes(MsgScore{.slot = 1, .frags = 99}));
    game.join();
    EXPECT_GT(passes.load(), 0);
    EXPECT_EQ(world->table->GetShip(1)->GetSequence(), sequence);
    EXPECT_GT(sequence, 0);
    int32_t after = 0;
    world->table->GetShip(1)->GetScore(&after, &suicides);
    EXPECT_EQ(after, frags);
    EXPECT_NE(after, 99);
}

// With a window, records waiting in an empty queue and a timed event falling due post the wake
// message.
class WakeMessage : public ClientFixture {
protected:
    void SetUp() override {
        std::string err;
        if (!plat::EnsureVideo(&err)) GTEST_SKIP() << "no display: " << err;
        plat::WindowDesc d;
        d.hidden = true;
        d.title = "net wake test";
        d.clientWidth = 64;
        d.clientHeight = 64;
        window = plat::Window::Create(d, &err);
        if (!window) GTEST_SKIP() << "no window: " << err;
        ClientFixture::SetUp();
    }
    void TearDown() override {
        ClientFixture::TearDown();
        if (window) window->Destroy();
    }
    // Waits for WM_NETRECEIVED to the window; false after the limit.
    bool WaitWake(std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            plat::Msg msg;
            while (plat::PeekMessage(&msg))
                if (msg.message == WM_NETRECEIVED && msg.hwnd == window) return true;
            plat::WaitMessage(10);
        }
        return false;
    }
    plat::Window* window = nullptr;
};

TEST_F(WakeMessage, PostedForRecordsAndForADueTimedEvent) {
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    client->SetClock([now] { return CNetClient::Clock::time_point(std::chrono::milliseconds(now->load())); });
    client->Init(window, world->table.get(), world->bullets.get(), world->sounds.get(), world->log.get());
    JoinOwn(0, 0);
    WaitWake(100ms);  // what the join posted

    server->SendBytes(Bytes(MsgScore{.slot = 0, .frags = 1}));
    EXPECT_TRUE(WaitWake(2000ms));
    client->DispatchReceived();

    DeliverRecords(MsgMatchOver{.slot = 0, .frags = 10});
    WaitWake(100ms);
    *now = 1999;
    EXPECT_FALSE(WaitWake(300ms));  // nothing due yet
    *now = 2000;
    ASSERT_TRUE(WaitWake(1000ms));  // the won sound fell due
    EXPECT_FALSE(world->EffectPlaying(4));
    client->DispatchReceived();
    EXPECT_TRUE(world->EffectPlaying(4));
    *now = 5000;
    ASSERT_TRUE(WaitWake(1000ms));  // the tune
    client->DispatchReceived();
    EXPECT_TRUE(world->EffectPlaying(6));

    // Nothing is pending now and the waker waits for more; Stop still ends it at once.
    std::this_thread::sleep_for(200ms);
    auto t1 = Clock::now();
    client->Stop();
    EXPECT_LT(Clock::now() - t1, 1000ms);
}

TEST_F(Threads, DestroyedWithoutStopEndsItsThreads) {
    JoinOwn(0, 0);
    ASSERT_FALSE(server->WaitCount<MsgShipState>(1).empty());
    auto t0 = Clock::now();
    client.reset();  // as at process exit when the final cleanup never ran
    EXPECT_LT(Clock::now() - t0, 2000ms);
    size_t count = server->Count();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(server->Count(), count);
}

}  // namespace
