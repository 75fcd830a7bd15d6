// The player table drawing its ships on a real device with the generated models: the own ship as
// the nose model under the own-view projection, the others as the full model, dead and free ships
// not at all. Writes a picture of eight ships at spawn poses to build/test-output/.
#include <gtest/gtest.h>

#include <SDL2/SDL_image.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "game/PlayerTable.h"
#include "support/DeviceFixture.h"
#include "support/TempDir.h"

using plat::Matrix;
using plat::Vec3;

namespace {

constexpr uint32_t kBackground = 0xFF101828;

class RenderTest : public testsupport::DeviceFixture {
protected:
    void SetUp() override {
        width_ = 640;
        height_ = 480;
        DeviceFixture::SetUp();
        if (!dev_) return;
        camera.Init(dev_);
        table = std::make_unique<CPlayerTable>(dev_, &camera);
        const float aspect = float(width_) / float(height_);
        plat::MatrixPerspectiveFovLH(&ownView, plat::kPi / 3, aspect, 1.0f, 500.0f);
        plat::MatrixPerspectiveFovLH(&normal, plat::kPi / 2, aspect, 10.0f, 7000.0f);
    }
    void TearDown() override {
        table.reset();
        DeviceFixture::TearDown();
    }
    // Spawn 0 is the own ship at the origin facing +z; the others stand in an arc in front of it,
    // each turned a different way, as a level's spawn points face into the hall.
    static Matrix Spawn(int i) {
        if (i == 0) return Matrix();
        const float a = -0.9f + 1.8f * float(i - 1) / 6.0f;
        Matrix r, t;
        plat::MatrixRotationYawPitchRoll(&r, 0.9f * float(i), 0.25f * float(i % 3) - 0.25f, 0.3f * float(i % 2));
        plat::MatrixTranslation(&t, 120.0f * std::sin(a), 22.0f * float(i % 3) - 12.0f, 70.0f + 60.0f * std::cos(a));
        return r * t;
    }
    void Scene() {
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev_->SetRenderState(D3DRS_AMBIENT, 0xFF505058);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        plat::Light light;
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1.0f, 0.95f, 0.9f, 1.0f};
        light.Direction = plat::Vec3Normalized({0.4f, -0.8f, 0.5f});
        dev_->SetLight(0, &light);
        dev_->LightEnable(0, TRUE);
        dev_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev_->SetTransform(D3DTS_PROJECTION, &normal);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
    }
    void JoinAll() {
        for (int i = 0; i < 8; ++i) table->SetSpawnPoint(i, Spawn(i));
        for (int i = 0; i < 8; ++i) table->JoinShip(i, 0, 0, i == 0, "pilot", i);
        table->SetFrameTime(0.0f);
        camera.SetFrameTime(0.0f);
        Matrix own;
        table->GetLocalMatrix(&own);
        camera.Update(own);
    }
    // Pixels that differ from the background inside a rectangle.
    int Covered(const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += px[size_t(y) * width_ + x] != kBackground;
        return n;
    }
    static size_t Subsets(CModel* m) { return m->GetMesh() ? m->GetMesh()->attributeTable().size() : 0; }

    // The models load from the game folder.
    testsupport::ScopedCwd cwd{VOLTRIX_GAME_DIR};
    CChaseCamera camera;
    std::unique_ptr<CPlayerTable> table;
    Matrix ownView, normal;
};

TEST_F(RenderTest, OwnShipAsNoseOthersAsShips) {
    ASSERT_NE(table->GetShipModel()->GetMesh(), nullptr) << "Harvane.x did not load";
    ASSERT_NE(table->GetNoseModel()->GetMesh(), nullptr) << "HarvaneNose.x did not load";
    JoinAll();
    Scene();
    const uint64_t before = dev_->stats().draws;
    dev_->BeginScene();
    table->RenderShips(ownView, normal);
    dev_->EndScene();
    EXPECT_EQ(dev_->stats().draws - before, 7 * Subsets(table->GetShipModel()) + Subsets(table->GetNoseModel()));
    Matrix proj;
    dev_->GetTransform(D3DTS_PROJECTION, &proj);
    EXPECT_EQ(std::memcmp(&proj, &normal, sizeof proj), 0) << "the normal projection is set again";
    const auto px = Pixels();
    // The nose sits low in the middle; under the normal projection (near 10) it would be clipped away.
    EXPECT_GT(Covered(px, 240, 400, 400, 480), 2000);
    // Remote ships stand in the upper two thirds, spread across the view.
    EXPECT_GT(Covered(px, 0, 60, 320, 330), 1500);
    EXPECT_GT(Covered(px, 320, 60, 640, 330), 1500);

    const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
    std::filesystem::create_directories(dir);
    std::vector<uint32_t> argb = px;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), int(width_), int(height_), 32, int(width_) * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IMG_SavePNG(s, (dir + "/game_ships_at_spawn.png").c_str()), 0);
    SDL_FreeSurface(s);
}

TEST_F(RenderTest, DeadAndFreeShipsAreNotDrawn) {
    JoinAll();
    table->KillShip(3);
    table->ResetShip(5);
    table->KillLocalShip();
    Scene();
    const uint64_t before = dev_->stats().draws;
    table->RenderShips(ownView, normal);
    EXPECT_EQ(dev_->stats().draws - before, 5 * Subsets(table->GetShipModel()));
    EXPECT_EQ(Covered(Pixels(), 240, 400, 400, 480), 0) << "a dead own ship drew its nose";
    // After a respawn the own ship is drawn again.
    table->RespawnShip(0, 0);
    Scene();
    table->RenderShips(ownView, normal);
    EXPECT_GT(Covered(Pixels(), 240, 400, 400, 480), 2000);
}

// Device re-creation: the models are released before the device goes and restored for the new one.
TEST_F(RenderTest, ModelsFollowTheDevice) {
    JoinAll();
    table->ReleaseModels();
    EXPECT_EQ(table->GetShipModel()->GetMesh(), nullptr);
    Scene();
    const uint64_t before = dev_->stats().draws;
    table->RenderShips(ownView, normal);
    EXPECT_EQ(dev_->stats().draws, before) << "released models draw nothing";
    table->SetDevice(dev_);
    ASSERT_NE(table->GetShipModel()->GetMesh(), nullptr);
    EXPECT_NE(table->GetShipModel()->GetTextures()[0], nullptr) << "textures found in the model's folder on reload";
    table->RenderShips(ownView, normal);
    EXPECT_GT(dev_->stats().draws, before);
}

}  // namespace
