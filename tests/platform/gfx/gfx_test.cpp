// The device layer on real OpenGL (Mesa under Xvfb): pixels read back from the back buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "platform/gfx/Device.h"
#include "platform/gfx/GlHeaders.h"
#include "support/TempDir.h"

using namespace plat;

namespace {

// Vertices already in screen space: x and y are pixels of the target, and the transforms and
// lighting are passed over. The members stand in the order the format code below demands (position
// with rhw, diffuse colour, one texture coordinate pair), so a member can be neither moved nor
// added without changing that code too.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// 16 bytes of position, 4 of colour and 8 of texture coordinates. The draws pass sizeof as the
// stride, so padding would put every vertex after the first in the wrong place.
static_assert(sizeof(ScreenVertex) == 28);

// Carries a normal but no colour, so a lit draw takes its diffuse colour from the material. 12 +
// 12 + 8 = 32 bytes.
struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
static_assert(sizeof(LitVertex) == 32);

// A colour but no normal: a light has nothing to work with here, which is why the tests that want
// the plain vertex colour switch lighting off first.
struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};
constexpr DWORD kColorFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// A 24-bit BMP of w x h pixels (0xRRGGBB, top row first), stored bottom-up as BMPs are.
void WriteBmp(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb) {
    // BMP rows are padded to a multiple of four bytes. A row of 2 pixels has 6 bytes and takes (6
    // + 3) / 4 * 4 = 8; a row of 4 pixels has 12 and needs no padding.
    int rowBytes = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bmp = {'B', 'M'};
    // Writes the value lowest byte first whatever the host's byte order, as the format wants it.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        bmp.push_back(static_cast<uint8_t>(v));
        bmp.push_back(static_cast<uint8_t>(v >> 8));
    };
    // The 14-byte file header after its two letters, then the 40-byte info header, so the pixels
    // start at 54; a 2 x 1 image makes a file of 54 + 8 = 62 bytes. The comma operator runs its
    // operands from left to right, which keeps the fields in order. A positive height tells the
    // reader that the rows are stored bottom-up.
    u32(54 + rowBytes * h), u32(0), u32(54), u32(40), u32(w), u32(h), u16(1), u16(24), u32(0);
    u32(rowBytes * h), u32(0), u32(0), u32(0), u32(0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb[static_cast<size_t>(y) * w + x];
            // Within a pixel the file holds blue, green, red: the low byte of 0xRRGGBB goes first.
            bmp.push_back(static_cast<uint8_t>(c)), bmp.push_back(static_cast<uint8_t>(c >> 8));
            bmp.push_back(static_cast<uint8_t>(c >> 16));
        }
        for (int p = w * 3; p < rowBytes; ++p) bmp.push_back(0);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), bmp.size());
}

// Gives each test a 64 x 64 window and a device without a depth buffer, in sys_, win_ and dev_. A
// test that needs another kind of device releases dev_, sets it to null and calls Create again.
// Textures and buffers belong to the test that made them, and TearDown fails the test if one is
// still alive when the device goes.
class GfxTest : public ::testing::Test {
protected:
    // A skip in here leaves only this function. The test body is then not run but TearDown still
    // is, so any of the three pointers may be null there, and a derived SetUp that calls this one
    // has to look at dev_ before it goes on.
    void SetUp() override {
        std::string err;
        sys_ = CreateGfxSystem(&err);
        if (!sys_) GTEST_SKIP() << "no OpenGL display: " << err;
        WindowDesc d;
        d.title = "gfx test";
        d.clientWidth = 64;
        d.clientHeight = 64;
        win_ = Window::Create(d, &err);
        ASSERT_NE(win_, nullptr) << err;
        Create(false, D3DFMT_X8R8G8B8);
    }
    // Overwrites dev_ without releasing what it held, so the caller lets the old device go first.
    // With samples left at 0 the back buffer has no multisampling; depth decides whether the
    // device gets a 16-bit depth buffer of its own.
    void Create(bool depth, D3DFORMAT fmt, UINT samples = 0) {
        PresentParameters pp;
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = fmt;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = win_;
        pp.EnableAutoDepthStencil = depth;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(samples);
        ASSERT_EQ(sys_->CreateDevice(0, D3DDEVTYPE_HAL, win_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_), D3D_OK);
    }
    // Takes things down in the reverse order of their making: the device draws into the window,
    // and both came from the system. The device's Release returns the number of resources still
    // alive, so 0 proves that the test gave back everything it created.
    void TearDown() override {
        if (dev_) {
            EXPECT_EQ(dev_->Release(), 0u);
        }
        if (win_) win_->Destroy();
        if (sys_) sys_->Release();
    }
    // Copies the whole back buffer for a single pixel, so it sees every draw made so far,
    // presented or not. (0, 0) is the top left and the result is 0xAARRGGBB. The row length comes
    // from the read itself and not from the constant 64, so it also fits a device of another size;
    // x and y must lie inside it.
    uint32_t Pixel(int x, int y) {
        std::vector<uint32_t> px;
        UINT w, h;
        EXPECT_TRUE(dev_->ReadBackBuffer(&px, &w, &h));
        return px[static_cast<size_t>(y) * w + x];
    }
    static int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
    // Compares red, green and blue one by one and leaves alpha out, so a wanted colour's top byte
    // has no effect. With a tolerance of 3 a wanted 0x7F in green accepts 0x7C to 0x82.
    // Neighbouring channels can't hide an error, as they could if the colours were compared as
    // whole numbers.
    static void ExpectNear(uint32_t got, uint32_t want, int tol, const char* what = "") {
        for (int s : {16, 8, 0}) {
            EXPECT_NEAR(Channel(got, s), Channel(want, s), tol)
                << what << " got " << std::hex << got << " want " << want;
        }
    }
    // Makes a texture with a single level in the managed pool, every texel the given colour
    // converted to the format. The caller owns it and must release it before TearDown counts what
    // is left.
    Texture* SolidTexture(D3DFORMAT fmt, uint32_t argb, UINT size = 4) {
        Texture* t = nullptr;
        EXPECT_EQ(dev_->CreateTexture(size, size, 1, 0, fmt, D3DPOOL_MANAGED, &t), D3D_OK);
        LockedRect lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // Rows are found by the pitch the lock returned, which may be more than size *
        // FormatBytes. In a 4-byte format the texel x = 2, y = 1 is at Pitch + 8.
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x)
                PackTexel(fmt, argb, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * FormatBytes(fmt));
        t->UnlockRect(0);
        return t;
    }
    // A full-screen quad of screen vertices.
    void DrawScreenQuad(D3DCOLOR color, float x0 = 0, float y0 = 0, float x1 = 64, float y1 = 64, float z = 0.5f) {
        // Strip order: top left, top right, bottom left, bottom right. The first triangle is
        // clockwise on screen, so the quad survives the default culling of counter-clockwise
        // faces. The texture runs once across the quad, from 0 to 1 both ways, and an rhw of 1
        // means no perspective.
        ScreenVertex v[4] = {{x0, y0, z, 1, color, 0, 0},
                             {x1, y0, z, 1, color, 1, 0},
                             {x0, y1, z, 1, color, 0, 1},
                             {x1, y1, z, 1, color, 1, 1}};
        // A vertex format code in place of a shader handle selects the fixed-function pipeline for
        // vertices of that layout.
        dev_->SetVertexShader(kScreenFvf);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }

    // All three stay null until SetUp reaches them, and TearDown tests each one before using it.
    GfxSystem* sys_ = nullptr;
    Window* win_ = nullptr;
    GfxDevice* dev_ = nullptr;
};

TEST_F(GfxTest, ClearAndPresentAndStateCopy) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
    // The 24-bit format has no alpha channel, and the read gives 0xFF for it; exact comparisons
    // elsewhere in these tests count on that.
    EXPECT_EQ(Pixel(10, 10), 0xFF336699u);
    // A clear is limited to the viewport.
    Viewport vp{0, 0, 32, 64, 0, 1};
    // The viewport is now the left half, x from 0 to 31: the next clear has to reach the pixel at
    // x = 5 and leave the one at x = 50 in the first colour.
    ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(Pixel(50, 5), 0xFF336699u);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The back buffer keeps its contents after a present (the last frame behind menus).
    EXPECT_EQ(Pixel(50, 5), 0xFF336699u);

    DWORD v = 0;
    // Render states are DWORDs. A float state is passed as its bit pattern and not converted to an
    // integer, which would turn 12.5 into 12; the read back has to return the same bits.
    dev_->SetRenderState(D3DRS_FOGSTART, FloatBits(12.5f));
    dev_->GetRenderState(D3DRS_FOGSTART, &v);
    EXPECT_EQ(BitsFloat(v), 12.5f);
    // The defaults of a new device, which other tests here build on without setting them:
    // counter-clockwise faces culled, stage 0 multiplying its two arguments, and the stages after
    // it switched off.
    dev_->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_CCW);
    dev_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, D3DTOP_MODULATE);
    dev_->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, D3DTOP_DISABLE);
}

// Draws one triangle in both windings under each of the three cull modes. The mode names the
// winding that is thrown away, so D3DCULL_CCW keeps the clockwise triangle.
TEST_F(GfxTest, CullingClockwiseAgainstCounterClockwise) {
    struct Case {
        DWORD cull;
        bool clockwise;
        bool drawn;
    } cases[] = {{D3DCULL_CCW, true, true}, {D3DCULL_CCW, false, false}, {D3DCULL_CW, true, false},
                 {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true},  {D3DCULL_NONE, false, true}};
    // With lighting on, these vertices would be lit without a normal and lose their white.
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    Matrix proj;
    // The view volume is 2 x 2 units and 0 to 1 deep, and world and view are left alone: x and y
    // from -1 to 1 cover the target exactly, whatever its size in pixels.
    MatrixOrthoLH(&proj, 2, 2, 0, 1);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    for (const Case& c : cases) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        dev_->SetRenderState(D3DRS_CULLMODE, c.cull);
        // Clockwise as seen on screen: top-left, top-right, bottom-left (y up in world space).
        ColorVertex cw[3] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}};
        // Swapping the last two corners turns the winding round and covers the same pixels, so the
        // culling alone decides whether pixel (4, 4) turns white.
        ColorVertex ccw[3] = {cw[0], cw[2], cw[1]};
        dev_->SetVertexShader(kColorFvf);
        dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c.clockwise ? cw : ccw, sizeof(ColorVertex));
        EXPECT_EQ(Pixel(4, 4) == 0xFFFFFFFFu, c.drawn) << "cull " << c.cull << " clockwise " << c.clockwise;
        EXPECT_EQ(Pixel(60, 60), 0xFF000000u);  // the other half of the square is never covered
    }
}

TEST_F(GfxTest, DepthRangeZeroToOne) {
    // The device from SetUp has no depth buffer, so it is replaced by one that has. The pointer is
    // cleared in between, so that TearDown doesn't release the old device a second time if Create
    // fails.
    dev_->Release();
    dev_ = nullptr;
    Create(true, D3DFMT_X8R8G8B8);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    Matrix view, proj;
    Vec3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    MatrixLookAtLH(&view, &eye, &at, &up);
    // With a 90-degree view the visible half width at depth z is z itself. That is why quad puts
    // its corners at -z and z: at any depth it just fills the target, and the centre pixel only
    // tells which quad won.
    MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 1.0f, 100.0f);
    dev_->SetTransform(D3DTS_VIEW, &view);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    auto quad = [&](float z, D3DCOLOR c) {
        ColorVertex v[4] = {{-z, z, z, c}, {z, z, z, c}, {-z, -z, z, c}, {z, -z, z, c}};
        dev_->SetVertexShader(kColorFvf);
        dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
    };
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // With near 1 and far 100 the depth is 100 / 99 * (1 - 1 / z): about 0.990 for z = 50, 0.505
    // for 2 and 0.960 for 20. The order far, near, between shows both that a nearer quad replaces
    // and that a farther one is refused.
    quad(50.0f, 0xFF00FF00);  // far
    quad(2.0f, 0xFFFF0000);   // near, drawn after: in front
    quad(20.0f, 0xFF0000FF);  // between, hidden behind the near one
    EXPECT_EQ(Pixel(32, 32), 0xFFFF0000u);
    // Close to the near plane (depth near 0) and the far plane (depth near 1) still draw.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // About 0.9999, just inside the cleared depth of 1. The next quad, at z = 1.01, has a depth of
    // about 0.01. With a depth range of -1 to 1 handed to GL unchanged, quads near the limits
    // would be clipped or lose their order.
    quad(99.0f, 0xFF00FF00);
    EXPECT_EQ(Pixel(32, 32), 0xFF00FF00u);
    quad(1.01f, 0xFFFF00FF);
    EXPECT_EQ(Pixel(32, 32), 0xFFFF00FFu);
    // A clear to depth 0 hides everything behind it.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.0f, 0);
    // Its depth of 0.01 isn't nearer than the cleared 0, so the clear colour must stay.
    quad(1.01f, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(32, 32), 0xFF000000u);
}

// Follows one pixel through texture, material, light and fog, then through the case of a vertex
// without a normal. The depth buffer is there to draw with it attached; a single triangle never
// hides itself.
TEST_F(GfxTest, LitTexturedFoggedTriangle) {
    dev_->Release();
    dev_ = nullptr;
    Create(true, D3DFMT_X8R8G8B8);
    Texture* tex = SolidTexture(D3DFMT_X8R8G8B8, 0xFF80FF40);
    dev_->SetTexture(0, tex);
    // The stage multiplies the texture by the lit vertex colour. The arguments are written out so
    // that the result doesn't hang on their defaults.
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    Material m;
    // Ambient gets the same colour as diffuse. It counts for nothing while the ambient light is 0
    // and becomes the whole result in the last part of the test.
    m.Diffuse = m.Ambient = {1, 0.5f, 1, 1};
    dev_->SetMaterial(&m);
    Light l;
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = Vec3Normalized({0, 0, 1});  // shines along +z, onto a face looking at -z
    dev_->SetLight(0, &l);
    dev_->LightEnable(0, TRUE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0);
    Matrix view, proj;
    // The eye is 5 units in front of the face and the view is 90 degrees wide, so the target shows
    // x and y from -5 to 5. The triangle covers the upper left half, where pixel (8, 8) lies.
    Vec3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    MatrixLookAtLH(&view, &eye, &at, &up);
    MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 1.0f, 100.0f);
    dev_->SetTransform(D3DTS_VIEW, &view);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The normals look at -z, straight against the light, so N.L is 1 at every corner and the
    // colour is the same over the whole face.
    LitVertex v[3] = {{-5, 5, 0, 0, 0, -1, 0, 0}, {5, 5, 0, 0, 0, -1, 1, 0}, {-5, -5, 0, 0, 0, -1, 0, 1}};
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev_->SetVertexShader(kLitFvf);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex));
    // texture (0x80, 0xFF, 0x40) x material diffuse (1, 0.5, 1) x N.L = 1
    ExpectNear(Pixel(8, 8), 0xFF807F40, 3, "lit");

    // Linear vertex fog from 4 to 6 at eye distance 5: half fog colour.
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // The fog colour's alpha byte is 0 here: only its red, green and blue take part in the mix.
    dev_->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev_->SetRenderState(D3DRS_FOGSTART, FloatBits(4.0f));
    dev_->SetRenderState(D3DRS_FOGEND, FloatBits(6.0f));
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex));
    // The fog factor is (6 - 5) / (6 - 4) = 0.5, halfway from 0x807F40 to white: (0x80 + 0xFF) / 2
    // = 0xBF for red, 0xBF for green as well and (0x40 + 0xFF) / 2 = 0x9F for blue. The face is
    // parallel to the view plane, so every vertex has the same depth.
    ExpectNear(Pixel(8, 8), 0xFFBFBF9F, 8, "fogged");

    // Without a normal the light contributes nothing: only the ambient light remains.
    struct PosTex {
        // The same three corners as before without the normal; the texture coordinates move up to
        // follow the position, as the format code at the draw says.
        float x, y, z, u, v;
    } pv[3] = {{-5, 5, 0, 0, 0}, {5, 5, 0, 1, 0}, {-5, -5, 0, 0, 1}};
    dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev_->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1);
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, pv, sizeof(PosTex));
    // Ambient light of 0x40 is about a quarter. Red: 0.25 * 1 * 0x80 = 0x20; green: 0.25 * 0.5 *
    // 0xFF = 0x20; blue: 0.25 * 1 * 0x40 = 0x10. Light 0 is still on, so any diffuse share would
    // show as a brighter pixel.
    ExpectNear(Pixel(8, 8), 0xFF202010, 3, "ambient only");
    // The texture is taken off the stage before it is released, so the device isn't left with a
    // texture that is gone.
    dev_->SetTexture(0, nullptr);
    tex->Release();
}

// A black unlit grid across a 90-degree view at depth 5, fine enough that per-vertex fog is exact
// to a pixel or two; white linear fog from 5.5 to 9.
class FogTest : public GfxTest {
protected:
    void SetUp() override {
        GfxTest::SetUp();
        // A skip in the base SetUp returns to this point, not out of the test, and leaves no
        // device to set states on.
        if (!dev_) return;
        dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        Matrix view, proj;
        MatrixIdentity(&view);
        MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 1.0f, 100.0f);
        dev_->SetTransform(D3DTS_VIEW, &view);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        // 16 x 16 cells over 10 units make each 0.625 units wide, which is 4 pixels on the
        // 64-pixel target. At two triangles of three vertices a cell the grid comes to 1536
        // vertices.
        const int n = 16;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                float x0 = -5 + 10.0f * i / n, x1 = -5 + 10.0f * (i + 1) / n;
                float y0 = -5 + 10.0f * j / n, y1 = -5 + 10.0f * (j + 1) / n;
                ColorVertex a{x0, y0, 5, 0xFF000000}, b{x1, y0, 5, 0xFF000000}, c{x0, y1, 5, 0xFF000000},
                    d{x1, y1, 5, 0xFF000000};
                grid_.insert(grid_.end(), {a, c, b, b, c, d});
            }
    }
    // Describes the fog but doesn't switch it on: the caller sets D3DRS_FOGENABLE, before or
    // after, as the order is what some tests are about. The grid's depth of 5 lies in front of the
    // start at 5.5, so fog by depth leaves it black; with range set, the distance counts, and the
    // corners are farther away than 5.5.
    void SetFog(bool range) {
        dev_->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
        dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        dev_->SetRenderState(D3DRS_FOGSTART, FloatBits(5.5f));
        dev_->SetRenderState(D3DRS_FOGEND, FloatBits(9.0f));
        dev_->SetRenderState(D3DRS_RANGEFOGENABLE, range);
    }
    // A clear marks every state for GL again, so the draws that must show a lost state do without.
    void DrawGrid(bool clear = true) {
        // Blue is neither the grid's black nor the fog's white nor a mix of the two, so a grid
        // that fails to draw can't pass for a fogged or unfogged one.
        if (clear) dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        dev_->SetVertexShader(kColorFvf);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(grid_.size() / 3), grid_.data(),
                                        sizeof(ColorVertex)),
                  D3D_OK);
    }
    // The triangles SetUp builds and every DrawGrid sends again; they don't change during a test.
    std::vector<ColorVertex> grid_;
};

TEST_F(FogTest, StatesSetWhileFogIsOffReachTheNextFoggedDraw) {
    // The fog is described while it is off, and draws (one in screen space) come between.
    DrawGrid();
    // The fog values arrive while fog is off, when there is no need to send them to GL. They
    // mustn't be forgotten: the draw after D3DRS_FOGENABLE needs them.
    SetFog(false);
    DrawGrid(false);
    // Covers only the 4 x 4 pixels in the top left corner and leaves the middle to the grid. Its
    // job is to put a draw without transforms between the state changes and the next fogged draw.
    DrawScreenQuad(0xFF00FF00, 0, 0, 4, 4);
    EXPECT_EQ(Pixel(32, 32), 0xFF000000u);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    DrawGrid(false);
    // Depth 5 everywhere: unfogged in the middle and at the corners alike.
    ExpectNear(Pixel(32, 32), 0xFF000000, 2, "middle");
    // This pixel was green from the small quad, so black also shows that the grid was drawn over
    // it.
    ExpectNear(Pixel(1, 1), 0xFF000000, 2, "corner");
    // A change made during a screen-space draw with fog on is seen too.
    dev_->SetRenderState(D3DRS_FOGSTART, FloatBits(3.0f));
    // Start and end are changed with fog on, but the next draw is in screen space; the grid after
    // it must still get the new values.
    dev_->SetRenderState(D3DRS_FOGEND, FloatBits(7.0f));
    DrawScreenQuad(0xFF00FF00, 0, 0, 4, 4);
    DrawGrid(false);
    ExpectNear(Pixel(32, 32), 0xFF808080, 3, "half fog");  // (7 - 5) / (7 - 3)
    // Another mode chosen while fog is off: exponential, exp(-0.2 x 5) of the colour left.
    dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // The factor is exp(-1) = 0.368. The black grid keeps that share and white supplies the other
    // 0.632, which is 161 of 255 or 0xA1. Linear fog with the old start and end would give 0x80,
    // so a lost mode change shows.
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
    dev_->SetRenderState(D3DRS_FOGDENSITY, FloatBits(0.2f));
    DrawScreenQuad(0xFF00FF00, 0, 0, 4, 4);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    DrawGrid(false);
    ExpectNear(Pixel(32, 32), 0xFFA1A1A1, 3, "exponential fog");
}

TEST_F(FogTest, RangeFogFollowsTheDistanceFromTheEye) {
    if (!dev_->HasRadialFog()) GTEST_SKIP() << "this GL has no radial fog distance";
    // The fog is set up with range on before it is enabled. At depth 5 the plain depth would leave
    // the grid black everywhere, so any white in the corner comes from the distance.
    SetFog(true);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    DrawGrid();
    ExpectNear(Pixel(32, 32), 0xFF000000, 2, "middle, distance 5");
    // The corner pixel looks at about (-4.8, 4.8, 5): distance 8.5, fog factor 0.15.
    ExpectNear(Pixel(1, 1), 0xFFD9D9D9, 8, "corner, distance 8.5");
    // Range fog off again: the depth, 5, everywhere.
    dev_->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    // Only the range flag has changed and there is no clear, so the flag itself has to reach GL
    // for the corner to turn black.
    DrawGrid(false);
    ExpectNear(Pixel(1, 1), 0xFF000000, 2, "corner without range fog");
    dev_->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    // Table fog ignores the range flag (it uses the depth).
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    // The vertex fog mode and the range flag are both still set; the table mode has to win over
    // them for the corner to stay at depth 5 and black.
    DrawGrid();
    ExpectNear(Pixel(1, 1), 0xFF000000, 2, "table fog");
}

TEST_F(GfxTest, LightsStayInWorldSpaceUnderATurnedView) {
    // A face in the plane x = 0 looking towards -x, lit by a light shining along +x: fully lit from
    // wherever it is seen, as long as the light is given to GL under the view of the moment.
    Material m;
    m.Diffuse = {1, 1, 1, 1};
    dev_->SetMaterial(&m);
    dev_->SetRenderState(D3DRS_AMBIENT, 0);
    Light l;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = {1, 0, 0};
    // The light is set once and not touched again while the view changes below. GL turns a light's
    // direction by the modelview matrix of the moment it is given, so the device has to send it
    // again for each new view.
    dev_->SetLight(0, &l);
    dev_->LightEnable(0, TRUE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Matrix proj;
    MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 0.5f, 100.0f);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    // Position and normal only, with no texture bound: the stage's multiplication then passes the
    // lit colour on unchanged.
    struct N {
        float x, y, z, nx, ny, nz;
    } face[4] = {{0, 5, -5, -1, 0, 0}, {0, 5, 5, -1, 0, 0}, {0, -5, -5, -1, 0, 0}, {0, -5, 5, -1, 0, 0}};
    Vec3 at(0, 0, 0), up(0, 1, 0);
    // All three eyes are on the -x side, where the face can be seen, and look at the origin, which
    // puts the face in the middle pixel. The first looks along the light; the others are turned,
    // the last one from above as well.
    Vec3 eyes[] = {{-5, 0, 0}, {-3.5f, 0, -3.5f}, {-3, 2, 3}};
    for (const Vec3& eye : eyes) {
        Matrix view;
        MatrixLookAtLH(&view, &eye, &at, &up);
        dev_->SetTransform(D3DTS_VIEW, &view);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        dev_->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, face, sizeof(N)), D3D_OK);
        // N.L is 1 from each eye. A light left in the first view's space would meet the turned
        // normal at an angle: at the second eye, 45 degrees off, the pixel would be about 0xB5
        // instead of 0xFF.
        ExpectNear(Pixel(32, 32), 0xFFFFFFFF, 2, "seen from a turned view");
    }
}

// The states the effect passes leave at the device's defaults, seen on their own vertex format
// (position, normal, diffuse, one texture coordinate) with lighting on.
TEST_F(GfxTest, LitDefaultsTheEffectsRelyOn) {
    struct QuadVertex {
        float x, y, z, nx, ny, nz;
        D3DCOLOR color;
        float u, v;
    };
    // 12 + 12 + 4 + 8 bytes, in the order a format code implies: position, normal, diffuse,
    // texture coordinates.
    static_assert(sizeof(QuadVertex) == 36);
    Texture* white = SolidTexture(D3DFMT_A8R8G8B8, 0xFFFFFFFF);
    dev_->SetTexture(0, white);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Matrix proj;
    MatrixOrthoLH(&proj, 2, 2, 0, 1);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    Light l;
    // The light has a specular colour too, so that a highlight would be seen if the device
    // computed one by default.
    l.Diffuse = l.Specular = {1, 1, 1, 0};
    l.Direction = {0, 0, 1};  // onto the face, which looks at -z
    dev_->SetLight(0, &l);
    auto draw = [&](D3DCOLOR vertexColor) {
        QuadVertex q[4] = {{-1, 1, 0.5f, 0, 0, -1, vertexColor, 0, 0},
                           {1, 1, 0.5f, 0, 0, -1, vertexColor, 1, 0},
                           {-1, -1, 0.5f, 0, 0, -1, vertexColor, 0, 1},
                           {1, -1, 0.5f, 0, 0, -1, vertexColor, 1, 1}};
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        dev_->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(QuadVertex)), D3D_OK);
    };

    // A burn mark: light 0 off, white ambient light, every material colour the fade (0.3), specular
    // given but switched off by default: emissive + ambient = 0.6.
    Material fade;
    // 0.3 from emissive plus 0.3 times the white ambient light is 0.6, and 0.6 * 255 = 153 = 0x99.
    // The vertex colour is white, so it would spoil the result if it were taken for the ambient or
    // emissive part.
    fade.Diffuse = fade.Ambient = fade.Specular = fade.Emissive = {0.3f, 0.3f, 0.3f, 0.3f};
    dev_->SetMaterial(&fade);
    dev_->LightEnable(0, FALSE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
    draw(0xFFFFFFFF);
    ExpectNear(Pixel(32, 32), 0xFF999999, 2, "burn mark");

    // Lit by light 0: the diffuse colour comes from the vertex, the ambient from the material, and
    // the specular stays off although material and light have one.
    Material red;
    // Red in the material against green in the vertices: the pixel tells which of the two the
    // diffuse term used. With a power of 0 any highlight would be at full strength and turn the
    // pixel white.
    red.Diffuse = {1, 0, 0, 1};
    red.Specular = {1, 1, 1, 1};
    red.Power = 0;
    dev_->SetMaterial(&red);
    dev_->LightEnable(0, TRUE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0);
    draw(0xFF00C000);
    ExpectNear(Pixel(32, 32), 0xFF00C000, 2, "vertex diffuse, no specular");

    // An explosion frame: vertex alpha 0, texture opaque; the stage's alpha is the texture's alone, so
    // the alpha test at 1 keeps it.
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // A fragment needs an alpha of at least 1 of 255 to pass, so an alpha of 0 would be dropped
    // and leave the black of the clear.
    dev_->SetRenderState(D3DRS_ALPHAREF, 1);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    // The same colour as in the draw before with an alpha of 0. If the stage multiplied the vertex
    // alpha in, nothing would be drawn.
    draw(0x0000C000);
    ExpectNear(Pixel(32, 32), 0xFF00C000, 2, "vertex alpha 0");
    dev_->SetTexture(0, nullptr);
    white->Release();
}

TEST_F(GfxTest, SelectTextureAlphaIgnoresVertexAlpha) {
    // Texture alpha 0x80, vertex alpha 0x40: "select texture alpha" blends with 0x80 alone.
    Texture* tex = SolidTexture(D3DFMT_A8R8G8B8, 0x80FFFFFF);
    dev_->SetTexture(0, tex);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // With these factors the white quad over black turns the alpha used into the grey that is
    // read: 0x80 gives 0x80 and 0x20 gives 0x20.
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawScreenQuad(0x40FFFFFF);
    ExpectNear(Pixel(32, 32), 0xFF808080, 2, "select");
    // Modulate multiplies them: 0x80 * 0x40 / 0xFF = 0x20.
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawScreenQuad(0x40FFFFFF);
    ExpectNear(Pixel(32, 32), 0xFF202020, 2, "modulate");
    dev_->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(GfxTest, StagesWithoutATextureStillCombine) {
    Texture* grey = SolidTexture(D3DFMT_X8R8G8B8, 0xFF808080);
    // Sets the colour half of a stage only. The alpha half keeps whatever it had, which the later
    // part of the test uses to set the two halves apart.
    auto stage = [&](DWORD s, DWORD op, DWORD a1, DWORD a2) {
        dev_->SetTextureStageState(s, D3DTSS_COLOROP, op);
        dev_->SetTextureStageState(s, D3DTSS_COLORARG1, a1);
        dev_->SetTextureStageState(s, D3DTSS_COLORARG2, a2);
    };
    // One line for each combination: the texture of stage 0 or null, operation and two arguments
    // for stages 0 and 1, the vertex colour and the pixel that must come out.
    struct Case {
        const char* what;
        Texture* tex0;
        DWORD op0, a0, b0;
        DWORD op1, a1, b1;  // stage 1, never textured
        D3DCOLOR diffuse;
        uint32_t want;
    } cases[] = {
        // In this order each case also shows that the one before left nothing behind.
        {"second stage on the factor", grey, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_CURRENT,
         D3DTA_TFACTOR, 0xFFFFFFFF, 0xFFB3E6FF},
        {"texture read without one passes the colour", nullptr, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         D3DTOP_DISABLE, 0, 0, 0xFF204060, 0xFF204060},
        {"factor alone", nullptr, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_DISABLE, 0, 0, 0xFFFFFFFF,
         0xFF336699},
        {"factor times diffuse", nullptr, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_DISABLE, 0, 0,
         0xFF808080, 0xFF1A334D},
        {"diffuse alone", nullptr, D3DTOP_SELECTARG2, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_DISABLE, 0, 0, 0xFF204060,
         0xFF204060},
    };
    // The factor for the table. In the first case grey 0x808080 plus 0x336699 gives 0xB3, 0xE6
    // and, from 0x119, a blue held at 0xFF. The fourth case multiplies: 0x33 * 0x80 / 0xFF = 0x1A,
    // and likewise 0x33 and 0x4D.
    dev_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF336699);
    for (const Case& c : cases) {
        dev_->SetTexture(0, c.tex0);
        stage(0, c.op0, c.a0, c.b0);
        // Stage 1 is set in every case, also where it is off, so the addition of the first case
        // can't carry on into the next ones.
        stage(1, c.op1, c.a1, c.b1);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        DrawScreenQuad(c.diffuse);
        ExpectNear(Pixel(32, 32), c.want, 2, c.what);
    }
    // The alpha half on the factor while the colour half reads the missing texture.
    dev_->SetTexture(0, nullptr);
    stage(1, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT);
    stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    // The vertex alpha is 0xFF and the factor's is 0x40. White blended over black gives 0x40 if
    // the factor is used and 0xFF if the vertex is.
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    dev_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40FFFFFF);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawScreenQuad(0xFFFFFFFF);
    ExpectNear(Pixel(32, 32), 0xFF404040, 2, "alpha from the factor");
    // And the other way round: the colour from the factor, the alpha (reading the texture) passed on.
    stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE);
    // The alpha operation is still D3DTOP_SELECTARG1, and its argument is now the missing texture,
    // so the vertex alpha of 0x80 goes through. The vertex colour is black, which shows that the
    // white comes from the factor.
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawScreenQuad(0x80000000);
    ExpectNear(Pixel(32, 32), 0xFF808080, 2, "alpha of the vertex");
    grey->Release();
}

TEST_F(GfxTest, ColorKeyFromFileAndAlphaTest) {
    // A 2 x 1 BMP: opaque black and red. Key 0xFF000000 makes the black texel transparent.
    testsupport::TempDir dir;
    std::string path = dir.path() + "/key.bmp";
    WriteBmp(path, 2, 1, {0x000000, 0xFF0000});
    Texture* tex = nullptr;
    // D3DX_DEFAULT takes both sizes from the file, and a single level is asked for. The key
    // includes its alpha byte: pixels of a 24-bit file count as opaque, so black is compared as
    // 0xFF000000.
    ASSERT_EQ(CreateTextureFromFileEx(dev_, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, 0, 0, 0xFF000000, &tex),
              D3D_OK);
    LockedRect lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t texels[2];
    // Both texels are in the first row, 4 bytes each, so the pitch isn't needed. The keyed one has
    // lost its colour as well as its alpha: it is all zero.
    std::memcpy(texels, lr.pBits, 8);
    tex->UnlockRect(0);
    EXPECT_EQ(texels[0], 0x00000000u);
    EXPECT_EQ(texels[1], 0xFFFF0000u);
    dev_->SetTexture(0, tex);
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // The keyed texel's alpha of 0 is below 8 and is dropped, the red one's 0xFF passes. Blending
    // is off, so without the alpha test the left half would be black.
    dev_->SetRenderState(D3DRS_ALPHAREF, 8);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    DrawScreenQuad(0xFFFFFFFF);
    EXPECT_EQ(Pixel(8, 32), 0xFF0000FFu);   // keyed half: the clear colour shows
    EXPECT_EQ(Pixel(56, 32), 0xFFFF0000u);  // red half
    dev_->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(GfxTest, ADamagedTextureFileLoadsAsAMissingOne) {
    testsupport::TempDir dir;
    Texture* tex = nullptr;
    // What loading a file that isn't there returns is kept as the measure: a file that exists but
    // is damaged has to give the same code, so a caller needs to handle only one kind of failure.
    const HRESULT missing = CreateTextureFromFile(dev_, (dir.path() + "/none.png").c_str(), &tex);
    EXPECT_EQ(missing, D3DERR_NOTFOUND);
    EXPECT_EQ(CreateTextureFromFile(dev_, VOLTRIX_SOURCE_DIR "/tests/platform/image/chunk_past_end.png", &tex),
              missing);
    // Neither of the two failed calls may leave anything in the pointer; the test has nothing to
    // release.
    EXPECT_EQ(tex, nullptr);
}

TEST_F(GfxTest, TexturesFromFilesGetABoxFilteredMipChain) {
    // 4 x 4 in four 2 x 2 quarters: red, green / blue, white.
    testsupport::TempDir dir;
    std::string path = dir.path() + "/quarters.bmp";
    std::vector<uint32_t> rgb(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            rgb[y * 4 + x] = y < 2 ? (x < 2 ? 0xFF0000 : 0x00FF00) : (x < 2 ? 0x0000FF : 0xFFFFFF);
    WriteBmp(path, 4, 4, rgb);
    Texture* tex = nullptr;
    ASSERT_EQ(CreateTextureFromFile(dev_, path.c_str(), &tex), D3D_OK);
    // A load that names no level count builds the chain down to one texel: 4 x 4, 2 x 2, 1 x 1.
    ASSERT_EQ(tex->GetLevelCount(), 3u);
    // Copies one level out row by row by its pitch, so the levels can be compared as plain lists.
    // The lock is read-only, which leaves the texture's contents as they are.
    auto level = [&](UINT i) {
        SurfaceDesc d;
        EXPECT_EQ(tex->GetLevelDesc(i, &d), D3D_OK);
        LockedRect lr;
        EXPECT_EQ(tex->LockRect(i, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> texels;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                texels.push_back(reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]);
        tex->UnlockRect(i);
        return texels;
    };
    EXPECT_EQ(level(0)[0], 0xFFFF0000u);
    EXPECT_EQ(level(0)[15], 0xFFFFFFFFu);
    // Each 2 x 2 block of the top level has a single colour, so its average is that colour
    // exactly. A filter reaching beyond its own block would mix in the neighbours.
    EXPECT_EQ(level(1), (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));
    // Each channel is at 255 in two of the four texels: red in red and white, and so on. (255 +
    // 255) / 4 = 127.5, rounded up to 0x80.
    EXPECT_EQ(level(2), (std::vector<uint32_t>{0xFF808080u}));

    // Drawn four times smaller with a mip filter, the smallest level is what shows; without one,
    // a texel of the top level.
    dev_->SetTexture(0, tex);
    // The quad is one pixel wide with 4 texels across it, and log2(4) = 2 picks the third level,
    // the single grey texel.
    dev_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawScreenQuad(0xFFFFFFFF, 9.5f, 9.5f, 10.5f, 10.5f);
    ExpectNear(Pixel(10, 10), 0xFF808080, 1, "smallest level");
    dev_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawScreenQuad(0xFFFFFFFF, 9.5f, 9.5f, 10.5f, 10.5f);
    uint32_t top = Pixel(10, 10);
    // Which of the texels is hit depends on rounding, so any of the four colours will do; grey
    // would mean that a smaller level was still in use.
    EXPECT_TRUE(top == 0xFFFF0000u || top == 0xFF00FF00u || top == 0xFF0000FFu || top == 0xFFFFFFFFu)
        << std::hex << top;
    dev_->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(GfxTest, AdditiveBlendOnAlphaLessBackBuffer) {
    // Destination alpha reads as 1 on the back buffer: SRCCOLOR + DESTALPHA adds the source fully.
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The source is multiplied by itself: about 0.5 * 0.5 = 0.25, or 0x40.
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
    // The clear and the quad both carry an alpha of 0. If that zero were stored and used as
    // destination alpha, the 0x20 would vanish and the result be 0x40.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00202020, 1, 0);
    DrawScreenQuad(0x00808080);
    // src * src + dst * 1 = 0x40 + 0x20
    ExpectNear(Pixel(32, 32), 0xFF606060, 2, "srccolor+destalpha");
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Destination minus source: 0x80 - 0x20 = 0x60. Taken the other way round the difference would
    // be negative and held at black.
    dev_->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00808080, 1, 0);
    DrawScreenQuad(0x00202020);
    ExpectNear(Pixel(32, 32), 0xFF606060, 2, "revsubtract");
}

TEST_F(GfxTest, PointSpriteSizeFollowsViewportHeight) {
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    dev_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
    // With scaling on, the size is a fraction of the viewport height, times sqrt(1 / (A + B * d +
    // C * d * d)). A = 1 with B = C = 0 makes that root 1 at every distance.
    dev_->SetRenderState(D3DRS_POINTSIZE, FloatBits(0.25f));
    dev_->SetRenderState(D3DRS_POINTSIZE_MIN, FloatBits(0.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_A, FloatBits(1.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_B, FloatBits(0.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(0.0f));
    struct P {
        float x, y, z;
    } p = {0, 0, 0.5f};
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev_->SetVertexShader(D3DFVF_XYZ);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(P)), D3D_OK);
    // 0.25 x viewport height 64 = 16 pixels wide, centred.
    std::vector<uint32_t> px;
    UINT w, h;
    dev_->ReadBackBuffer(&px, &w, &h);
    int lit = 0;
    // Counts the pixels of the middle row that aren't the clear colour: the sprite's width. One
    // pixel of difference is allowed for how the edges are rounded.
    for (UINT x = 0; x < w; ++x) lit += px[32 * w + x] != 0xFF000000u;
    EXPECT_NEAR(lit, 16, 1);
    // With distance attenuation C = 1 at distance 2 (eye space): sqrt(1 / 4) halves it.
    dev_->SetRenderState(D3DRS_POINTSCALE_A, FloatBits(0.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(1.0f));
    p.z = 2.0f;
    Matrix proj;
    // The point is now at z = 2, beyond the depth range used so far, so the projection has to
    // reach farther. Being orthographic it doesn't shrink anything itself: the halving from 16 to
    // 8 comes from the attenuation alone.
    MatrixOrthoLH(&proj, 2, 2, 0, 10);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(P));
    dev_->ReadBackBuffer(&px, &w, &h);
    lit = 0;
    for (UINT x = 0; x < w; ++x) lit += px[32 * w + x] != 0xFF000000u;
    EXPECT_NEAR(lit, 8, 1);
}

// The point-sprite state is for points: triangles drawn while it is on (the effects leave it on)
// keep their own texture coordinates.
TEST_F(GfxTest, PointSpriteStateLeavesTrianglesTexturesAlone) {
    Texture* tex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    LockedRect lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    PackTexel(D3DFMT_A8R8G8B8, 0xFFFF0000, static_cast<uint8_t*>(lr.pBits));
    // The second texel is 4 bytes on in the same row: red on the left, green on the right.
    PackTexel(D3DFMT_A8R8G8B8, 0xFF00FF00, static_cast<uint8_t*>(lr.pBits) + 4);
    tex->UnlockRect(0);
    dev_->SetTexture(0, tex);
    // The pass with sprites off is the reference. If GL's replacing of coordinates for points
    // spilled over to triangles, the second pass would lose the split between red at x = 16 and
    // green at x = 48.
    for (BOOL sprites : {FALSE, TRUE}) {
        dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, sprites);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        DrawScreenQuad(0xFFFFFFFF);
        ExpectNear(Pixel(16, 32), 0xFFFF0000, 2, sprites ? "left, sprites on" : "left");
        ExpectNear(Pixel(48, 32), 0xFF00FF00, 2, sprites ? "right, sprites on" : "right");
    }
    dev_->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(GfxTest, PointSpritesScaleWithTheDistanceFromTheEye) {
    // Size = viewport height x 1 x sqrt(1 / d^2) = 64 / d, under a 90-degree view from the origin.
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    dev_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
    dev_->SetRenderState(D3DRS_POINTSIZE, FloatBits(1.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_A, FloatBits(0.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_B, FloatBits(0.0f));
    dev_->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(1.0f));
    Matrix proj;
    MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 0.1f, 100.0f);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    struct P {
        float x, y, z;
    };
    // Counts lit pixels down one column, the sprite's height. The column is a parameter because a
    // point off the axis isn't in the middle of the target.
    auto column = [&](int x) {
        std::vector<uint32_t> px;
        UINT w, h;
        dev_->ReadBackBuffer(&px, &w, &h);
        int lit = 0;
        for (UINT y = 0; y < h; ++y) lit += px[y * w + x] != 0xFF000000u;
        return lit;
    };
    auto draw = [&](P p) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        dev_->SetVertexShader(D3DFVF_XYZ);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(P)), D3D_OK);
    };
    draw({0, 0, 4});
    EXPECT_NEAR(column(32), 16, 1) << "on the axis: distance 4";
    // Off the axis the depth is still 4 but the distance 5 (the depth would give 16 again).
    draw({3, 0, 4});
    // The point lands at 32 + 32 * 3 / 4 = 56. Its distance is sqrt(9 + 16) = 5 and its size 64 /
    // 5 = 12.8 pixels.
    EXPECT_NEAR(column(56), 13, 1) << "off the axis: distance 5";
    // The texture spreads over the whole sprite: red on its left, green on its right.
    Texture* halves = nullptr;
    ASSERT_EQ(dev_->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &halves), D3D_OK);
    LockedRect lr;
    ASSERT_EQ(halves->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const uint32_t redGreen[2] = {0xFFFF0000, 0xFF00FF00};
    std::memcpy(lr.pBits, redGreen, 8);
    halves->UnlockRect(0);
    dev_->SetTexture(0, halves);
    draw({0, 0, 4});
    // The sprite is 16 pixels wide around x = 32, so it runs from 24 to 40. 27 lies in its left
    // half and 37 in its right, both clear of the seam and the edges.
    EXPECT_EQ(Pixel(27, 32), 0xFFFF0000u);
    EXPECT_EQ(Pixel(37, 32), 0xFF00FF00u);
    dev_->SetTexture(0, nullptr);
    halves->Release();

    // Lit sprites without a normal take the emissive and ambient terms only, as unscaled points do.
    Material m;
    // White ambient light times this colour is 0x80, 0x40, 0xFF. Diffuse and light 0 are both at
    // full white, so a normal made up for the sprites would show as a brighter colour. The texture
    // is off by now.
    m.Ambient = {0.5f, 0.25f, 1, 1};
    m.Diffuse = {1, 1, 1, 1};
    dev_->SetMaterial(&m);
    Light l;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = {0, 0, 1};
    dev_->SetLight(0, &l);
    dev_->LightEnable(0, TRUE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
    dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
    draw({0, 0, 4});
    ExpectNear(Pixel(32, 32), 0xFF8040FF, 2, "lit scaled sprite");
    dev_->SetRenderState(D3DRS_POINTSCALEENABLE, FALSE);
    // With scaling off the size is in pixels and no longer a share of the viewport height, hence 8
    // where 1 stood before.
    dev_->SetRenderState(D3DRS_POINTSIZE, FloatBits(8.0f));
    draw({0, 0, 4});
    ExpectNear(Pixel(32, 32), 0xFF8040FF, 2, "lit unscaled point");

    // Range fog reaches the sprites by their distance: 5 is half way from 4.5 to 5.5.
    if (!dev_->HasRadialFog()) return;
    dev_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
    dev_->SetRenderState(D3DRS_POINTSIZE, FloatBits(1.0f));
    // Without ambient light the lit sprite is black, so the pixel shows the fog's share directly.
    // By depth 4, in front of the start, there would be none; by distance 5 the factor is (5.5 -
    // 5) / 1 = 0.5.
    dev_->SetRenderState(D3DRS_AMBIENT, 0);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev_->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev_->SetRenderState(D3DRS_FOGSTART, FloatBits(4.5f));
    dev_->SetRenderState(D3DRS_FOGEND, FloatBits(5.5f));
    dev_->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    draw({3, 0, 4});
    ExpectNear(Pixel(56, 32), 0xFF808080, 6, "fogged sprite");
}

TEST_F(GfxTest, StateBlocksRecordCaptureApply) {
    DWORD token = 0, v = 0;
    // From here until the block is ended, state calls go into the block. The token it returns is
    // the handle for the calls that follow and lasts until the block is deleted.
    ASSERT_EQ(dev_->BeginStateBlock(), D3D_OK);
    dev_->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    ASSERT_EQ(dev_->EndStateBlock(&token), D3D_OK);
    // Recording does not reach the device.
    dev_->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_CCW);
    ASSERT_EQ(dev_->ApplyStateBlock(token), D3D_OK);
    dev_->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_NONE);
    // Capture takes the current values of exactly the recorded states.
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // The block recorded the cull mode, so it now holds D3DCULL_CW in place of D3DCULL_NONE. Fog
    // was never recorded in it, so its being on at this moment isn't taken.
    dev_->CaptureStateBlock(token);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // Brings back the captured cull mode and leaves fog off as it was just set: a block touches
    // only its own states.
    dev_->ApplyStateBlock(token);
    dev_->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_CW);
    dev_->GetRenderState(D3DRS_FOGENABLE, &v);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(dev_->DeleteStateBlock(token), D3D_OK);
    // The token of a deleted block is refused, not ignored.
    EXPECT_EQ(dev_->ApplyStateBlock(token), D3DERR_INVALIDCALL);
}

TEST_F(GfxTest, ResourceCountingResetAndLoss) {
    VertexBuffer* vb = nullptr;
    Texture* tex = SolidTexture(D3DFMT_A4R4G4B4, 0xFFFFFFFF);
    ASSERT_EQ(dev_->CreateVertexBuffer(8400, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
    // The count covers both pools: the managed texture and the default-pool vertex buffer.
    EXPECT_EQ(dev_->LiveResources(), 2u);
    // A reset fails while a default-pool resource lives; managed ones survive it.
    PresentParameters pp = dev_->presentParameters();
    // Nothing differs in the parameters, so the refusal can only come from the vertex buffer. The
    // same call goes through once that is released, although the texture is still there.
    EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
    vb->Release();
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    Viewport vp;
    // The reset has to bring the viewport to the size of the new back buffer; a viewport left at
    // 64 x 64 would reach beyond it.
    dev_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 16u);
    SurfaceDesc d;
    EXPECT_EQ(tex->GetLevelDesc(0, &d), D3D_OK);

    // Emulated loss: draws are dropped, present reports it, a reset brings the device back.
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
    // Puts the device through the two stages a program meets: first lost, when a reset can't help
    // yet, then ready to be reset. Only the reset leads back to D3D_OK.
    dev_->ForceCooperativeLevel(GfxDevice::Coop::Lost);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    dev_->ForceCooperativeLevel(GfxDevice::Coop::NotReset);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);

    // The leaked texture is reported by the owner's release and freed anyway; its own release is safe later.
    dev_->SetTexture(0, tex);
    // The return value is the count of leaked resources, here the texture, which is still bound to
    // stage 0 as well. The pointer is cleared next so that TearDown leaves the device alone.
    EXPECT_EQ(dev_->Release(), 1u);
    dev_ = nullptr;
    EXPECT_FALSE(tex->alive());
    LockedRect lr;
    // The texture object outlives its device as an empty shell: locking it fails cleanly, and the
    // test's own Release is what ends it.
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex->Release(), 0u);
}

TEST_F(GfxTest, BadDrawsAreRefused) {
    VertexBuffer* vb = nullptr;
    IndexBuffer* ib = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(3 * sizeof(ColorVertex), 0, kColorFvf, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(dev_->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    dev_->SetVertexShader(kColorFvf);
    dev_->SetStreamSource(0, vb, sizeof(ColorVertex));
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // Starting at vertex 1, a triangle needs vertices 1 to 3, and the buffer ends with vertex 2.
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);  // past the end
    BYTE* p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    // The first two are in range and the third isn't, so the device has to look at every index a
    // draw uses and not only at the first.
    uint16_t idx[3] = {0, 1, 7};
    std::memcpy(p, idx, 6);
    ib->Unlock();
    dev_->SetIndices(ib, 0);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL);  // index 7
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 2), D3DERR_INVALIDCALL);  // too few indices
    // 4 + 100 bytes reach beyond the buffer's 3 * 16 = 48.
    EXPECT_EQ(vb->Lock(4, 100, &p, 0), D3DERR_INVALIDCALL);
    dev_->SetVertexShader(0x1234);  // not a format of ours
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    // Without an index buffer, or with a stride of 0, an indexed draw is refused.
    dev_->SetVertexShader(kColorFvf);
    // With all indices 0 the triangle is empty but valid, and the draw is accepted. The refusals
    // after it are then due to the missing index buffer and the zero stride, not to a bad index.
    ib->Lock(0, 0, &p, 0);
    std::memset(p, 0, 6);
    ib->Unlock();
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    dev_->SetIndices(nullptr, 0);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    dev_->SetIndices(ib, 0);
    dev_->SetStreamSource(0, vb, 0);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    // Takes both buffers off the device before they are released.
    dev_->SetStreamSource(0, nullptr, 0);
    dev_->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}

// Two quads side by side (left and right half of the target) from a vertex and an index buffer.
TEST_F(GfxTest, StaticAndDynamicBuffersDrawWhatWasLastWritten) {
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Matrix proj;
    MatrixOrthoLH(&proj, 2, 2, 0, 1);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    // Fills eight vertices: 0 to 3 are the left quad and 4 to 7 the right, each in strip order.
    // The same order lets one quad be drawn as a strip without any indices.
    auto quads = [](D3DCOLOR left, D3DCOLOR right, ColorVertex* v) {
        const float xs[2][2] = {{-1, 0}, {0, 1}};
        for (int q = 0; q < 2; ++q) {
            D3DCOLOR c = q ? right : left;
            v[q * 4 + 0] = {xs[q][0], 1, 0.5f, c};
            v[q * 4 + 1] = {xs[q][1], 1, 0.5f, c};
            v[q * 4 + 2] = {xs[q][0], -1, 0.5f, c};
            v[q * 4 + 3] = {xs[q][1], -1, 0.5f, c};
        }
    };
    // Two triangles a quad: 0 1 2 and 2 1 3, then the same with 4 added. The right quad's indices
    // therefore start at position 6.
    const uint32_t indices[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    // Tells whether GL has a vertex or an index buffer bound. With one bound, GL would read a
    // pointer to memory as an offset into the buffer.
    auto bound = [] {
        GLint vertices = -1, elements = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &vertices);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
        return vertices != 0 || elements != 0;
    };
    // What the UI finds bound when it draws over the frame (after the window's backdrop).
    auto boundForUi = [&] {
        dev_->DrawBackdrop();
        return bound();
    };
    struct Kind {
        DWORD usage;
        D3DFORMAT format;
    } kinds[] = {{D3DUSAGE_WRITEONLY, D3DFMT_INDEX16},
                 {D3DUSAGE_WRITEONLY, D3DFMT_INDEX32},
                 {D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DFMT_INDEX16}};
    for (const Kind& k : kinds) {
        const bool dynamic = (k.usage & D3DUSAGE_DYNAMIC) != 0;
        const UINT isz = k.format == D3DFMT_INDEX32 ? 4 : 2;
        SCOPED_TRACE(dynamic ? "dynamic" : isz == 4 ? "static, 32-bit indices" : "static");
        // Dynamic buffers are created in the default pool and the others in the managed one.
        D3DPOOL pool = dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
        VertexBuffer* vb = nullptr;
        IndexBuffer* ib = nullptr;
        ASSERT_EQ(dev_->CreateVertexBuffer(8 * sizeof(ColorVertex), k.usage, kColorFvf, pool, &vb), D3D_OK);
        ASSERT_EQ(dev_->CreateIndexBuffer(12 * isz, k.usage, k.format, pool, &ib), D3D_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        quads(0xFFFF0000, 0xFF00FF00, reinterpret_cast<ColorVertex*>(p));
        vb->Unlock();
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        // Copies the low isz bytes of each 32-bit index, which on a little-endian machine is the
        // same number in 16 bits.
        for (int i = 0; i < 12; ++i) std::memcpy(p + i * isz, &indices[i], isz);
        ib->Unlock();
        // Static buffers are drawn from GL buffer objects, dynamic ones from memory; either way the UI
        // finds no buffer bound, as its drawing from memory needs it.
        EXPECT_EQ(vb->glBuffer() != 0, !dynamic);
        EXPECT_EQ(ib->glBuffer() != 0, !dynamic);
        // Asked twice, the buffer names the same GL object: the call doesn't make a new one each
        // time.
        EXPECT_EQ(vb->glBuffer(), vb->glBuffer());
        EXPECT_FALSE(bound());
        dev_->SetVertexShader(kColorFvf);
        dev_->SetStreamSource(0, vb, sizeof(ColorVertex));
        dev_->SetIndices(ib, 0);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        ASSERT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 8, 0, 4), D3D_OK);
        EXPECT_FALSE(boundForUi());
        EXPECT_EQ(Pixel(16, 32), 0xFFFF0000u);
        EXPECT_EQ(Pixel(48, 32), 0xFF00FF00u);

        // Rewriting only the second quad's vertices, then drawing from the second quad's indices.
        ColorVertex fresh[8];
        quads(0xFF0000FF, 0xFF0000FF, fresh);
        // Locks bytes 64 to 127, vertices 4 to 7. The rest of the buffer must come through
        // unchanged, which the strip drawn below from vertices 0 to 3 checks by its red.
        ASSERT_EQ(vb->Lock(4 * sizeof(ColorVertex), 4 * sizeof(ColorVertex), &p, 0), D3D_OK);
        std::memcpy(p, fresh + 4, 4 * sizeof(ColorVertex));
        vb->Unlock();
        EXPECT_FALSE(bound());
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        // Six indices from position 6 draw the right quad alone, so the left half keeps the black
        // of the clear.
        ASSERT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 8, 6, 2), D3D_OK);
        EXPECT_EQ(Pixel(16, 32), 0xFF000000u);
        EXPECT_EQ(Pixel(48, 32), 0xFF0000FFu);
        ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(Pixel(16, 32), 0xFFFF0000u);  // the first quad kept its colour
        EXPECT_FALSE(boundForUi());

        // A read-only lock sees the bytes in memory and changes nothing on the way out.
        ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(reinterpret_cast<ColorVertex*>(p)[4].color, 0xFF0000FFu);
        vb->Unlock();

        // An index rewritten to point past the vertices is refused at the next draw.
        ASSERT_EQ(ib->Lock(11 * isz, isz, &p, 0), D3D_OK);
        // There are eight vertices, 0 to 7, so 8 is the first index beyond them. It goes in the
        // last place: a draw from index 6 uses it, and one of the first six indices doesn't.
        const uint32_t bad = 8;
        std::memcpy(p, &bad, isz);
        ib->Unlock();
        // The same draw was accepted before the rewrite, so what the device knows about the
        // indices has to be worked out again after a lock for writing.
        EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 8, 6, 2), D3DERR_INVALIDCALL);
        EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 8, 0, 2), D3D_OK);  // that index not drawn

        dev_->SetStreamSource(0, nullptr, 0);
        dev_->SetIndices(nullptr, 0);
        vb->Release();
        ib->Release();
    }
}

TEST_F(GfxTest, ManagedBuffersSurviveAReset) {
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    VertexBuffer* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(ColorVertex), 0, kColorFvf, D3DPOOL_MANAGED, &vb), D3D_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    ColorVertex v[4] = {
        {-1, 1, 0.5f, 0xFF8040C0}, {1, 1, 0.5f, 0xFF8040C0}, {-1, -1, 0.5f, 0xFF8040C0}, {1, -1, 0.5f, 0xFF8040C0}};
    std::memcpy(p, v, sizeof(v));
    vb->Unlock();
    Matrix proj;
    MatrixOrthoLH(&proj, 2, 2, 0, 1);
    // Sets every state it needs on each call, as the reset between the two calls puts states,
    // transforms and bindings back to their defaults. Only the buffer's contents have to last.
    auto draw = [&] {
        dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        dev_->SetVertexShader(kColorFvf);
        dev_->SetStreamSource(0, vb, sizeof(ColorVertex));
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(Pixel(10, 10), 0xFF8040C0u);
    };
    draw();
    PresentParameters pp = dev_->presentParameters();
    // The vertices aren't written again after this. The buffer's managed pool is what lets the
    // reset go through with it alive and the second draw find its colours.
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    draw();
    dev_->SetStreamSource(0, nullptr, 0);
    vb->Release();
}

TEST_F(GfxTest, SixteenBitAndMultisampleBackBuffers) {
    dev_->Release();
    dev_ = nullptr;
    Create(false, D3DFMT_R5G6B5);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1, 0);
    // Five bits a channel give steps of about 8, so 0x80 can't be stored exactly: the nearest red
    // is 16 / 31 * 255 = 132, or 0x84.
    ExpectNear(Pixel(1, 1), 0xFF808080, 8, "565");
    dev_->Release();
    dev_ = nullptr;
    // Asks before creating, since not every GL offers four samples. The part on the 16-bit buffer
    // has already been checked when this skips.
    if (sys_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                         static_cast<D3DMULTISAMPLE_TYPE>(4)) != D3D_OK) {
        Create(false, D3DFMT_X8R8G8B8);
        GTEST_SKIP() << "no 4x multisample here";
    }
    Create(false, D3DFMT_X8R8G8B8, 4);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    // The read has to return one value a pixel although the buffer holds four samples for each.
    // After a clear the samples agree, so the colour must be exact.
    EXPECT_EQ(Pixel(3, 3), 0xFF102030u);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// Everything of GL the device sets, read back with glGet: a name and its values per entry.
using GlState = std::vector<std::pair<std::string, std::vector<double>>>;

// Needs the GL context to be current. It changes nothing for good: the texture units it switches
// through are put back, so a reading can be taken between draws without disturbing what it
// measures.
GlState ReadGlState() {
    GlState out;
    auto put = [&](std::string name, std::vector<double> v) { out.emplace_back(std::move(name), std::move(v)); };
    // Reads into room for 16 values, enough for a matrix, the largest query made here, and then
    // cuts the list to the n that mean something.
    auto get = [&](const char* name, GLenum e, int n) {
        std::vector<double> v(16, 0.0);
        glGetDoublev(e, v.data());
        v.resize(n);
        put(name, v);
    };
    const GLenum caps[] = {GL_DEPTH_TEST,
                           GL_BLEND,
                           GL_ALPHA_TEST,
                           GL_CULL_FACE,
                           GL_FOG,
                           GL_LIGHTING,
                           GL_COLOR_MATERIAL,
                           GL_POINT_SPRITE,
                           GL_NORMALIZE,
                           GL_STENCIL_TEST,
                           GL_DITHER,
                           GL_SCISSOR_TEST,
                           GL_VERTEX_PROGRAM_POINT_SIZE};
    for (GLenum c : caps) put("enabled " + std::to_string(c), {static_cast<double>(glIsEnabled(c))});
    get("viewport", GL_VIEWPORT, 4);
    get("depth range", GL_DEPTH_RANGE, 2);
    get("depth mask", GL_DEPTH_WRITEMASK, 1);
    get("depth func", GL_DEPTH_FUNC, 1);
    get("blend src", GL_BLEND_SRC, 1);
    get("blend dst", GL_BLEND_DST, 1);
    get("blend equation", GL_BLEND_EQUATION, 1);
    get("alpha func", GL_ALPHA_TEST_FUNC, 1);
    get("alpha ref", GL_ALPHA_TEST_REF, 1);
    get("cull face", GL_CULL_FACE_MODE, 1);
    get("front face", GL_FRONT_FACE, 1);
    get("shade model", GL_SHADE_MODEL, 1);
    get("provoking vertex", GL_PROVOKING_VERTEX, 1);
    get("polygon mode", GL_POLYGON_MODE, 2);
    get("colour mask", GL_COLOR_WRITEMASK, 4);
    get("stencil func", GL_STENCIL_FUNC, 1);
    get("stencil ref", GL_STENCIL_REF, 1);
    get("stencil mask", GL_STENCIL_VALUE_MASK, 1);
    get("stencil write mask", GL_STENCIL_WRITEMASK, 1);
    get("stencil ops", GL_STENCIL_FAIL, 1);
    get("fog mode", GL_FOG_MODE, 1);
    get("fog start", GL_FOG_START, 1);
    get("fog end", GL_FOG_END, 1);
    get("fog density", GL_FOG_DENSITY, 1);
    get("fog colour", GL_FOG_COLOR, 4);
    get("ambient", GL_LIGHT_MODEL_AMBIENT, 4);
    get("local viewer", GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    get("colour material", GL_COLOR_MATERIAL_PARAMETER, 1);
    get("projection", GL_PROJECTION_MATRIX, 16);
    get("modelview", GL_MODELVIEW_MATRIX, 16);
    get("point size", GL_POINT_SIZE, 1);
    get("point min", GL_POINT_SIZE_MIN, 1);
    get("point max", GL_POINT_SIZE_MAX, 1);
    get("point attenuation", GL_POINT_DISTANCE_ATTENUATION, 3);
    get("program", GL_CURRENT_PROGRAM, 1);
    get("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, 1);
    get("read framebuffer", GL_READ_FRAMEBUFFER_BINDING, 1);
    get("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
    get("element buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING, 1);
    get("current colour", GL_CURRENT_COLOR, 4);
    get("current normal", GL_CURRENT_NORMAL, 3);
    // Without the extension this name is unknown to GL, and the query would raise an error and
    // give no value.
    if (SDL_GL_ExtensionSupported("GL_NV_fog_distance")) get("fog distance", GL_FOG_DISTANCE_MODE_NV, 1);
    // Shininess is a single number and the others have four; the unused places stay 0, so one loop
    // does for all.
    for (GLenum m : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION, GL_SHININESS}) {
        std::vector<float> v(4, 0.0f);
        glGetMaterialfv(GL_FRONT, m, v.data());
        put("material " + std::to_string(m), {v.begin(), v.end()});
    }
    for (int l = 0; l < 8; ++l) {
        GLenum L = GL_LIGHT0 + l;
        put("light on " + std::to_string(l), {static_cast<double>(glIsEnabled(L))});
        // The values of a light that is off don't affect a draw and are left out, so they may
        // differ. If a light is on in one reading only, the lists differ in length, and the test's
        // comparison of sizes catches it.
        if (!glIsEnabled(L)) continue;
        for (GLenum q : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_POSITION, GL_SPOT_DIRECTION, GL_SPOT_CUTOFF,
                         GL_SPOT_EXPONENT, GL_CONSTANT_ATTENUATION, GL_LINEAR_ATTENUATION, GL_QUADRATIC_ATTENUATION}) {
            std::vector<float> v(4, 0.0f);
            glGetLightfv(L, q, v.data());
            put("light " + std::to_string(l) + " " + std::to_string(q), {v.begin(), v.end()});
        }
    }
    // Records whether a vertex array is on and, if so, its size, stride, buffer and pointer. For
    // an array that is off all four are written as 0, so that remains of earlier draws don't count
    // as differences.
    auto array = [&](const std::string& name, GLenum on, GLenum size, GLenum stride, GLenum pointer, GLenum buffer) {
        GLint v[3] = {0, 0, 0};
        void* p = nullptr;
        // GL has no size to ask for with normals, which always have three parts; the caller passes
        // 0 and the entry stays 0.
        if (size) glGetIntegerv(size, &v[0]);
        glGetIntegerv(stride, &v[1]);
        glGetIntegerv(buffer, &v[2]);
        glGetPointerv(pointer, &p);
        bool enabled = glIsEnabled(on);
        // A pointer matters only while its array is on.
        put(name, {static_cast<double>(enabled), enabled ? static_cast<double>(v[0]) : 0.0,
                   enabled ? static_cast<double>(v[1]) : 0.0, enabled ? static_cast<double>(v[2]) : 0.0,
                   enabled ? static_cast<double>(reinterpret_cast<uintptr_t>(p)) : 0.0});
    };
    array("vertex array", GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_STRIDE, GL_VERTEX_ARRAY_POINTER,
          GL_VERTEX_ARRAY_BUFFER_BINDING);
    array("normal array", GL_NORMAL_ARRAY, 0, GL_NORMAL_ARRAY_STRIDE, GL_NORMAL_ARRAY_POINTER,
          GL_NORMAL_ARRAY_BUFFER_BINDING);
    array("colour array", GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_STRIDE, GL_COLOR_ARRAY_POINTER,
          GL_COLOR_ARRAY_BUFFER_BINDING);
    // The loop below has to move both selectors: the active unit governs textures and their
    // environment, the client one the coordinate arrays. Their old values are kept to be restored
    // after it.
    GLint units = 1, active = GL_TEXTURE0, client = GL_TEXTURE0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &client);
    for (GLint u = 0; u < units; ++u) {
        const std::string unit = "unit " + std::to_string(u) + " ";
        glActiveTexture(GL_TEXTURE0 + u);
        glClientActiveTexture(GL_TEXTURE0 + u);
        put(unit + "texture on", {static_cast<double>(glIsEnabled(GL_TEXTURE_2D))});
        get((unit + "binding").c_str(), GL_TEXTURE_BINDING_2D, 1);
        for (GLenum e : {GL_TEXTURE_ENV_MODE, GL_COMBINE_RGB, GL_COMBINE_ALPHA, GL_SOURCE0_RGB, GL_SOURCE1_RGB,
                         GL_SOURCE2_RGB, GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA, GL_OPERAND0_RGB,
                         GL_OPERAND1_RGB, GL_OPERAND2_RGB, GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA,
                         GL_RGB_SCALE, GL_ALPHA_SCALE, GL_TEXTURE_ENV_COLOR}) {
            std::vector<float> v(4, 0.0f);
            glGetTexEnvfv(GL_TEXTURE_ENV, e, v.data());
            put(unit + "env " + std::to_string(e), {v.begin(), v.end()});
        }
        GLint replace = 0;
        glGetTexEnviv(GL_POINT_SPRITE, GL_COORD_REPLACE, &replace);
        put(unit + "coord replace", {static_cast<double>(replace)});
        array(unit + "coords", GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_STRIDE,
              GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING);
    }
    // Without this the next draw would start on the last unit, and the reading itself would make
    // the states differ.
    glActiveTexture(static_cast<GLenum>(active));
    glClientActiveTexture(static_cast<GLenum>(client));
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint count = 0;
    // Program 0 is the fixed-function pipeline and has no uniforms; the count then stays 0 and the
    // loop does nothing.
    if (program) glGetProgramiv(static_cast<GLuint>(program), GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[64] = "";
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(static_cast<GLuint>(program), static_cast<GLuint>(i), sizeof name, nullptr, &size, &type,
                           name);
        GLint at = glGetUniformLocation(static_cast<GLuint>(program), name);
        // Built-in uniforms, the gl_ names, are listed as active but have no location to read
        // from.
        if (at < 0) continue;
        // Room for one number up to a vector of four; a matrix uniform would need a larger list.
        std::vector<float> v(4, 0.0f);
        glGetUniformfv(static_cast<GLuint>(program), at, v.data());
        put(std::string("uniform ") + name, {v.begin(), v.end()});
    }
    return out;
}

// What a sequence of draws leaves in GL equals what the last draw's whole state, sent again from
// nothing, gives: across the window's blit and UI, a modal UI pass, a reset, state blocks and a
// screen-space font-like pass, copies into the back buffer, clears and uploads between draws.
TEST_F(GfxTest, GlStateAfterDrawsEqualsAFullReapplication) {
    // Gives the window a menu, so that a present has an interface to draw over the frame and with
    // it GL state to disturb.
    win_->SetMenuStrip({Menu{"&Game", {MenuItem{1, "E&xit"}}}});
    dev_->Release();
    dev_ = nullptr;
    Create(true, D3DFMT_X8R8G8B8);
    Texture* a = SolidTexture(D3DFMT_A8R8G8B8, 0x80FF8040);
    Texture* b = SolidTexture(D3DFMT_X8R8G8B8, 0xFF2080FF);
    VertexBuffer* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(LitVertex), 0, kLitFvf, D3DPOOL_MANAGED, &vb), D3D_OK);
    BYTE* bytes = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
    const LitVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                               {1, 1, 0.5f, 0, 0, -1, 1, 0},
                               {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                               {1, -1, 0.5f, 0, 0, -1, 1, 1}};
    std::memcpy(bytes, quad, sizeof quad);
    vb->Unlock();
    Light sun;
    sun.Type = D3DLIGHT_DIRECTIONAL;
    sun.Diffuse = {1, 0.5f, 0.25f, 1};
    sun.Direction = {0, 0, 1};
    // A point light beside the directional one: it has a position and attenuation to be sent as
    // well, and the position depends on the view it is given under.
    Light lamp = sun;
    lamp.Type = D3DLIGHT_POINT;
    lamp.Position = {0, 2, -1};
    lamp.Attenuation1 = 0.5f;
    Material mat;
    mat.Diffuse = {0.5f, 1, 0.5f, 1};
    mat.Ambient = {0.2f, 0.2f, 0.2f, 1};
    mat.Emissive = {0.1f, 0, 0, 1};

    // The draws, each with states of its own.
    auto litStatic = [&] {
        Matrix world, view, proj;
        MatrixTranslation(&world, 0.25f, 0, 0);
        Vec3 eye(0, 0, -2), at(0, 0, 0), up(0, 1, 0);
        MatrixLookAtLH(&view, &eye, &at, &up);
        MatrixPerspectiveFovLH(&proj, kPi / 2, 1, 0.5f, 10);
        dev_->SetTransform(D3DTS_WORLD, &world);
        dev_->SetTransform(D3DTS_VIEW, &view);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        dev_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
        dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        dev_->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
        dev_->SetRenderState(D3DRS_FOGEND, FloatBits(5.0f));
        dev_->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
        dev_->SetLight(0, &sun);
        dev_->LightEnable(0, TRUE);
        dev_->SetMaterial(&mat);
        dev_->SetTexture(0, a);
        dev_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        dev_->SetVertexShader(kLitFvf);
        dev_->SetStreamSource(0, vb, sizeof(LitVertex));
        ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    };
    auto screenTwoStages = [&] {
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80406080);
        dev_->SetTexture(0, b);
        dev_->SetTexture(1, a);
        dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        dev_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        dev_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // The vertices have one pair of texture coordinates, so stage 1 is pointed at set 0; by
        // default it would look for set 1.
        dev_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        DrawScreenQuad(0xC0FFFFFF, 8, 8, 40, 40);
    };
    // Leaves light 1 on for the draws that follow but switches the sprite and scaling states off
    // again and depth writes on, so the triangles drawn next start without them.
    auto sprites = [&] {
        dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
        dev_->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
        dev_->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(1.0f));
        dev_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        dev_->SetLight(1, &lamp);
        dev_->LightEnable(1, TRUE);
        const ColorVertex points[3] = {{0, 0, 0, 0xFFFF0000}, {0.5f, 0, 0, 0xFF00FF00}, {0, 0.5f, 0, 0xFF0000FF}};
        dev_->SetVertexShader(kColorFvf);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 3, points, sizeof(ColorVertex)), D3D_OK);
        dev_->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
        dev_->SetRenderState(D3DRS_POINTSCALEENABLE, FALSE);
        dev_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    };
    auto colouredLit = [&] {
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        dev_->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
        dev_->SetTexture(0, nullptr);
        const ColorVertex tri[3] = {{-1, -1, 0.5f, 0xFF40C020}, {1, -1, 0.5f, 0xFF40C020}, {0, 1, 0.5f, 0xFFC02040}};
        // Under flat shading one vertex gives the whole triangle its colour. The corners differ in
        // colour and the order isn't 0, 1, 2, so the choice of that vertex is part of the state
        // drawn with.
        const uint16_t idx[3] = {0, 2, 1};
        dev_->SetVertexShader(kColorFvf);
        ASSERT_EQ(
            dev_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, tri, sizeof(ColorVertex)),
            D3D_OK);
        dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    };
    const std::vector<std::function<void()>> draws = {litStatic, screenTwoStages, sprites, colouredLit};

    // What may come between draws.
    auto present = [&] { EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK); };
    auto modalUi = [&] {
        RunModal(win_, [] {
            ImGui::Text("over the frame");
            return false;
        });
    };
    // Each call turns the depth buffer on or off, so the new device state really differs from the
    // old. The default of D3DRS_ZENABLE follows the presence of a depth buffer, so it is set by
    // hand to be the same either way.
    auto reset = [&] {
        dev_->SetStreamSource(0, nullptr, 0);
        PresentParameters pp = dev_->presentParameters();
        pp.EnableAutoDepthStencil = !pp.EnableAutoDepthStencil;
        ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
        dev_->SetRenderState(D3DRS_ZENABLE, TRUE);
    };
    auto fontPass = [&] {
        // As the texture font draws: a saved state block, its own states, screen quads, the block back.
        DWORD saved = 0;
        ASSERT_EQ(dev_->CreateStateBlock(D3DSBT_ALL, &saved), D3D_OK);
        dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        dev_->SetRenderState(D3DRS_ALPHAREF, 0x08);
        dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
        dev_->SetTexture(0, b);
        dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        // Three quads 4 pixels wide side by side, from x = 0 to 12, like three letters in a line.
        for (int i = 0; i < 3; ++i) DrawScreenQuad(0xFFFFFFFF, 4.0f * i, 50, 4.0f * i + 4, 60);
        ASSERT_EQ(dev_->ApplyStateBlock(saved), D3D_OK);
        dev_->DeleteStateBlock(saved);
    };
    // Both set masks of their own.
    auto masked = [&] {
        // 0x7 lets red, green and blue through and holds alpha back. The copy and the clear that
        // follow this step need masks of their own, and the device mustn't forget afterwards which
        // ones the next draw wants.
        dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
        dev_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        DrawScreenQuad(0xFF808080, 0, 0, 4, 4);
    };
    auto copy = [&] {
        Surface* img = nullptr;
        ASSERT_EQ(dev_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &img), D3D_OK);
        // Asking for the back buffer hands out a reference, which is released below; one left over
        // would stand in the way of a later reset or of the count in TearDown.
        Surface* back = nullptr;
        ASSERT_EQ(dev_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        POINT at{2, 2};
        EXPECT_EQ(dev_->CopyRects(img, nullptr, 0, back, &at), D3D_OK);
        back->Release();
        img->Release();
    };
    auto clear = [&] { dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF101010, 1, 0); };
    // The textures made by uploads are kept alive until the end of the test and released together
    // there.
    std::vector<Texture*> made;
    auto uploads = [&] {
        made.push_back(SolidTexture(D3DFMT_A8R8G8B8, 0xFF00FF00));
        ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
        vb->Unlock();
        for (Texture* t : {a, b}) {
            LockedRect lr;
            ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
            t->UnlockRect(0);
        }
    };
    // GL may hand the names of deleted objects out again.
    auto replace = [&] {
        dev_->SetStreamSource(0, nullptr, 0);
        vb->Release();
        ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(LitVertex), 0, kLitFvf, D3DPOOL_MANAGED, &vb), D3D_OK);
        ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
        std::memcpy(bytes, quad, sizeof quad);
        vb->Unlock();
        // a can be on either stage, stage 0 from litStatic or stage 1 from screenTwoStages, so
        // both are emptied before it is released. The draws hold a and vb by reference and pick up
        // the new objects by themselves.
        for (DWORD s = 0; s < 2; ++s) dev_->SetTexture(s, nullptr);
        a->Release();
        a = SolidTexture(D3DFMT_A8R8G8B8, 0x80FF8040);
    };
    // A name for the failure message and the steps to run between two identical draws. The first
    // case has none and shows that the draws alone keep GL in step.
    struct Case {
        const char* name;
        std::vector<std::function<void()>> between;
    } cases[] = {
        {"draws alone", {}},
        {"the window's blit and UI", {present}},
        {"a modal UI pass", {modalUi}},
        {"a reset", {reset}},
        {"a font pass", {fontPass}},
        {"a copy into the back buffer", {masked, copy}},
        {"a clear", {masked, clear}},
        {"uploads", {uploads}},
        {"objects deleted and made again", {replace}},
    };
    for (const Case& c : cases) {
        // Each kind of draw takes a turn as the last one: a state that one draw sets again in any
        // case may be just the one another draw relies on.
        for (size_t last = 0; last < draws.size(); ++last) {
            SCOPED_TRACE(std::string(c.name) + ", last draw " + std::to_string(last));
            // Whatever the step changes behind the draws, the same draw again must send.
            for (const auto& draw : draws) draw();
            // Drawn once before the step and once after it with the same states: the second time
            // the device believes that little has changed, so it must have noticed what the step
            // did to GL.
            draws[last]();
            for (const auto& step : c.between) step();
            draws[last]();
            GlState incremental = ReadGlState();
            // The device now takes nothing in GL as known, so the next draw sends its whole state.
            // That reading is the truth the shorter path is measured against.
            dev_->ForgetGlState();
            draws[last]();
            GlState full = ReadGlState();
            // Stops here if the lengths differ: the loop below indexes both lists with one
            // counter, and the entries would no longer match in name.
            ASSERT_EQ(incremental.size(), full.size());
            // Five named differences are enough to find the cause; one wrong program or unit could
            // otherwise fill the log.
            int reported = 0;
            for (size_t i = 0; i < full.size() && reported < 5; ++i)
                if (incremental[i] != full[i]) {
                    ADD_FAILURE() << full[i].first << " differs";
                    ++reported;
                }
        }
    }
    // Everything is taken off the device before the releases, and the textures collected by
    // uploads go too: TearDown expects a count of 0.
    dev_->SetStreamSource(0, nullptr, 0);
    for (DWORD s = 0; s < 2; ++s) dev_->SetTexture(s, nullptr);
    for (Texture* t : made) t->Release();
    vb->Release();
    a->Release();
    b->Release();
}

}  // namespace
