// Explosions without a device: the fragments' pattern, the pool, the two clocks, the age limit and
// the quad's turn toward the viewer. With no device (so no quad buffer) the pass draws nothing but
// its clocks run, which is what these tests drive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "game/Explosions.h"
#include "support/Overlap.h"

namespace {

using plat::Matrix;
using plat::Vec3;

bool Finite(const Matrix& m) {
    for (auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool SameMatrix(const Matrix& a, const Matrix& b, float tol) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > tol) return false;
    return true;
}

TEST(ExplosionPattern, GeneratorAndFirstFragmentsFromSeedOne) {
    CExplosionRandom r;
    const int first[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int v : first) EXPECT_EQ(r.Next(), v);

    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    const Vec3& v0 = sys->GetExplosion(0).GetParticleVelocity(0);
    EXPECT_NEAR(v0.x, -68.4883f, 1e-3f);
    EXPECT_NEAR(v0.y, 8.7316f, 1e-3f);
    EXPECT_NEAR(v0.z, -42.1156f, 1e-3f);
    // Explosion 1 starts at the 32001st value (30836, 29463, 11368, 32506).
    const Vec3& v1 = sys->GetExplosion(1).GetParticleVelocity(0);
    EXPECT_NEAR(v1.x, 71.2339f, 1e-3f);
    EXPECT_NEAR(v1.y, 64.4666f, 1e-3f);
    EXPECT_NEAR(v1.z, -24.7206f, 1e-3f);
    // Every speed lies in 0..100.
    for (int e = 0; e < CExplosionSystem::kExplosions; e += 5)
        for (int i = 0; i < CExplosion::kParticles; i += 97)
            EXPECT_LE(plat::Vec3Length(sys->GetExplosion(e).GetParticleVelocity(i)), 100.0f + 1e-3f);
}

TEST(ExplosionPattern, TwoConstructionsGiveTheSamePattern) {
    auto a = std::make_unique<CExplosionSystem>(nullptr);
    auto b = std::make_unique<CExplosionSystem>(nullptr);
    for (int e = 0; e < CExplosionSystem::kExplosions; ++e)
        for (int i = 0; i < CExplosion::kParticles; i += 13)
            ASSERT_EQ(a->GetExplosion(e).GetParticleVelocity(i), b->GetExplosion(e).GetParticleVelocity(i));
    EXPECT_FALSE(a->GetExplosion(3).GetParticleVelocity(0) == a->GetExplosion(4).GetParticleVelocity(0));
}

TEST(ExplosionPool, FieldsStartAtZeroAndTheSeventeenthStartTakesSlotZero) {
    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    const CExplosion& e0 = sys->GetExplosion(0);
    EXPECT_FALSE(e0.IsActive());
    EXPECT_FALSE(e0.IsOriented());
    EXPECT_EQ(e0.GetBudget(), 0.0f);
    EXPECT_EQ(e0.GetDrawnCount(), 0);
    EXPECT_EQ(e0.GetParticlePosition(7999), Vec3());
    EXPECT_TRUE(plat::MatrixIsIdentity(&e0.GetQuadMatrix()));

    for (int i = 0; i < 16; ++i) sys->Start(float(i), 0, 0);
    EXPECT_EQ(sys->GetNextExplosion(), 16);
    sys->SetElapsed(0.5f);
    sys->Update(0, 1000, 0);
    EXPECT_FLOAT_EQ(e0.GetAge(), 0.5f);
    sys->Start(500, 600, 700);  // slot 0 again, although it still runs
    EXPECT_EQ(sys->GetNextExplosion(), 1);
    EXPECT_TRUE(e0.IsActive());
    EXPECT_EQ(e0.GetAge(), 0.0f);
    EXPECT_EQ(e0.GetPosition(), Vec3(500, 600, 700));
    EXPECT_EQ(e0.GetParticlePosition(0), Vec3(500, 600, 700));
    EXPECT_EQ(e0.GetParticlePosition(7999), Vec3(500, 600, 700));
    EXPECT_EQ(e0.GetBudget(), 8000.0f);
    EXPECT_FALSE(e0.IsOriented());
    EXPECT_EQ(sys->GetExplosion(1).GetPosition(), Vec3(1, 0, 0));
}

TEST(ExplosionClock, AnimationBoundariesAndTheHugeFrame) {
    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    const CExplosion& e = sys->GetExplosion(0);
    sys->Start(0, 0, 0);

    sys->SetElapsed(0.0f);  // nothing moves
    sys->Draw();
    EXPECT_EQ(e.GetCurrentFrame(), 0);
    EXPECT_EQ(e.GetBudget(), 8000.0f);

    sys->SetElapsed(0.08f);  // exactly one frame duration: not yet
    sys->Draw();
    EXPECT_EQ(e.GetCurrentFrame(), 0);
    EXPECT_FLOAT_EQ(e.GetAnimationClock(), 0.08f);
    sys->SetElapsed(0.001f);
    sys->Draw();
    EXPECT_EQ(e.GetCurrentFrame(), 1);
    EXPECT_NEAR(e.GetAnimationClock(), 0.001f, 1e-6f);
    sys->SetElapsed(0.25f);  // three frames at once
    sys->Draw();
    EXPECT_EQ(e.GetCurrentFrame(), 4);
    EXPECT_TRUE(e.IsActive());

    // Frames 0..20 shown; the clock passing the 21st duration ends it.
    sys->SetElapsed(16 * 0.08f + 0.001f);  // to frame 20
    sys->Draw();
    EXPECT_EQ(e.GetCurrentFrame(), 20);
    EXPECT_TRUE(e.IsActive());
    sys->SetElapsed(0.08f);
    sys->Draw();
    EXPECT_FALSE(e.IsActive());

    // One long frame ends it at once; so does a frame long enough to wrap a 16-bit counter
    // (65536 frames of 0.08 s), and an absurd one.
    for (float dt : {2.0f, 65536 * 0.08f + 0.01f, 1e30f}) {
        sys->Start(0, 0, 0);
        sys->SetElapsed(0.5f);
        sys->Draw();  // frame 6
        sys->SetElapsed(dt);
        sys->Draw();
        // The start took the next slot; find it.
        const CExplosion& s = sys->GetExplosion(sys->GetNextExplosion() - 1);
        EXPECT_FALSE(s.IsActive()) << dt;
        EXPECT_EQ(s.GetCurrentFrame(), 0) << dt;
    }
}

TEST(ExplosionClock, BudgetThinsTheFragmentsToZero) {
    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    const CExplosion& e = sys->GetExplosion(0);
    sys->Start(0, 0, 0);
    sys->SetElapsed(0.5f);
    sys->Draw();
    EXPECT_FLOAT_EQ(e.GetBudget(), 8000.0f - 2750.0f);
    EXPECT_EQ(e.GetDrawnCount(), 5250);
    sys->SetElapsed((5250.0f - 0.9f) / 5500.0f);
    sys->Draw();
    EXPECT_NEAR(e.GetBudget(), 0.9f, 0.01f);
    EXPECT_EQ(e.GetDrawnCount(), 0);
    sys->SetElapsed(0.01f);
    sys->Draw();
    EXPECT_EQ(e.GetBudget(), 0.0f);
    EXPECT_TRUE(e.IsActive());  // the animation still runs
}

TEST(ExplosionAge, SevenSecondsKeepItTheNextUpdateEndsIt) {
    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    const CExplosion& e = sys->GetExplosion(0);
    sys->Start(10, 20, 30);
    sys->SetElapsed(0.5f);
    for (int i = 0; i < 14; ++i) sys->Update(0, 0, 0);
    EXPECT_EQ(e.GetAge(), 7.0f);
    EXPECT_TRUE(e.IsActive());
    // The fragments flew 7 s at their own speeds.
    const Vec3 expect = Vec3(10, 20, 30) + e.GetParticleVelocity(5) * 7.0f;
    EXPECT_NEAR(e.GetParticlePosition(5).x, expect.x, 1e-3f);
    EXPECT_NEAR(e.GetParticlePosition(5).z, expect.z, 1e-3f);
    sys->Update(0, 0, 0);
    EXPECT_FALSE(e.IsActive());
    EXPECT_EQ(e.GetAge(), 0.0f);
    EXPECT_EQ(e.GetPosition(), Vec3());
    EXPECT_TRUE(plat::MatrixIsIdentity(&e.GetQuadMatrix()));
}

// The quad's +z axis (row 2 of the world matrix) points from the viewer to the explosion.
TEST(ExplosionTurn, QuadFacesTheViewerInEveryCase) {
    const Vec3 p(100, -50, 300);
    Matrix t;
    plat::MatrixTranslation(&t, p.x, p.y, p.z);
    struct Case {
        Vec3 viewer;
    } cases[] = {{p + Vec3(100, 0, 0)}, {p + Vec3(30, 40, 50)}, {p + Vec3(-30, 40, -50)}, {p + Vec3(0, -70, 0)}};
    for (const Case& c : cases) {
        auto sys = std::make_unique<CExplosionSystem>(nullptr);
        sys->Start(p.x, p.y, p.z);
        sys->SetElapsed(0.0f);
        sys->Update(c.viewer.x, c.viewer.y, c.viewer.z);
        const CExplosion& e = sys->GetExplosion(0);
        ASSERT_TRUE(e.IsOriented());
        const Matrix& w = e.GetQuadMatrix();
        const Vec3 b = plat::Vec3Normalized(p - c.viewer);
        EXPECT_NEAR(w.m[2][0], b.x, 1e-4f);
        EXPECT_NEAR(w.m[2][1], b.y, 1e-4f);
        EXPECT_NEAR(w.m[2][2], b.z, 1e-4f);
        EXPECT_EQ(Vec3(w.m[3][0], w.m[3][1], w.m[3][2]), p);
    }

    // On the z line in front (+z side): mirrored, flag unchanged.
    {
        auto sys = std::make_unique<CExplosionSystem>(nullptr);
        sys->Start(p.x, p.y, p.z);
        sys->Update(p.x, p.y, p.z + 100);
        const CExplosion& e = sys->GetExplosion(0);
        EXPECT_FALSE(e.IsOriented());
        Matrix mirror, want;
        plat::MatrixScaling(&mirror, 1, -1, 1);
        want = mirror * t;
        EXPECT_TRUE(SameMatrix(e.GetQuadMatrix(), want, 0));
    }
    // On the z line behind, from the start: plain translation, flag clear.
    {
        auto sys = std::make_unique<CExplosionSystem>(nullptr);
        sys->Start(p.x, p.y, p.z);
        sys->Update(p.x, p.y, p.z - 100);
        EXPECT_FALSE(sys->GetExplosion(0).IsOriented());
        EXPECT_TRUE(SameMatrix(sys->GetExplosion(0).GetQuadMatrix(), t, 0));
    }
    // The viewer exactly at the explosion, from the start: plain translation, flag clear.
    {
        auto sys = std::make_unique<CExplosionSystem>(nullptr);
        sys->Start(p.x, p.y, p.z);
        sys->Update(p.x, p.y, p.z);
        EXPECT_FALSE(sys->GetExplosion(0).IsOriented());
        EXPECT_TRUE(SameMatrix(sys->GetExplosion(0).GetQuadMatrix(), t, 0));
    }
    // Oriented, then the viewer comes within 20 units and moves: the quad keeps its turn.
    {
        auto sys = std::make_unique<CExplosionSystem>(nullptr);
        sys->Start(p.x, p.y, p.z);
        sys->Update(p.x + 100, p.y, p.z);
        const Matrix before = sys->GetExplosion(0).GetQuadMatrix();
        sys->Update(p.x + 19, p.y + 5, p.z);
        sys->Update(p.x, p.y + 19.9f, p.z);
        sys->Update(p.x, p.y + 20.0f, p.z);  // exactly 20 is not farther
        sys->Update(p.x, p.y - 20.0f, p.z);
        EXPECT_TRUE(SameMatrix(sys->GetExplosion(0).GetQuadMatrix(), before, 0));
        sys->Update(p.x, p.y + 20.5f, p.z);
        EXPECT_FALSE(SameMatrix(sys->GetExplosion(0).GetQuadMatrix(), before, 1e-3f));
    }
}

// A viewer level with the explosion makes |a x b| = |b|, which rounding can push just above 1.
TEST(ExplosionTurn, ViewerLevelWithTheExplosionGivesAFiniteMatrix) {
    const Vec3 p(1234.5f, -77.25f, 640.125f);
    int checked = 0;
    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    // Every 3 degrees round the explosion (each start lays out all its fragments, which is slow
    // under the thread sanitizer).
    for (int i = 0; i < 720; i += 6) {
        const float a = float(i) * plat::kPi / 360.0f;
        for (float r : {15.0f, 21.0f, 333.3f, 4000.0f}) {
            auto v = p + Vec3(r * std::cos(a), r * std::sin(a), 0.0f);
            if (v.z != p.z) continue;
            sys->Start(p.x, p.y, p.z);
            sys->Update(v.x, v.y, v.z);
            const CExplosion& e = sys->GetExplosion(sys->GetNextExplosion() - 1);
            const Matrix& w = e.GetQuadMatrix();
            ASSERT_TRUE(Finite(w)) << "angle " << a << " radius " << r;
            const Vec3 b = plat::Vec3Normalized(p - v);
            ASSERT_NEAR(w.m[2][0], b.x, 1e-3f);
            ASSERT_NEAR(w.m[2][1], b.y, 1e-3f);
            ++checked;
        }
    }
    EXPECT_GT(checked, 400);
}

// Starts from a second thread while the game thread updates and draws: the system's lock keeps it whole.
TEST(ExplosionThreads, StartsFromAnotherThreadWhileTheGameThreadRuns) {
    auto sys = std::make_unique<CExplosionSystem>(nullptr);
    constexpr int kStarts = 200, kMeetEvery = 20;
    testsupport::Overlap overlap;
    std::atomic<bool> startsDone{false};
    std::thread starter([&] {
        overlap.Start();
        for (int i = 0; i < kStarts; ++i) {
            if (i % kMeetEvery == kMeetEvery - 1) overlap.Meet();  // frames run in between
            sys->Start(float(i), 0, 0);
        }
        startsDone = true;
    });
    overlap.Start();
    for (int frame = 0; !startsDone && frame < 1000000 && !overlap.Late(); ++frame) {
        sys->SetElapsed(0.016f);
        sys->Update(0, 0, -100);
        sys->Draw();
        overlap.Step();
    }
    overlap.Done();
    starter.join();
    EXPECT_TRUE(startsDone);
    EXPECT_EQ(overlap.meetings(), kStarts / kMeetEvery);
}

}  // namespace
