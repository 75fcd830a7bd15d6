// The effect passes on a real device: resources from the generated assets and their release, what each
// pass draws and the states it leaves, the mends for missing buffers, and the pictures (under Xvfb):
// a burn mark darkens a grey wall, a shock wave and an explosion frame add light, a fragment sprite
// shrinks with distance, a bullet is drawn bright and additive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "game/BulletSystem.h"
#include "game/BurnMarks.h"
#include "game/Explosions.h"
#include "support/ModelFixtures.h"
#include "tests/game/effects/EffectsFixture.h"

namespace {

using effectstest::Centre;
using effectstest::EffectsDevice;
using effectstest::WriteBmp;
using effectstest::WriteTga;
using plat::Vec3;

int Ch(uint32_t c, int shift) {
    return int((c >> shift) & 0xFF);
}

DWORD StateOf(plat::GfxDevice* dev, D3DRENDERSTATETYPE s) {
    DWORD v = 0;
    dev->GetRenderState(s, &v);
    return v;
}
#define State(s) StateOf(dev_, s)

void ExpectGrey(uint32_t got, int want, int tol, const char* what) {
    for (int s : {16, 8, 0}) EXPECT_NEAR(Ch(got, s), want, tol) << what << std::hex << " got " << got;
}

// Two triangles of the square of half side h, clockwise from the -z side, facing +z, one colour.
void ExpectQuad(plat::VertexBuffer* vb, float h, DWORD colour) {
    ASSERT_NE(vb, nullptr);
    ASSERT_EQ(vb->size(), 6 * sizeof(QuadVertex));
    QuadVertex v[6];
    std::memcpy(v, vb->data(), sizeof v);
    const float want[6][4] = {{-h, -h, 0, 1}, {-h, h, 0, 0}, {h, h, 1, 0}, {-h, -h, 0, 1}, {h, h, 1, 0}, {h, -h, 1, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_EQ(v[i].z, 0.0f) << i;
        EXPECT_EQ(v[i].nx, 0.0f) << i;
        EXPECT_EQ(v[i].ny, 0.0f) << i;
        EXPECT_EQ(v[i].nz, 1.0f) << i;
        EXPECT_EQ(v[i].colour, colour) << i;
        EXPECT_EQ(v[i].u, want[i][2]) << i;
        EXPECT_EQ(v[i].v, want[i][3]) << i;
    }
}

// --- Resources and passes on the generated assets ---------------------------------------------------

class EffectsOnAssets : public EffectsDevice {
protected:
    void SetUp() override {
        EffectsDevice::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        cwd_ = std::make_unique<testsupport::ScopedCwd>(VOLTRIX_GAME_DIR);
    }
    void TearDown() override {
        cwd_.reset();
        EffectsDevice::TearDown();
    }
    std::unique_ptr<testsupport::ScopedCwd> cwd_;
};

TEST_F(EffectsOnAssets, BurnMarksLoadTheirTexturesAndQuadAndReleaseThem) {
    auto sys = std::make_unique<CBurnMarkSystem>(dev_, 3800.0f);
    sys->LoadTextures();
    for (int i = 0; i < 15; ++i) EXPECT_NE(sys->GetBurnTexture(i), nullptr) << i;
    EXPECT_NE(sys->GetWaveTexture(), nullptr);
    plat::VertexBuffer* quad = sys->GetQuadBuffer();
    ASSERT_NE(quad, nullptr);
    plat::BufferDesc d;
    quad->GetDesc(&d);
    EXPECT_EQ(d.Size, 216u);
    EXPECT_EQ(d.FVF, 0x152u);
    EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
    ExpectQuad(quad, 30.0f, 0xFFFFFFFF);

    // A new device (here the same one again) loads them again after the release.
    sys->ReleaseDevice();
    EXPECT_EQ(sys->GetQuadBuffer(), nullptr);
    EXPECT_EQ(sys->GetBurnTexture(14), nullptr);
    sys->InitDevice(dev_);
    EXPECT_NE(sys->GetBurnTexture(14), nullptr);
    sys->ReleaseDevice();
}

TEST_F(EffectsOnAssets, ExplosionsLoadTheirResourcesAndRebuildPointBuffersAcrossAReset) {
    auto sys = std::make_unique<CExplosionSystem>(dev_);
    sys->LoadTextures();
    for (int i = 0; i < 21; ++i) EXPECT_NE(sys->GetAnimationTexture(i), nullptr) << i;
    EXPECT_NE(sys->GetFragmentTexture(), nullptr);
    ASSERT_NE(sys->GetQuadBuffer(), nullptr);
    ExpectQuad(sys->GetQuadBuffer(), 80.0f, 0x007F7F7F);

    EXPECT_EQ(dev_->LiveDefaultPoolResources(), 0u);
    sys->RestoreDevice();
    EXPECT_EQ(dev_->LiveDefaultPoolResources(), 16u);
    plat::BufferDesc d;
    sys->GetExplosion(3).GetPointBuffer()->GetDesc(&d);
    EXPECT_EQ(d.Size, 96000u);
    EXPECT_EQ(d.Usage, 0x248u);
    EXPECT_EQ(d.FVF, 0x002u);
    // A running explosion goes on across a reset.
    sys->Start(1, 2, 3);
    sys->InvalidateDevice();
    EXPECT_EQ(dev_->LiveDefaultPoolResources(), 0u);
    plat::PresentParameters pp = dev_->presentParameters();
    EXPECT_EQ(dev_->Reset(&pp), D3D_OK);
    sys->RestoreDevice();
    EXPECT_TRUE(sys->GetExplosion(0).IsActive());
    sys->InvalidateDevice();
    sys->ReleaseDevice();
    EXPECT_EQ(sys->GetQuadBuffer(), nullptr);
    EXPECT_EQ(sys->GetFragmentTexture(), nullptr);
}

TEST_F(EffectsOnAssets, BulletModelsLoadFromTheirFolderAndComeBackAfterARelease) {
    const auto before = std::filesystem::current_path();
    auto sys = std::make_unique<CBulletSystem>(dev_);
    EXPECT_EQ(std::filesystem::current_path(), before);
    ASSERT_NE(sys->GetMesh1()->GetMesh(), nullptr);
    ASSERT_NE(sys->GetMesh2()->GetMesh(), nullptr);
    ASSERT_EQ(sys->GetMesh1()->GetMaterialCount(), 1u);
    EXPECT_NE(sys->GetMesh1()->GetTextures()[0], nullptr) << "the texture beside the mesh";
    sys->ReleaseDevice();
    EXPECT_EQ(sys->GetMesh1()->GetMesh(), nullptr);
    sys->InitDevice(dev_);
    EXPECT_NE(sys->GetMesh2()->GetMesh(), nullptr);
    EXPECT_NE(sys->GetMesh2()->GetTextures()[0], nullptr);
    sys->ReleaseDevice();
}

// Draw calls of the passes: a mark at the view distance is not drawn, one a little nearer is; waves
// have no distance test; the states are put back as the game expects.
TEST_F(EffectsOnAssets, BurnMarkPassDrawsMarksWithinTheViewDistanceAndRestoresStates) {
    GameScene();
    auto sys = std::make_unique<CBurnMarkSystem>(dev_, 3800.0f);
    sys->LoadTextures();
    sys->AddMark({0, 0, 0}, {0, 10, 0}, {10, 0, 0}, 0.25f, 0.25f);        // at (2.5, 2.5, -5)
    sys->AddMark({0, 0, 100}, {0, 10, 100}, {10, 0, 100}, 0.25f, 0.25f);  // at (2.5, 2.5, 95)
    struct Case {
        float viewerZ;
        uint64_t draws;  // marks + 2 waves
    } cases[] = {{3795.0f, 1 + 2}, {3794.9f, 2 + 2}, {3895.0f, 0 + 2}, {3894.9f, 1 + 2}};
    for (const Case& c : cases) {
        sys->SetElapsed(0.0f);
        sys->Update(2.5f, 2.5f, c.viewerZ);
        const uint64_t before = dev_->stats().draws;
        sys->Draw();
        EXPECT_EQ(dev_->stats().draws - before, c.draws) << c.viewerZ;
    }
    EXPECT_EQ(State(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(State(D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(State(D3DRS_BLENDOP), D3DBLENDOP_ADD);
    EXPECT_EQ(State(D3DRS_SRCBLEND), D3DBLEND_ONE);
    EXPECT_EQ(State(D3DRS_DESTBLEND), D3DBLEND_ZERO);
    sys->ReleaseDevice();
}

TEST_F(EffectsOnAssets, ExplosionPassDrawsQuadAndFragmentsThenOnlyTheQuad) {
    GameScene();
    auto sys = std::make_unique<CExplosionSystem>(dev_);
    sys->LoadTextures();
    sys->RestoreDevice();
    sys->Start(10, 0, 300);
    sys->SetElapsed(0.0f);
    uint64_t before = dev_->stats().draws;
    sys->Draw();  // drawn once before its first update: fragments only
    EXPECT_EQ(dev_->stats().draws - before, 1u);
    sys->Update(0, 0, 0);
    ASSERT_TRUE(sys->GetExplosion(0).IsOriented());
    before = dev_->stats().draws;
    sys->Draw();
    EXPECT_EQ(dev_->stats().draws - before, 2u);
    EXPECT_EQ(sys->GetExplosion(0).GetDrawnCount(), 8000);
    sys->SetElapsed(7999.1f / 5500.0f - 1.0f / 5500.0f * 0.0f);  // budget to 0.9: no fragments
    sys->Draw();
    before = dev_->stats().draws;
    sys->SetElapsed(0.0f);
    sys->Draw();
    EXPECT_EQ(sys->GetExplosion(0).GetDrawnCount(), 0);
    EXPECT_TRUE(sys->GetExplosion(0).IsActive());
    EXPECT_EQ(dev_->stats().draws - before, 1u) << "the picture alone";
    EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
    EXPECT_EQ(State(D3DRS_ZWRITEENABLE), DWORD(TRUE));
    EXPECT_EQ(State(D3DRS_DESTBLEND), D3DBLEND_ZERO);
    sys->InvalidateDevice();
    sys->ReleaseDevice();
}

// A pass whose quad buffer could not be made draws nothing and leaves the device's states alone; an
// explosion without its point buffer draws its picture only.
TEST_F(EffectsDevice, PassesWithoutTheirBuffersDrawNothing) {
    GameScene();
    auto marks = std::make_unique<CBurnMarkSystem>(dev_, 3800.0f);  // no LoadTextures: no quad
    marks->AddMark({0, 0, 100}, {0, 10, 100}, {10, 0, 100}, 0, 0);
    auto explosions = std::make_unique<CExplosionSystem>(dev_);
    explosions->Start(10, 0, 300);
    explosions->SetElapsed(0.0f);
    explosions->Update(0, 0, 0);
    auto bullets = std::make_unique<CBulletSystem>(dev_);  // no model files here: empty models
    bullets->SetLocalPlayer(0);
    bullets->SpawnRemote(1, 0, {0, 0, 50}, {0, 0, 100}, plat::Matrix{});
    const uint64_t changes = dev_->stats().stateChanges, draws = dev_->stats().draws;
    marks->Draw();
    explosions->Draw();
    EXPECT_EQ(dev_->stats().stateChanges, changes);
    bullets->Draw();
    EXPECT_EQ(dev_->stats().draws, draws);

    // Quad buffer made, point buffers not (no restore hook yet): the picture only.
    {
        testsupport::ScopedCwd cwd(VOLTRIX_GAME_DIR);
        explosions->LoadTextures();
    }
    const uint64_t before = dev_->stats().draws;
    explosions->Draw();
    EXPECT_EQ(dev_->stats().draws - before, 1u);
    explosions->ReleaseDevice();
    marks->ReleaseDevice();
    bullets->ReleaseDevice();
}

// --- Pictures -----------------------------------------------------------------------------------------

class EffectPictures : public EffectsDevice {
protected:
    void SetUp() override {
        EffectsDevice::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        GameScene();
    }
    testsupport::TempDir game_;
};

// White in the middle of each burn texture, keyed black around it; the wave texture all black.
TEST_F(EffectPictures, BurnMarkDarkensAGreyWallAndItsKeyedBlackLeavesItUnchanged) {
    for (int i = 0; i < 15; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Gfx/BurnMarks/BurnM0%02d.tga", i);
        WriteTga(game_.path() + name, 16, 16, Centre(0xFFFFFF, 16));
    }
    WriteTga(game_.path() + "/Gfx/BurnMarks/BadShockWave.tga", 16, 16, [](int, int) { return 0u; });
    auto sys = std::make_unique<CBurnMarkSystem>(dev_, 3800.0f);
    {
        testsupport::ScopedCwd cwd(game_.path());
        sys->LoadTextures();
    }
    ASSERT_NE(sys->GetBurnTexture(0), nullptr);
    // A wall facing the camera at z = 100; the mark lies 5 units in front of it.
    sys->AddMark({0, 0, 100}, {0, 10, 100}, {10, 0, 100}, 0, 0);
    sys->SetElapsed(0.0f);
    sys->Update(0, 0, 0);

    Background(0xFFC0C0C0);
    dev_->BeginScene();
    sys->Draw();
    dev_->EndScene();
    Save("effects_burn_mark_full");
    auto px = Pixels();
    ExpectGrey(At(px, 0, 0), 0, 3, "white texel at full fade takes the wall to black");
    ExpectGrey(At(px, 16, 0), 0xC0, 1, "keyed black inside the quad");
    ExpectGrey(At(px, 0, -16), 0xC0, 1, "keyed black inside the quad");
    ExpectGrey(At(px, 40, 40), 0xC0, 0, "outside the quad");

    // Faded to 0.125, lit by its emissive and ambient colours: 0.25 of white is taken off.
    sys->SetElapsed(87.5f);
    sys->Update(0, 0, 0);
    ASSERT_FLOAT_EQ(sys->GetMark(0).GetFade(), 0.125f);
    Background(0xFFC0C0C0);
    dev_->BeginScene();
    sys->Draw();
    dev_->EndScene();
    Save("effects_burn_mark_faded");
    px = Pixels();
    ExpectGrey(At(px, 0, 0), 0xC0 - 0x40, 3, "faded mark");
    ExpectGrey(At(px, 16, 0), 0xC0, 1, "keyed black inside the quad");
    sys->ReleaseDevice();
}

TEST_F(EffectPictures, ShockWaveAndExplosionFrameAddLightWithKeyedBlackCutOut) {
    for (int i = 0; i < 15; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Gfx/BurnMarks/BurnM0%02d.tga", i);
        WriteTga(game_.path() + name, 16, 16, [](int, int) { return 0u; });
    }
    WriteTga(game_.path() + "/Gfx/BurnMarks/BadShockWave.tga", 16, 16, Centre(0xFFFFFF, 16));
    for (int i = 0; i < 21; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Gfx/Explosion/Exp00%02d.bmp", i);
        WriteBmp(game_.path() + name, 16, 16, Centre(0x804020, 16));
    }
    auto marks = std::make_unique<CBurnMarkSystem>(dev_, 3800.0f);
    auto explosions = std::make_unique<CExplosionSystem>(dev_);
    {
        testsupport::ScopedCwd cwd(game_.path());
        marks->LoadTextures();
        explosions->LoadTextures();
    }
    explosions->RestoreDevice();

    // The wave: at full fade it adds white; at fade 0.25 (lit 0.5) half of it.
    marks->AddMark({0, 0, 100}, {0, 10, 100}, {10, 0, 100}, 0, 0);
    marks->SetElapsed(0.0f);
    marks->Update(0, 0, 0);
    Background(0xFF202020);
    dev_->BeginScene();
    marks->Draw();
    dev_->EndScene();
    Save("effects_shock_wave");
    auto px = Pixels();
    ExpectGrey(At(px, 0, 0), 0xFF, 1, "wave centre");
    ExpectGrey(At(px, 16, 0), 0x20, 1, "keyed black of the wave");
    marks->SetElapsed(0.375f);
    marks->Update(0, 0, 0);
    Background(0xFF202020);
    dev_->BeginScene();
    marks->Draw();
    dev_->EndScene();
    px = Pixels();
    ExpectGrey(At(px, 0, 0), 0x20 + 0x80, 3, "faded wave");

    // The explosion picture, turned to the viewer: colour times itself added (the back buffer has no
    // alpha, so the destination factor is one); keyed black fails the alpha test.
    SetPlainMaterial(1.0f, 0.0f);
    explosions->Start(0.5f, 0, 200);
    explosions->SetElapsed(0.0f);
    explosions->Update(0, 0, 0);
    ASSERT_TRUE(explosions->GetExplosion(0).IsOriented());
    Background(0xFF202020);
    dev_->BeginScene();
    explosions->Draw();
    dev_->EndScene();
    Save("effects_explosion_frame");
    px = Pixels();
    const uint32_t c = At(px, 8, 4);
    EXPECT_NEAR(Ch(c, 16), 0x20 + 64, 3);
    EXPECT_NEAR(Ch(c, 8), 0x20 + 16, 3);
    EXPECT_NEAR(Ch(c, 0), 0x20 + 4, 3);
    ExpectGrey(At(px, 20, 4), 0x20, 1, "keyed black of the frame");
    ExpectGrey(At(px, 50, 50), 0x20, 0, "outside the quad");

    explosions->InvalidateDevice();
    explosions->ReleaseDevice();
    marks->ReleaseDevice();
}

// All 8000 fragments sit at the start point before the first update: one sprite, whose side is
// viewport height x sqrt(1 / (2 + 2d + 2d^2)) pixels at eye distance d.
TEST_F(EffectPictures, FragmentSpriteSizeFallsWithDistance) {
    WriteBmp(game_.path() + "/Gfx/Explosion/Fragment.bmp", 8, 8, [](int, int) { return 0xFFFFFFu; });
    SetPlainMaterial(1.0f, 0.0f);
    int previous = 1 << 30;
    for (float d : {5.0f, 10.0f, 20.0f}) {
        auto sys = std::make_unique<CExplosionSystem>(dev_);
        {
            testsupport::ScopedCwd cwd(game_.path());
            sys->LoadTextures();
        }
        sys->RestoreDevice();
        sys->Start(0, 0, d);  // on the camera's axis: the picture is not turned, so not drawn
        sys->SetElapsed(0.0f);
        Background(0xFF000000);
        dev_->BeginScene();
        sys->Draw();
        dev_->EndScene();
        auto px = Pixels();
        int row = 0, column = 0;
        for (int i = 0; i < int(view_); ++i) {
            row += Ch(px[size_t(view_ / 2) * view_ + size_t(i)], 8) > 128;
            column += Ch(px[size_t(i) * view_ + view_ / 2], 8) > 128;
        }
        const float want = float(view_) * std::sqrt(1.0f / (2 + 2 * d + 2 * d * d));
        EXPECT_NEAR(row, want, 1.6f) << "distance " << d;
        EXPECT_NEAR(column, want, 1.6f) << "distance " << d;
        EXPECT_LT(row, previous);
        previous = row;
        if (d == 5.0f) Save("effects_fragment_sprite_d5");
        if (d == 20.0f) Save("effects_fragment_sprite_d20");
        sys->InvalidateDevice();
        sys->ReleaseDevice();
    }
}

// The bullet, side on: its colour is added to the background (source colour times itself plus the
// background), so over a brighter background every pixel is brighter by that background.
TEST_F(EffectPictures, BulletIsDrawnBrightAndAdditive) {
    std::unique_ptr<CBulletSystem> sys;
    {
        testsupport::ScopedCwd cwd(VOLTRIX_GAME_DIR);
        sys = std::make_unique<CBulletSystem>(dev_);
    }
    ASSERT_NE(sys->GetMesh1()->GetMesh(), nullptr);
    // Light 0 as the game sets it.
    plat::Light light;
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = plat::Vec3Normalized(Vec3(-1, -1, 2));
    dev_->SetLight(0, &light);
    dev_->LightEnable(0, TRUE);
    sys->SetLocalPlayer(0);
    plat::Matrix side;
    plat::MatrixRotationY(&side, plat::kPi / 2);  // flying along +x
    sys->SpawnRemote(1, 0, {0, 0, 30}, {1600, 0, 0}, side);

    std::vector<uint32_t> frames[2];
    const D3DCOLOR backgrounds[2] = {0xFF000000, 0xFF404040};
    for (int k = 0; k < 2; ++k) {
        Background(backgrounds[k]);
        dev_->BeginScene();
        sys->Draw();
        dev_->EndScene();
        frames[k] = Pixels();
        if (k == 0) Save("effects_bullet");
    }
    int lit = 0, brightest = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) {
        const uint32_t a = frames[0][i], b = frames[1][i];
        const int sum = Ch(a, 16) + Ch(a, 8) + Ch(a, 0);
        if (sum > 60) ++lit;
        brightest = std::max(brightest, sum);
        for (int s : {16, 8, 0}) ASSERT_NEAR(Ch(b, s), std::min(255, Ch(a, s) + 0x40), 2) << "pixel " << i;
    }
    EXPECT_GT(lit, 60) << "the bolt covers a visible stretch";
    EXPECT_GT(brightest, 500) << "and is bright";

    // It writes no depth: a wall drawn after it, behind it, covers it everywhere.
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    struct Screen {
        float x, y, z, rhw;
        DWORD colour;
    } wall[4] = {{0, 0, 0.99f, 1, 0xFF505050},
                 {float(view_), 0, 0.99f, 1, 0xFF505050},
                 {0, float(view_), 0.99f, 1, 0xFF505050},
                 {float(view_), float(view_), 0.99f, 1, 0xFF505050}};
    dev_->SetTexture(0, nullptr);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(Screen)), D3D_OK);
    const auto after = Pixels();
    for (UINT y = 1; y + 1 < view_; ++y)  // the wall's own edges aside
        for (UINT x = 1; x + 1 < view_; ++x) ASSERT_EQ(after[y * view_ + x] & 0xFFFFFF, 0x505050u) << x << "," << y;
    sys->ReleaseDevice();
}

// The bullet pass's blend on a model of known colour: both instances of a mid-grey model at the same
// place add grey times grey each (source colour as its own factor, destination alpha read as one).
TEST_F(EffectPictures, BulletPassAddsTheSourceColourTimesItself) {
    effectstest::WriteBytes(game_.path() + "/Gfx/Bullets/Badassbullet/Grey.bmp", testsupport::SolidBmp(4, 4, 0x808080));
    const std::string x = testsupport::TwoMaterialX("Grey.bmp");
    effectstest::WriteBytes(game_.path() + "/Gfx/Bullets/Badassbullet/Badassbullet.x",
                            std::vector<uint8_t>(x.begin(), x.end()));
    std::unique_ptr<CBulletSystem> sys;
    {
        testsupport::ScopedCwd cwd(game_.path());
        sys = std::make_unique<CBulletSystem>(dev_);
    }
    ASSERT_NE(sys->GetMesh1()->GetMesh(), nullptr);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    sys->SetLocalPlayer(0);
    sys->SpawnRemote(3, 2, {0, 0, 0}, {0, 0, 1}, plat::Matrix{});  // the model's quads at z = 10
    Background(0xFF000000);
    dev_->BeginScene();
    sys->Draw();
    dev_->EndScene();
    auto px = Pixels();
    ExpectGrey(At(px, -30, 0), 0x80, 3, "two instances of grey x grey on black");
    sys->ReleaseDevice();
}

}  // namespace

namespace {

// All four effects from the generated assets in one frame, as the game draws them (explosions, bullets,
// then the burn-mark pass with light 0 off), over a grey wall: a picture for a person to look at.
class EffectsScene : public EffectsDevice {
protected:
    EffectsScene() : EffectsDevice(256) {}
};

TEST_F(EffectsScene, AllEffectsFromTheGeneratedAssets) {
    testsupport::ScopedCwd cwd(VOLTRIX_GAME_DIR);
    GameScene();
    plat::Light light;
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = plat::Vec3Normalized(Vec3(-1, -1, 2));
    dev_->SetLight(0, &light);
    dev_->LightEnable(0, TRUE);
    SetPlainMaterial(1.0f, 0.0f);

    auto explosions = std::make_unique<CExplosionSystem>(dev_);
    explosions->LoadTextures();
    explosions->RestoreDevice();
    auto marks = std::make_unique<CBurnMarkSystem>(dev_, 3800.0f);
    marks->LoadTextures();
    auto bullets = std::make_unique<CBulletSystem>(dev_);
    bullets->SetLocalPlayer(0);

    // Marks on the wall at z = 300 (left half), the newest with its wave still running.
    for (int k = 0; k < 4; ++k) {
        const float x = -170.0f + 55.0f * float(k), y = (k % 2) ? 60.0f : -40.0f;
        marks->AddMark({x, y, 300}, {x, y + 10, 300}, {x + 10, y, 300}, 0, 0);
    }
    marks->SetElapsed(0.4f);
    marks->Update(0, 0, 0);
    marks->SetElapsed(0.0f);
    for (int k = 0; k < 3; ++k) {  // let the older waves run out
        marks->SetElapsed(0.2f);
        marks->Update(0, 0, 0);
    }
    marks->AddMark({-60, -120, 300}, {-60, -110, 300}, {-50, -120, 300}, 0, 0);
    marks->SetElapsed(0.1f);
    marks->Update(0, 0, 0);

    // An explosion on the right, 0.4 s into its animation, its fragments flying out.
    explosions->Start(90, 10, 250);
    for (int f = 0; f < 10; ++f) {
        explosions->SetElapsed(0.04f);
        explosions->Update(0, 0, 0);
        if (f < 9) explosions->Draw();
    }
    // Two bullets crossing the view.
    plat::Matrix along;
    plat::MatrixRotationY(&along, plat::kPi / 2 + 0.2f);
    bullets->SpawnRemote(1, 0, {-40, -30, 120}, {1600, 0, 0}, along);
    bullets->SpawnRemote(2, 5, {10, 30, 150}, {1600, 0, 0}, along);

    Background(0xFF606060);
    dev_->BeginScene();
    explosions->Draw();
    bullets->Draw();
    dev_->LightEnable(0, FALSE);
    marks->Draw();
    dev_->LightEnable(0, TRUE);
    dev_->EndScene();
    Save("effects_scene");

    // Something of each was drawn: the picture differs from the plain wall on both halves.
    auto px = Pixels();
    int darker = 0, brighter = 0;
    for (uint32_t c : px) {
        const int g = Ch(c, 8);
        darker += g < 0x50;
        brighter += g > 0x70;
    }
    EXPECT_GT(darker, 200) << "burn marks";
    EXPECT_GT(brighter, 200) << "explosion, wave and bullets";

    explosions->InvalidateDevice();
    explosions->ReleaseDevice();
    marks->ReleaseDevice();
    bullets->ReleaseDevice();
}

}  // namespace
