// A real device on a small hidden-enough window (Mesa under Xvfb), for tests that draw and read back.
// Tests skip when there is no OpenGL display.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/Device.h"

namespace testsupport {

// SetUp creates the system, then the window, then the device, and TearDown undoes them in reverse.
// A derived test that wants another size must change width_ and height_ before SetUp runs.
class DeviceFixture : public ::testing::Test {
protected:
    static constexpr UINT kSize = 64;

    void SetUp() override {
        std::string err;
        sys_ = plat::CreateGfxSystem(&err);
        // Skipping leaves SetUp here, but googletest still calls TearDown, hence its null checks.
        if (!sys_) GTEST_SKIP() << "no OpenGL display: " << err;
        plat::WindowDesc d;
        d.title = "device test";
        d.clientWidth = static_cast<int>(width_);
        d.clientHeight = static_cast<int>(height_);
        win_ = plat::Window::Create(d, &err);
        ASSERT_NE(win_, nullptr) << err;
        plat::PresentParameters pp;
        pp.BackBufferWidth = width_;
        pp.BackBufferHeight = height_;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = win_;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(sys_->CreateDevice(0, D3DDEVTYPE_HAL, win_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_), D3D_OK);
    }
    void TearDown() override {
        if (dev_) {
            // Release returns the references left, so a test must let go of its own before
            // TearDown.
            EXPECT_EQ(dev_->Release(), 0u) << "resources leaked";
        }
        if (win_) win_->Destroy();
        if (sys_) sys_->Release();
    }

    // Camera at the origin looking along +z, 90 degrees, near 1, far 1000; lighting off, no culling.
    void PlainScene() {
        // id is passed on as constructed, relying on a default plat::Matrix being the identity.
        // With a square window the view at z = 10 spans -10 to 10 both ways.
        plat::Matrix id, proj;
        plat::MatrixPerspectiveFovLH(&proj, plat::kPi / 2, float(width_) / float(height_), 1.0f, 1000.0f);
        dev_->SetTransform(D3DTS_WORLD, &id);
        dev_->SetTransform(D3DTS_VIEW, &id);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    }
    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> px;
        UINT w = 0, h = 0;
        EXPECT_TRUE(dev_->ReadBackBuffer(&px, &w, &h));
        return px;
    }
    // Reads the whole back buffer on each call, so use Pixels() once when checking many points. A
    // failed read that leaves no pixels returns 0, which looks like black.
    uint32_t Pixel(int x, int y) {
        auto px = Pixels();
        return px.empty() ? 0 : px[static_cast<size_t>(y) * width_ + x];
    }
    static int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
    static void ExpectNear(uint32_t got, uint32_t want, int tol, const std::string& what = "") {
        // Compares red, green and blue; the top byte is ignored, as the back buffer format has no
        // alpha.
        for (int s : {16, 8, 0})
            EXPECT_NEAR(Channel(got, s), Channel(want, s), tol)
                << what << " got " << std::hex << got << " want " << want;
    }

    UINT width_ = kSize, height_ = kSize;
    plat::GfxSystem* sys_ = nullptr;
    plat::Window* win_ = nullptr;
    plat::GfxDevice* dev_ = nullptr;
};

// A 24-bit BMP of one colour (0xRRGGBB), for texture files in tests.
inline std::vector<uint8_t> SolidBmp(int w, int h, uint32_t rgb) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const int row = (w * 3 + 3) & ~3;
    // The pixels follow a 14-byte file header and a 40-byte info header. A 2 x 2 image takes 54 +
    // 2 * 8 = 70 bytes.
    const uint32_t size = 54 + uint32_t(row * h);
    std::vector<uint8_t> b(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    // One colour plane and 24 bits per pixel; fields not set stay zero, which means no
    // compression.
    b[26] = 1, b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[54 + size_t(y) * row + size_t(x) * 3];
            // Pixels are stored blue first: 0xFF8000 becomes 00 80 FF.
            p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16);
        }
    return b;
}

}  // namespace testsupport
