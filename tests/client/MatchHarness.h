// The game application against the real server program on port 6000, in a network namespace of
// the test's own, with the server's scripted protocol clients as other players.
#pragma once

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "AppHarness.h"
#include "game/BulletSystem.h"
#include "game/MessageLog.h"
#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"

namespace apptest {

using namespace std::chrono_literals;
using testsupport::ProtocolClient;

class MatchTest : public AppTest {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::EnterOwnNetworkNamespace(&why)) {
            GTEST_SKIP() << "needs a network namespace: " << why;
        }
        AppTest::SetUp();
        if (!started_) return;
        server_ = std::make_unique<testsupport::ServerProcess>();
        ASSERT_TRUE(server_->started());
        ASSERT_TRUE(server_->WaitLine("Voltrix Server Ready."));
    }
    void TearDown() override {
        AppTest::TearDown();
        clients_.clear();
        if (server_) {
            EXPECT_EQ(server_->Stop(), 0);
        }
    }
    // Starts the game as "Tester" and runs updates until its own ship has joined.
    void Join() {
        Start(folder_);
        ASSERT_TRUE(Until([&] { return Players().GetLocalSlot() >= 0 && Players().IsShipActive(Players().GetLocalSlot()); }))
            << "no own join";
        EXPECT_TRUE(Boxes().empty());
    }
    // A protocol client joins; its ship is parked in the rock above the station's ceiling, out of
    // everyone's way (and within the reach the game takes positions from).
    ProtocolClient& Client(const std::string& name) {
        clients_.push_back(std::make_unique<ProtocolClient>(name));
        ProtocolClient& c = *clients_.back();
        EXPECT_GE(c.Join(), 0) << name;
        D3DXMATRIX far;
        far.m[3][0] = 600.0f * static_cast<float>(clients_.size());
        far.m[3][1] = 1800.0f;
        Place(c, far);
        return c;
    }
    // Runs play updates of 20 ms of game time (every fifth one drawn) until done(), for at most `span`
    // of game time. Between two updates it waits a moment for the next window message (a record from
    // the server posts one), so a fast machine does not use up the span before the network answers.
    // The wall-clock limit is only a safety net against a stalled program.
    template <typename F>
    bool Until(F done, std::chrono::milliseconds span = 30000ms, std::chrono::seconds safety = 60s) {
        const auto end = std::chrono::steady_clock::now() + safety;
        const int64_t updates = span.count() / kUpdateMs;
        for (int64_t i = 0; i < updates && std::chrono::steady_clock::now() < end; ++i) {
            Pass(i);
            if (done()) return true;
            plat::WaitMessage(2);
        }
        return false;
    }
    // Waits for the other players with the own game's clock stopped: their records are applied by
    // updates of no time, and nothing here moves meanwhile, however long they take.
    template <typename F>
    bool Await(F done, int passes = 5000, std::chrono::seconds safety = 60s) {
        const auto end = std::chrono::steady_clock::now() + safety;
        for (int i = 0; i < passes && std::chrono::steady_clock::now() < end; ++i) {
            Update(0.0f);
            if (done()) return true;
            plat::WaitMessage(2);
        }
        return false;
    }
    // Exactly `span` of game time in updates of 20 ms.
    void Run(std::chrono::milliseconds span) {
        for (int64_t i = 0; i < span.count() / kUpdateMs; ++i) {
            Pass(i);
            plat::WaitMessage(2);
        }
    }
    void Pass(int64_t i) {
        if (i % 5 == 0)
            Frame(kUpdateMs);
        else
            Update(kUpdateMs / 1000.0f);
    }
    // One shot from the own guns: fire is held until a bullet leaves, and released before the next
    // one is due, so nothing but that bullet flies on.
    bool ShootOnce() {
        const int local = Players().GetLocalSlot();
        const DWORD before = app_->m_bullets->GetActiveMask(local);
        Key(SDL_SCANCODE_F6, true);
        const bool fired = Until([&] { return (app_->m_bullets->GetActiveMask(local) & ~before) != 0; }, 1000ms);
        Key(SDL_SCANCODE_F6, false);
        return fired;
    }
    // The observer's ship state: a pose in the station, sent as its client would.
    void Place(ProtocolClient& c, const D3DXMATRIX& world) {
        MsgShipState st;
        st.slot = static_cast<uint32_t>(c.slot());
        st.sequence = ++sequence_;
        std::memcpy(st.world.data(), &world.m[0][0], sizeof(float) * 16);
        st.speed = 0;
        EXPECT_EQ(c.Send(st), S_OK);
    }
    // The local ship's pose moved along its own forward axis.
    D3DXMATRIX AheadOfLocal(float distance) {
        D3DXMATRIX m;
        Players().GetLocalMatrix(&m);
        D3DXVECTOR3 f(m.m[2][0], m.m[2][1], m.m[2][2]);
        m.m[3][0] += f.x * distance;
        m.m[3][1] += f.y * distance;
        m.m[3][2] += f.z * distance;
        return m;
    }
    bool LogHas(const std::string& part) {
        for (int i = 0; i < app_->m_messageLog->GetCapacity(); ++i) {
            char text[256] = "";
            BYTE r, g, b;
            app_->m_messageLog->GetLine(i, text, &r, &g, &b, sizeof text);
            if (std::string(text).find(part) != std::string::npos) return true;
        }
        return false;
    }
    int32_t FragsOf(int slot) {
        Players().SortRanking();
        for (int p = 0; p < 8; ++p) {
            char name[32] = "";
            int32_t frags = -1, suicides = -1;
            Players().GetRankedEntry(p, name, &frags, &suicides);
            if (Players().GetRanking(p) == slot) return frags;
        }
        return -1;
    }

    static constexpr int64_t kUpdateMs = 20;
    GameFolder folder_{"127.0.0.1", "Tester"};
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::vector<std::unique_ptr<ProtocolClient>> clients_;
    uint16_t sequence_ = 0;
};

template <typename M>
size_t CountOf(ProtocolClient& c, std::function<bool(const M&)> pred) {
    size_t n = 0;
    for (const M& m : c.All<M>())
        if (pred(m)) ++n;
    return n;
}


}  // namespace apptest
