// Burn marks and shock waves without a device: the pools' order, placement on the hit triangle,
// fading, the view distance and the waves' growth.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "game/BurnMarks.h"

namespace {

using plat::Matrix;
using plat::Vec3;

void ExpectRow(const Matrix& m, int row, Vec3 want, float w, float tol = 1e-5f) {
    EXPECT_NEAR(m.m[row][0], want.x, tol) << "row " << row;
    EXPECT_NEAR(m.m[row][1], want.y, tol) << "row " << row;
    EXPECT_NEAR(m.m[row][2], want.z, tol) << "row " << row;
    EXPECT_NEAR(m.m[row][3], w, tol) << "row " << row;
}

std::unique_ptr<CBurnMarkSystem> MakeSystem() {
    return std::make_unique<CBurnMarkSystem>(nullptr, 3800.0f);
}

TEST(BurnMarkPlace, RowsOnHandComputedTriangles) {
    struct Case {
        Vec3 c1, c2, c3;
        float u, v;
        Vec3 rowX, rowY, rowZ, mark, wave;
    } cases[] = {
        // First edge along +y, second along +x: normal -z.
        {{0, 0, 0}, {0, 10, 0}, {10, 0, 0}, 0.25f, 0.25f, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {2.5f, 2.5f, -5},
         {2.5f, 2.5f, -10}},
        // A wall facing -x, first edge along +z: the decal turns with the edge.
        {{100, 0, 0}, {100, 0, 20}, {100, 30, 0}, 0.5f, 0.2f, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {95, 6, 10},
         {90, 6, 10}},
        // A ceiling (normal -y), first edge along x.
        {{0, -50, 0}, {40, -50, 0}, {0, -50, 40}, 0.0f, 0.0f, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0, -55, 0},
         {0, -60, 0}},
    };
    for (const Case& c : cases) {
        auto sys = MakeSystem();
        sys->AddMark(c.c1, c.c2, c.c3, c.u, c.v);
        const CBurnMark& m = sys->GetMark(0);
        EXPECT_TRUE(m.IsActive());
        EXPECT_EQ(m.GetFade(), 1.0f);
        ExpectRow(m.GetWorld(), 0, c.rowX, 0);
        ExpectRow(m.GetWorld(), 1, c.rowY, 0);
        ExpectRow(m.GetWorld(), 2, c.rowZ, 0);
        ExpectRow(m.GetWorld(), 3, c.mark, 1, 1e-4f);
        const CShockWave& w = sys->GetWave(0);
        EXPECT_TRUE(w.IsActive());
        ExpectRow(w.GetWorld(), 0, c.rowX, 0);
        ExpectRow(w.GetWorld(), 3, c.wave, 1, 1e-4f);
    }
}

TEST(BurnMarkPool, TheHundredFiftyFirstMarkAndTheTwentySixthWaveReplaceTheFirst) {
    auto sys = MakeSystem();
    auto corner = [](int k) { return Vec3(float(k), 0, 0); };
    for (int k = 0; k < 150; ++k) sys->AddMark(corner(k), corner(k) + Vec3(0, 10, 0), corner(k) + Vec3(10, 0, 0), 0, 0);
    EXPECT_EQ(sys->GetNextMark(), 150);
    EXPECT_EQ(sys->GetMark(149).GetTextureIndex(), 149 % 15);
    EXPECT_EQ(sys->GetMark(16).GetTextureIndex(), 1);
    EXPECT_EQ(sys->GetNextWave(), 150 % 25 == 0 ? 25 : 150 % 25);

    sys->SetElapsed(10.0f);  // the first marks still show (fade 0.9)
    sys->Update(0, 0, 0);
    ASSERT_TRUE(sys->GetMark(0).IsActive());
    sys->AddMark({777, 0, 0}, {777, 10, 0}, {787, 0, 0}, 0, 0);
    EXPECT_EQ(sys->GetNextMark(), 1);
    EXPECT_EQ(sys->GetNextTexture(), 1);
    const CBurnMark& m0 = sys->GetMark(0);
    EXPECT_EQ(m0.GetTextureIndex(), 0);
    EXPECT_EQ(m0.GetFade(), 1.0f);
    EXPECT_FLOAT_EQ(m0.GetWorld().m[3][0], 777.0f);
    EXPECT_FLOAT_EQ(sys->GetMark(1).GetWorld().m[3][0], 1.0f);

    // Waves: after the 150 marks and the waves' end, 26 new marks restart wave 0 with the 26th.
    auto waves = MakeSystem();
    for (int k = 0; k < 25; ++k) waves->AddMark(corner(k), corner(k) + Vec3(0, 10, 0), corner(k) + Vec3(10, 0, 0), 0, 0);
    EXPECT_EQ(waves->GetNextWave(), 25);
    waves->SetElapsed(0.1f);
    waves->Update(0, 0, 0);
    ASSERT_TRUE(waves->GetWave(0).IsActive());
    waves->AddMark({500, 0, 0}, {500, 10, 0}, {510, 0, 0}, 0, 0);
    EXPECT_EQ(waves->GetNextWave(), 1);
    EXPECT_EQ(waves->GetWave(0).GetFade(), 1.0f);
    EXPECT_FLOAT_EQ(waves->GetWave(0).GetWorld().m[3][0], 500.0f);
    EXPECT_FLOAT_EQ(waves->GetWave(0).GetWorld().m[3][2], -10.0f);
    EXPECT_FLOAT_EQ(waves->GetMark(25).GetWorld().m[3][0], 500.0f);
}

TEST(BurnMarkFade, ExactlyZeroStaysOneMoreUpdate) {
    auto sys = MakeSystem();
    sys->AddMark({0, 0, 0}, {0, 10, 0}, {10, 0, 0}, 0, 0);
    const CBurnMark& m = sys->GetMark(0);
    const CShockWave& w = sys->GetWave(0);

    sys->SetElapsed(0.0f);  // nothing fades, nothing grows
    sys->Update(0, 0, 0);
    EXPECT_EQ(m.GetFade(), 1.0f);
    EXPECT_EQ(w.GetFade(), 1.0f);
    EXPECT_FLOAT_EQ(w.GetWorld().m[0][0], -1.0f);

    sys->SetElapsed(0.25f);
    sys->Update(0, 0, 0);
    EXPECT_EQ(w.GetFade(), 0.5f);
    EXPECT_TRUE(w.IsActive());
    sys->Update(0, 0, 0);  // the wave reaches exactly 0
    EXPECT_EQ(w.GetFade(), 0.0f);
    EXPECT_TRUE(w.IsActive());
    sys->Update(0, 0, 0);
    EXPECT_FALSE(w.IsActive());
    EXPECT_EQ(w.GetFade(), 1.0f);
    EXPECT_TRUE(plat::MatrixIsIdentity(&w.GetWorld()));

    // The mark: four updates of 25 s use up its fade exactly.
    auto marks = MakeSystem();
    marks->AddMark({0, 0, 0}, {0, 10, 0}, {10, 0, 0}, 0, 0);
    marks->SetElapsed(25.0f);
    for (int i = 0; i < 4; ++i) marks->Update(0, 0, 0);
    EXPECT_EQ(marks->GetMark(0).GetFade(), 0.0f);
    EXPECT_TRUE(marks->GetMark(0).IsActive());
    marks->SetElapsed(0.001f);
    marks->Update(0, 0, 0);
    EXPECT_FALSE(marks->GetMark(0).IsActive());
    EXPECT_TRUE(plat::MatrixIsIdentity(&marks->GetMark(0).GetWorld()));
}

TEST(BurnMarkView, DistanceBoundaryIsStrict) {
    auto sys = MakeSystem();
    sys->AddMark({0, 0, 0}, {0, 10, 0}, {10, 0, 0}, 0.25f, 0.25f);  // the mark sits at (2.5, 2.5, -5)
    const CBurnMark& m = sys->GetMark(0);
    struct Case {
        Vec3 viewer;
        bool drawn;
    } cases[] = {
        {{2.5f, 2.5f, 3795.0f}, false},   // exactly 3800
        {{2.5f, 2.5f, 3794.9f}, true},    // a little nearer
        {{2.5f, 3802.5f, -5.0f}, false},  // exactly 3800 along y
        {{2.5f, 2.5f, -5.0f}, true},      // on the mark
        {{2.5f, -4000.0f, -5.0f}, false},
    };
    sys->SetElapsed(0.0f);
    for (const Case& c : cases) {
        sys->Update(c.viewer.x, c.viewer.y, c.viewer.z);
        EXPECT_EQ(m.IsWithinViewDistance(), c.drawn) << c.viewer.x << " " << c.viewer.y << " " << c.viewer.z;
    }
}

TEST(ShockWave, GrowsInItsOwnFrameCompoundingEachUpdate) {
    auto sys = MakeSystem();
    sys->AddMark({100, 0, 0}, {100, 0, 20}, {100, 30, 0}, 0.5f, 0.2f);
    const CShockWave& w = sys->GetWave(0);
    const float dt = 1.0f / 60.0f;
    sys->SetElapsed(dt);
    int updates = 0;
    while (w.IsActive() && updates < 100) {
        sys->Update(0, 0, 0);
        ++updates;
        if (!w.IsActive()) break;
        const Matrix& m = w.GetWorld();
        const float sx = std::hypot(m.m[0][0], m.m[0][1], m.m[0][2]);
        const float sy = std::hypot(m.m[1][0], m.m[1][1], m.m[1][2]);
        ASSERT_NEAR(sx, std::pow(1 + 1.5f * dt, float(updates)), 1e-3f);
        ASSERT_NEAR(sy, std::pow(1 + 1.3f * dt, float(updates)), 1e-3f);
        // The centre stays in place.
        ASSERT_NEAR(m.m[3][0], 90.0f, 1e-3f);
        ASSERT_NEAR(m.m[3][1], 6.0f, 1e-3f);
        ASSERT_NEAR(m.m[3][2], 10.0f, 1e-3f);
    }
    // At 60 updates a second it ends after about half a second (30 or 31 updates, as the rounding of
    // the fade falls), about 2.1 x 1.9 times its size.
    EXPECT_GE(updates, 30);
    EXPECT_LE(updates, 31);
}

}  // namespace
