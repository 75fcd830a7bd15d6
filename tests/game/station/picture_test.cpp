// The station's cells drawn as the game draws them (both passes, the game's lights and fog) from a
// few viewpoints, written as one picture for a person to look at: build/test-output/station_cells.png.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "game/Level.h"
#include "support/DeviceFixture.h"
#include "support/TempDir.h"

using plat::Vec3;

namespace {

// Draws the station's cells from four viewpoints and joins the frames into one picture file. The
// test loads the level; Frame then sets up camera, light and fog and calls DrawCells twice, first
// for the normal material and then for the blended one. Each frame is read back, checked for
// enough dark pixels and copied into its quarter of the sheet. The draw counts add up over the
// views, and Frame puts back the blending states it changes because the next view starts from
// them.
class StationPicture : public testsupport::DeviceFixture {
protected:
    // Set in the constructor, which runs before SetUp, so the size is known when the device is
    // made.
    StationPicture() { width_ = 400, height_ = 300; }
    void TearDown() override {
        // The level goes first, then its grids, and the device they were made with last.
        level_.reset();
        for (CCellGrid* g : {collision_, drawing_}) {
            if (g) g->Destroy();
            delete g;
        }
        DeviceFixture::TearDown();
    }

    // The drawing grid's cells within the view distance of the viewpoint's cell, ±16 cells at most.
    int DrawCells(const Vec3& eye, DWORD material) {
        int c[3], n[3];
        DWORD s;
        // The viewpoint's cell is not checked against the grid; the clamping below keeps the loops
        // inside it. With the viewpoint in cell 5, the range starts at 0 and not at -11.
        drawing_->CellOfPosition(eye.x, eye.y, eye.z, c);
        drawing_->GetCellSize(&s);
        drawing_->GetCellCounts(&n[0], &n[1], &n[2]);
        int lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::max(0, c[k] - 16);
            hi[k] = std::min(n[k] - 1, c[k] + 16);
        }
        int drawn = 0;
        const uint64_t before = dev_->stats().draws;
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z) {
                    const double dx = x - c[0], dy = y - c[1], dz = z - c[2];
                    // Measured between cell indices and scaled by the cell size. With cells of
                    // 500, 16 cells along an axis are exactly 8000 and are drawn, while 12 along
                    // two axes are about 8485 and are not.
                    if ((dx * dx + dy * dy + dz * dz) * double(s) * s <= 8000.0 * 8000.0) {
                        drawing_->DrawCell(x, y, z, material);
                        ++drawn;
                    }
                }
        (void)drawn;
        // Counts the draw calls the device really made, so visited cells with nothing of this
        // material add nothing.
        return int(dev_->stats().draws - before);
    }

    void Frame(const Vec3& eye, const Vec3& at) {
        plat::Matrix id, view, proj;
        const Vec3 up(0, 1, 0);
        plat::MatrixLookAtLH(&view, &eye, &at, &up);
        // The far plane at 7000 lies beyond the end of the fog at 4200, so surfaces have faded out
        // completely before they are clipped.
        plat::MatrixPerspectiveFovLH(&proj, plat::kPi / 2, float(width_) / float(height_), 10, 7000);
        dev_->SetTransform(D3DTS_WORLD, &id);
        dev_->SetTransform(D3DTS_VIEW, &view);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        dev_->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        plat::Light light;
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = plat::Vec3Normalized({-1, -1, 2});
        light.Range = 1000;
        dev_->SetLight(0, &light);
        dev_->LightEnable(0, TRUE);
        dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
        dev_->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
        float start = 3800, end = 4200;
        DWORD bits;
        // Render states are passed as DWORDs, so the float's bits are copied over; a plain
        // conversion would pass the integer 3800, which reads as a tiny float.
        std::memcpy(&bits, &start, 4);
        dev_->SetRenderState(D3DRS_FOGSTART, bits);
        std::memcpy(&bits, &end, 4);
        dev_->SetRenderState(D3DRS_FOGEND, bits);
        dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        dev_->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        // Cleared to the fog's white, so distant surfaces merge into the background.
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1, 0);
        dev_->BeginScene();
        dev_->SetVertexShader(0x112);
        normalDraws_ += DrawCells(eye, 0);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // The blended pass is still tested against the depth of the first pass but writes none, so
        // its surfaces don't hide one another. That is why the normal cells have to be drawn
        // first.
        dev_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
        dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        additiveDraws_ += DrawCells(eye, 1);
        // Frame doesn't set these states at its start, so they must be put back here or the next
        // view's normal pass would be blended. The cull mode is set again at the start of each
        // frame.
        dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        dev_->EndScene();
    }

    std::unique_ptr<CLevel> level_;
    CCellGrid* collision_ = nullptr;
    CCellGrid* drawing_ = nullptr;
    int normalDraws_ = 0, additiveDraws_ = 0;
};

TEST_F(StationPicture, CellsFromFourViewpoints) {
    {
        // The working folder is changed only for the load, which looks for the level by its bare
        // name.
        testsupport::ScopedCwd cwd(VOLTRIX_GAME_DIR);
        level_ = std::make_unique<CLevel>(dev_);
        ASSERT_TRUE(level_->Load("Ruvido3", &collision_, &drawing_));
    }
    struct View {
        Vec3 eye, at;
    } views[] = {
        {{0, 0, -500}, {0, -100, 800}},       // the hub from a spawn point
        {{900, 0, 0}, {2000, 0, 0}},          // down the +x spoke to its chamber
        {{2100, 100, -400}, {2800, 200, 200}},  // the +x chamber and its hanging core
        {{2600, 0, 1200}, {2400, 0, 2600}},   // a ring corridor into a corner hall
    };
    const UINT w = width_, h = height_;
    // Two views across and two down: 800 by 600 pixels for views of 400 by 300, starting as opaque
    // black.
    std::vector<uint32_t> sheet(size_t(w) * 2 * h * 2, 0xFF000000);
    int index = 0;
    for (const View& v : views) {
        Frame(v.eye, v.at);
        std::vector<uint32_t> px;
        UINT pw, ph;
        ASSERT_TRUE(dev_->ReadBackBuffer(&px, &pw, &ph));
        // The view is not empty fog: the station's surfaces darken it somewhere.
        int dark = 0;
        // Looks at the red byte only, which is 255 in pure fog. Over a tenth of the view, 12000 of
        // 120000 pixels, has to be below 200.
        for (uint32_t p : px) dark += ((p >> 16) & 0xFF) < 200;
        EXPECT_GT(dark, int(px.size() / 10)) << "view " << index;
        // Views 0 and 1 fill the top row and 2 and 3 the bottom one; view 3 starts at (400, 300).
        const UINT ox = (index % 2) * w, oy = (index / 2) * h;
        for (UINT y = 0; y < ph; ++y)
            for (UINT x = 0; x < pw; ++x) sheet[size_t(oy + y) * w * 2 + ox + x] = px[size_t(y) * pw + x];
        ++index;
    }
    EXPECT_GT(normalDraws_, 0);
    EXPECT_GT(additiveDraws_, 0) << "the light strips draw in the additive pass";

    const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
    std::filesystem::create_directories(dir);
    // The surface uses the sheet's memory without copying it, so the sheet has to live until the
    // picture is saved. A row is 800 pixels of 4 bytes, 3200 in all.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(sheet.data(), int(w * 2), int(h * 2), 32, int(w * 2 * 4),
                                                        SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IMG_SavePNG(s, (dir + "/station_cells.png").c_str()), 0);
    SDL_FreeSurface(s);
}

}  // namespace
