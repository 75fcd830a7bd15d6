// The device utilities: fills, colour keys, cube faces, the trackball, the cursor conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "framework/DeviceUtil.h"
#include "framework/util/AppUtil.h"
#include "support/TempDir.h"

namespace {

TEST(DeviceUtilMath, FillMaterialAndLight) {
    D3DMATERIAL8 m;
    // Power and specular start out non-zero, so the zeros checked below show that the function
    // clears them.
    m.Power = 5;
    m.Specular = {1, 1, 1, 1};
    FillMaterial(&m, 1, 0, 0, 1);
    EXPECT_EQ(m.Diffuse.r, 1.0f);
    EXPECT_EQ(m.Ambient.a, 1.0f);
    EXPECT_EQ(m.Specular.r, 0.0f);
    EXPECT_EQ(m.Power, 0.0f);
    D3DLIGHT8 l;
    FillLight(&l, D3DLIGHT_DIRECTIONAL, -1, -1, 2);
    EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(l.Diffuse.a, 0.0f);
    EXPECT_EQ(l.Diffuse.g, 1.0f);
    // The direction is normalised: (-1, -1, 2) has length sqrt(6), so z becomes 2 / 2.449 = 0.816.
    // The position keeps the values as given.
    EXPECT_NEAR(plat::Vec3Length(l.Direction), 1.0f, 1e-6f);
    EXPECT_NEAR(l.Direction.z, 2.0f / std::sqrt(6.0f), 1e-6f);
    EXPECT_EQ(l.Position.x, -1.0f);
    EXPECT_EQ(l.Range, 1000.0f);
    EXPECT_EQ(l.Attenuation0, 0.0f);
}

TEST(DeviceUtilMath, CubeFacesLookAlongTheirAxisWithTheirUpVector) {
    const D3DXVECTOR3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The up of each face: y for the four side faces, -z looking up and z looking down.
    const D3DXVECTOR3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    // A view matrix turns the viewing direction into +z and the up vector into +y, so each face's
    // axis and up must land there. The transform for normals leaves out any translation.
    for (DWORD f = 0; f < 6; ++f) {
        D3DXMATRIX m = GetCubeFaceViewMatrix(f);
        D3DXVECTOR3 out;
        plat::Vec3TransformNormal(&out, &axes[f], &m);
        EXPECT_NEAR(out.z, 1.0f, 1e-6f) << f;
        plat::Vec3TransformNormal(&out, &ups[f], &m);  // straight up on the face
        EXPECT_NEAR(out.x, 0.0f, 1e-6f) << f;
        EXPECT_NEAR(out.y, 1.0f, 1e-6f) << f;
        EXPECT_NEAR(out.z, 0.0f, 1e-6f) << f;
    }
    // Index 6 is past the last face and gives the identity.
    EXPECT_TRUE(plat::MatrixIsIdentity(&(const D3DXMATRIX&)GetCubeFaceViewMatrix(6)));
}

TEST(DeviceUtilMath, TrackballFromThePoint) {
    D3DXQUATERNION q = QuaternionFromPoint(50, 50, 100, 100, 1.0f);
    EXPECT_EQ(q.w, 1.0f);
    // Centre of the left edge, radius 1: d = 1, sz = 0.5; axis (0, 1, 0); angle 2 asin(sqrt(1.25) / 2).
    q = QuaternionFromPoint(0, 50, 100, 100, 1.0f);
    EXPECT_NEAR(q.x, 0.0f, 1e-5f);
    // Half the angle is asin(1.118 / 2), so y = 0.559 and w = sqrt(1 - 0.3125) = 0.829.
    EXPECT_NEAR(q.y, 0.5590f, 1e-3f);
    EXPECT_NEAR(q.z, 0.0f, 1e-5f);
    EXPECT_NEAR(q.w, 0.8292f, 1e-3f);
    // A width of zero cannot be scaled by, so the result is no rotation.
    q = QuaternionFromPoint(3, 3, 0, 100, 1.0f);  // no client area
    EXPECT_EQ(q.w, 1.0f);
}

// Builds a fully transparent monochrome cursor of w x h pixels. Its mask is twice as high because
// it holds the AND and the XOR image, and rows are stored from the bottom up, so the first w * h
// entries are the XOR half.
plat::CursorImage Mono(int w, int h) {
    plat::CursorImage c;
    c.width = w;
    c.height = h * 2;
    c.mask.assign(static_cast<size_t>(w) * h * 2, 0x00FFFFFF);  // AND 1 everywhere: transparent
    for (int i = 0; i < w * h; ++i) c.mask[i] = 0;              // XOR image (bottom half) black
    return c;
}

TEST(DeviceUtilMath, CursorConversion) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    plat::CursorImage mono = Mono(32, 32);
    // The top-left image pixel opaque white: AND row (srcH - 1), XOR row (h - 1) of the bottom-up bitmap.
    mono.mask[static_cast<size_t>(63) * 32 + 0] = 0;
    mono.mask[static_cast<size_t>(31) * 32 + 0] = 0x00FFFFFF;
    ASSERT_TRUE(CursorToArgb(mono, FALSE, &px, &w, &h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    // AND 0 with XOR white gives opaque white. The neighbour keeps AND 1 with XOR 0 and stays
    // fully transparent.
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[1], 0x00000000u);
    // With the watermark exactly the set bits of the 12 x 5 pattern turn opaque and at least mid-grey.
    ASSERT_TRUE(CursorToArgb(Mono(32, 32), TRUE, &px, &w, &h));
    const uint16_t mark[5] = {0xCCC0, 0xA2A0, 0xA4A0, 0xA2A0, 0xCCC0};
    // The loops go one row and one column past the pattern, to show that nothing is drawn outside
    // it. Column 0 is bit 15 of a row and column 11 is bit 4.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x) {
            bool set = y < 5 && x < 12 && (mark[y] & (1u << (15 - x)));
            EXPECT_EQ(px[static_cast<size_t>(y) * 32 + x], set ? 0xFF808080u : 0u) << x << "," << y;
        }
    plat::CursorImage colour;
    colour.width = 32;
    colour.height = 32;
    // A zero mask makes every pixel opaque. The colours carry no alpha, so the FF in the result
    // comes from the mask. With a separate colour image the mask has the plain height, and h stays
    // 32.
    colour.mask.assign(32 * 32, 0);
    colour.color.assign(32 * 32, 0x00123456);
    ASSERT_TRUE(CursorToArgb(colour, FALSE, &px, &w, &h));
    EXPECT_EQ(h, 32);
    EXPECT_EQ(px[5], 0xFF123456u);
    plat::CursorImage broken = colour;
    // Ten colours cannot fill 32 x 32 = 1024 pixels, so the image is refused.
    broken.color.resize(10);
    EXPECT_FALSE(CursorToArgb(broken, FALSE, &px, &w, &h));
    EXPECT_EQ(hrSetHardwareCursor(nullptr, &colour, FALSE), E_FAIL);
}

class DeviceUtil : public ::testing::Test {
protected:
    void SetUp() override {
        sys_ = plat::CreateGfxSystem(nullptr);
        if (!sys_) GTEST_SKIP() << "no OpenGL display";
        plat::WindowDesc d;
        d.clientWidth = d.clientHeight = 32;
        std::string err;
        win_ = plat::Window::Create(d, &err);
        ASSERT_NE(win_, nullptr);
        D3DPRESENT_PARAMETERS pp;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = win_;
        ASSERT_EQ(sys_->CreateDevice(0, D3DDEVTYPE_HAL, win_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_), S_OK);
    }
    // Releases in the reverse order of creation. Each pointer is tested because SetUp may have
    // stopped early, for instance without a display.
    void TearDown() override {
        if (dev_) dev_->Release();
        if (win_) win_->Destroy();
        if (sys_) sys_->Release();
    }
    // Fills a 2 x 2 texture, with texel i in row i / 2 and column i % 2. Rows are found through
    // Pitch because they may be padded. For 16-bit formats the copy takes the two low bytes of
    // each value, which relies on little-endian order. The caller releases the texture.
    LPDIRECT3DTEXTURE8 Make(D3DFORMAT f, std::vector<uint32_t> texels) {
        LPDIRECT3DTEXTURE8 t = nullptr;
        EXPECT_EQ(dev_->CreateTexture(2, 2, 1, 0, f, D3DPOOL_MANAGED, &t), S_OK);
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        int bpp = plat::FormatBytes(f);
        for (int i = 0; i < 4; ++i)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + (i / 2) * lr.Pitch + (i % 2) * bpp, &texels[i], bpp);
        t->UnlockRect(0);
        return t;
    }
    std::vector<uint32_t> Read(LPDIRECT3DTEXTURE8 t, D3DFORMAT f) {
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        // Starting from zero keeps the upper bytes clear, so 16-bit texels compare equal to the
        // 32-bit values in the table.
        std::vector<uint32_t> out(4, 0);
        int bpp = plat::FormatBytes(f);
        for (int i = 0; i < 4; ++i)
            std::memcpy(&out[i], static_cast<uint8_t*>(lr.pBits) + (i / 2) * lr.Pitch + (i % 2) * bpp, bpp);
        t->UnlockRect(0);
        return out;
    }
    plat::GfxSystem* sys_ = nullptr;
    HWND win_ = nullptr;
    LPDIRECT3DDEVICE8 dev_ = nullptr;
};

TEST_F(DeviceUtil, ColorKeyPerFormat) {
    // The key is given as 32-bit ARGB and is matched in the texture's own format: opaque red
    // 0xFFFF0000 becomes 0xFF00 with four bits per channel and 0xFC00 with one alpha bit. A format
    // without alpha is refused and its texels stay as they were.
    struct Case {
        D3DFORMAT format;
        std::vector<uint32_t> in;
        DWORD key;
        HRESULT result;
        std::vector<uint32_t> out;
    } cases[] = {
        // Only opaque texels match the 16-bit keys (the key carries a set alpha).
        {D3DFMT_A4R4G4B4, {0xFF00, 0x0F00, 0xF0F0, 0xFF00}, 0xFFFF0000, S_OK, {0, 0x0F00, 0xF0F0, 0}},
        {D3DFMT_A1R5G5B5, {0xFC00, 0x7C00, 0x83E0, 0xFC00}, 0xFFFF0000, S_OK, {0, 0x7C00, 0x83E0, 0}},
        // 32-bit: the alpha byte must match too.
        {D3DFMT_A8R8G8B8, {0xFF00FF00, 0x8000FF00, 0xFF00FF00, 1}, 0xFF00FF00, S_OK, {0, 0x8000FF00, 0, 1}},
        {D3DFMT_R5G6B5, {0xF800, 0xF800, 0, 0}, 0xFFFF0000, E_FAIL, {0xF800, 0xF800, 0, 0}},
    };
    for (const Case& c : cases) {
        LPDIRECT3DTEXTURE8 t = Make(c.format, c.in);
        EXPECT_EQ(hrSetTextureColorKey(t, c.key), c.result) << c.format;
        EXPECT_EQ(Read(t, c.format), c.out) << c.format;
        t->Release();
    }
}

TEST_F(DeviceUtil, TextureFromMediaShaderAndCursor) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    {
        // 1 x 1 TGA, 32 bits, uncompressed.
        const uint8_t tga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 0x30, 0x20, 0x10, 0xFF};
        // The stream is a temporary, so the file is closed at the end of the statement and
        // complete before it is loaded.
        std::ofstream("one.tga", std::ios::binary).write(reinterpret_cast<const char*>(tga), sizeof(tga));
        std::ofstream("shader.vsh") << "vs.1.1\nm4x4 oPos, v0, c0\nmov oD0, v5\n";
    }
    LPDIRECT3DTEXTURE8 t = nullptr;
    ASSERT_EQ(hrCreateTextureFromMedia(dev_, "one.tga", &t, D3DFMT_UNKNOWN), S_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 1u);
    EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
    t->Release();
    EXPECT_TRUE(FAILED(hrCreateTextureFromMedia(dev_, "missing.png", &t, D3DFMT_UNKNOWN)));
    EXPECT_EQ(hrCreateTextureFromMedia(dev_, std::string(400, 'a').c_str(), &t, D3DFMT_UNKNOWN), E_FAIL);
    // The handle starts at 7 to show that a failed call sets it to 0.
    DWORD handle = 7;
    // The shader file exists, so its error has to differ from the one for a missing file below.
    EXPECT_EQ(hrCreateVertexShaderFromFile(dev_, "shader.vsh", nullptr, &handle), D3DERR_INVALIDCALL);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(hrCreateVertexShaderFromFile(dev_, "none.vsh", nullptr, &handle), D3DERR_NOTFOUND);
    EXPECT_EQ(hrSetHardwareCursor(dev_, &plat::ArrowCursorImage(), TRUE), S_OK);
    // The count also covers the texture released above and the failed loads, which must leave
    // nothing behind.
    EXPECT_EQ(dev_->LiveResources(), 0u);  // the cursor surface was released
}

}  // namespace
