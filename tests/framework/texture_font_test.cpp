// The texture font on the real device (OpenGL under Xvfb): drawn pixels against measured extents,
// the caller's states after a draw, batching, the device hooks around a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/TextureFont.h"
#include "platform/gfx/Device.h"
#include "platform/math/Math.h"

using namespace plat;

namespace {

// The size is picked for easy arithmetic: the screen's centre is (128, 64), and an orthographic
// view of 25.6 by 12.8 units gives 10 pixels per unit. Changing it breaks the literal coordinates
// in the tests below.
constexpr UINT kW = 256, kH = 128;

// Each test gets a fresh window, device and font object. The font has no device objects until a
// test calls Ready or the create hooks itself, so a test can also look at the font before its
// atlas exists.
class FontTest : public ::testing::Test {
protected:
    // The order is system, window, device, each built on the one before. A missing display skips
    // the test, while a failed window or device is a test failure. Either way SetUp returns early
    // and TearDown still runs, with the later pointers null.
    void SetUp() override {
        std::string err;
        sys_ = CreateGfxSystem(&err);
        if (!sys_) GTEST_SKIP() << "no OpenGL display: " << err;
        WindowDesc d;
        d.title = "font test";
        d.clientWidth = kW;
        d.clientHeight = kH;
        win_ = Window::Create(d, &err);
        ASSERT_NE(win_, nullptr) << err;
        pp_.BackBufferWidth = kW;
        pp_.BackBufferHeight = kH;
        pp_.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp_.BackBufferCount = 1;
        pp_.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp_.Windowed = TRUE;
        pp_.hDeviceWindow = win_;
        pp_.EnableAutoDepthStencil = TRUE;  // so that a depth test left on by the caller would show
        pp_.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(sys_->CreateDevice(0, D3DDEVTYPE_HAL, win_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp_, &dev_),
                  D3D_OK);
    }
    // The reverse of SetUp: the font's objects go first because live resources hold references on
    // the device. The two font releases also run when nothing was ever created.
    void TearDown() override {
        font_.ReleaseVolatileResources();
        font_.ReleaseDeviceResources();
        if (dev_) {
            // A count above zero means that the font or the test still holds a device resource, so
            // this is a leak check for the whole suite. A test must release its own textures and
            // whatever the device's getters handed it.
            EXPECT_EQ(dev_->Release(), 0u);
        }
        if (win_) win_->Destroy();
        if (sys_) sys_->Release();
    }
    // The device hook comes first: it takes the device and builds the atlas. The volatile hook has
    // no device parameter and builds on what the first one stored.
    void Ready() {
        ASSERT_EQ(font_.CreateDeviceResources(dev_), S_OK);
        ASSERT_EQ(font_.CreateVolatileResources(), S_OK);
    }
    // Reads the back buffer itself; nothing is presented. The width is checked because the callers
    // index the result as y * kW + x.
    std::vector<uint32_t> Frame() {
        std::vector<uint32_t> px;
        UINT w = 0, h = 0;
        EXPECT_TRUE(dev_->ReadBackBuffer(&px, &w, &h));
        EXPECT_EQ(w, kW);
        return px;
    }
    // Counts lit pixels inside and outside the rectangle [x0, x1) x [y0, y1).
    static void Ink(const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1, int* in, int* out) {
        *in = *out = 0;
        for (int y = 0; y < static_cast<int>(kH); ++y)
            for (int x = 0; x < static_cast<int>(kW); ++x) {
                // The top byte is masked off since the target has no alpha. The clear colour
                // 0xFF000000 therefore counts as black, and even the faintest antialiased edge
                // counts as lit.
                if ((px[y * kW + x] & 0xFFFFFF) == 0) continue;
                (x >= x0 && x < x1 && y >= y0 && y < y1 ? *in : *out) += 1;
            }
    }
    // Clears the colour but not the depth, so whether the text appears must not depend on what the
    // depth buffer holds.
    void DrawFrame(const char* text, float x, float y, DWORD color = 0xFFFFFFFF) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev_->BeginScene();
        EXPECT_EQ(font_.DrawScreenText(x, y, color, text, 0), S_OK);
        dev_->EndScene();
    }

    // Null until SetUp reaches them; TearDown relies on that after an early return.
    GfxSystem* sys_ = nullptr;
    Window* win_ = nullptr;
    GfxDevice* dev_ = nullptr;
    // Kept as a member because the reset tests pass the same parameters to Reset again.
    PresentParameters pp_;
    CTextureFont font_{"Tahoma", 12, 0};
};

TEST_F(FontTest, ScreenTextLandsInsideItsExtent) {
    Ready();
    EXPECT_EQ(font_.textureWidth(), 256u);
    // 12 points at 96 dots per inch are 12 * 96 / 72 = 16 pixels; the minus sign is the GDI
    // convention for a character height rather than a cell height.
    EXPECT_EQ(font_.fontHeight(), -16);
    const char* text = "Voltrix 42";
    SIZE size{};
    ASSERT_EQ(font_.MeasureText(text, &size), S_OK);
    // S_OK alone does not prove a usable extent, since measuring without an atlas also succeeds
    // and gives a width of zero.
    ASSERT_GT(size.cx, 20);
    ASSERT_GT(size.cy, 8);
    DrawFrame(text, 20, 30, 0xFFFFFFFF);
    int in = 0, out = 0;
    Ink(Frame(), 20, 30, 20 + size.cx, 30 + size.cy, &in, &out);
    // Needed beside the check below, which a blank frame would pass too.
    EXPECT_GT(in, 40);
    EXPECT_EQ(out, 0);

    // The text keeps the call's colour; a second line sits one line height lower.
    DrawFrame("A\nB", 10, 10, 0xFF00FF00);
    auto px = Frame();
    SIZE one{};
    font_.MeasureText("A", &one);
    int top = 0, bottom = 0;
    Ink(px, 10, 10, 10 + one.cx, 10 + one.cy, &top, &out);
    // The same rectangle moved down by one line height. In these two calls the outside count is
    // ignored, because each rectangle leaves the other line's ink outside.
    Ink(px, 10, 10 + one.cy, 10 + one.cx, 10 + 2 * one.cy, &bottom, &out);
    EXPECT_GT(top, 5);
    EXPECT_GT(bottom, 5);
    // Antialiased edges are darker greens, so the green value varies, but red and blue have to
    // stay zero in every pixel.
    for (uint32_t p : px) {
        if (p & 0xFFFFFF) {
            EXPECT_EQ(p & 0xFF00FF, 0u) << std::hex << p;
        }
    }
}

TEST_F(FontTest, DrawsPutTheCallersStatesBackAndBatchFiftyGlyphs) {
    Ready();
    // A texture of the test's own, so that the binding found after a draw can be recognised by its
    // pointer.
    Texture* other = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other), D3D_OK);
    dev_->SetTexture(0, other);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    dev_->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);

    // A batch holds 50 glyphs, so 101 of them go out as 50 + 50 + 1, three draws. Spaces advance
    // the pen without a quad, and tab, carriage return and bytes from 0x80 up are dropped. A text
    // that yields no quads still returns S_OK and must still leave the states alone.
    const struct {
        std::string text;
        uint64_t draws;
    } cases[] = {{std::string(50, 'x'), 1},
                 {std::string(51, 'x'), 2},
                 {std::string(30, ' '), 0},
                 {"\t\r\x80\xff", 0},
                 {std::string(101, 'W'), 3}};
    dev_->BeginScene();
    for (const auto& c : cases) {
        // The device's counter keeps running, so the cost of one call is a difference.
        uint64_t before = dev_->stats().draws;
        ASSERT_EQ(font_.DrawScreenText(0, 0, 0xFFFFFFFF, c.text.c_str(), FONT_FILTERED), S_OK);
        EXPECT_EQ(dev_->stats().draws - before, c.draws) << c.text.size();
        DWORD v = 0;
        dev_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
        EXPECT_EQ(v, static_cast<DWORD>(FALSE));
        dev_->GetRenderState(D3DRS_CULLMODE, &v);
        EXPECT_EQ(v, D3DCULL_CW);
        dev_->GetRenderState(D3DRS_ZENABLE, &v);
        EXPECT_EQ(v, static_cast<DWORD>(TRUE));
        dev_->GetRenderState(D3DRS_FOGENABLE, &v);
        EXPECT_EQ(v, static_cast<DWORD>(TRUE));
        dev_->GetTextureStageState(0, D3DTSS_MINFILTER, &v);
        EXPECT_EQ(v, D3DTEXF_LINEAR);
        // The test never set this filter, so POINT is the device's default. The draw asked for
        // FONT_FILTERED, and a missing restore would show here as linear.
        dev_->GetTextureStageState(0, D3DTSS_MAGFILTER, &v);
        EXPECT_EQ(v, D3DTEXF_POINT);
        dev_->GetTextureStageState(1, D3DTSS_COLOROP, &v);
        EXPECT_EQ(v, D3DTOP_MODULATE);
        Texture* t = nullptr;
        dev_->GetTexture(0, &t);
        EXPECT_EQ(t, other);
        // GetTexture hands out a reference of its own. Keeping it would make the device's final
        // count in TearDown non-zero; the stream's buffer below is released for the same reason.
        if (t) t->Release();
        // The vertex format, pixel shader and stream stay as the text pass left them.
        dev_->GetVertexShader(&v);
        EXPECT_EQ(v, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1));
        VertexBuffer* vb = nullptr;
        UINT stride = 0;
        dev_->GetStreamSource(0, &vb, &stride);
        EXPECT_NE(vb, nullptr);
        // Four floats of transformed position (16 bytes), the diffuse colour (4) and one texture
        // coordinate pair (8) make 28.
        EXPECT_EQ(stride, 28u);
        if (vb) vb->Release();
    }
    // World text batches of 50 fit the buffer too (32-byte vertices).
    uint64_t before = dev_->stats().draws;
    // Exactly two full batches: 100 glyphs must not cause a third, empty draw.
    ASSERT_EQ(font_.DrawText3D(std::string(100, 'y').c_str(), FONT_CENTERED | FONT_TWOSIDED), S_OK);
    EXPECT_EQ(dev_->stats().draws - before, 2u);
    DWORD cull = 0;
    dev_->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, D3DCULL_CW);
    dev_->EndScene();
    // Unbound before the release, so that stage 0 does not go on referring to a texture the test
    // has given up.
    dev_->SetTexture(0, nullptr);
    other->Release();
}

// Every one of the settings the font switches is the caller's again after each kind of draw.
TEST_F(FontTest, EveryStateTheFontSetsIsPutBack) {
    Ready();
    Texture* other = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other), D3D_OK);
    struct Setting {
        int stage;  // -1: a render state
        DWORD state, callers;
    };
    // An entry proves something when the caller's value differs from the one the font sets; an
    // equal value would pass without any restore. Keep to that when adding a state.
    const Setting settings[] = {
        {-1, D3DRS_ZENABLE, TRUE},
        {-1, D3DRS_ALPHABLENDENABLE, FALSE},
        {-1, D3DRS_SRCBLEND, D3DBLEND_ONE},
        {-1, D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {-1, D3DRS_ALPHATESTENABLE, FALSE},
        {-1, D3DRS_ALPHAREF, 0x40},
        {-1, D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {-1, D3DRS_FILLMODE, D3DFILL_WIREFRAME},
        {-1, D3DRS_CULLMODE, D3DCULL_CW},
        {-1, D3DRS_STENCILENABLE, TRUE},
        {-1, D3DRS_CLIPPING, FALSE},
        {-1, D3DRS_EDGEANTIALIAS, TRUE},
        {-1, D3DRS_CLIPPLANEENABLE, 1},
        {-1, D3DRS_VERTEXBLEND, 1},
        {-1, D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE},
        {-1, D3DRS_FOGENABLE, TRUE},
        {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
        {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
        {0, D3DTSS_COLORARG2, D3DTA_TEXTURE},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2},
        {0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE},
        {0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE},
        {0, D3DTSS_MINFILTER, D3DTEXF_LINEAR},
        {0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR},
        {0, D3DTSS_MIPFILTER, D3DTEXF_POINT},
        {0, D3DTSS_TEXCOORDINDEX, 1},
        {0, D3DTSS_TEXTURETRANSFORMFLAGS, 2},
        {1, D3DTSS_COLOROP, D3DTOP_MODULATE},
        {1, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
    };
    // Runs again before every draw, so a state lost by one kind of draw is not blamed on the next.
    auto set = [&] {
        dev_->SetTexture(0, other);
        for (const Setting& e : settings) {
            if (e.stage < 0)
                dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.callers);
            else
                dev_->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), e.callers);
        }
    };
    // One call for each way into the font: screen text plain and filtered, scaled text, and world
    // text. The number in the trace is the index in this list.
    const std::function<HRESULT()> draws[] = {
        [&] { return font_.DrawScreenText(0, 0, 0xFFFFFFFF, "Abc", 0); },
        [&] { return font_.DrawScreenText(0, 0, 0xFFFFFFFF, "Abc", FONT_FILTERED); },
        [&] { return font_.DrawScaledText(-1, -1, 0.5f, 0.1f, 0.1f, 0xFFFFFFFF, "Abc", FONT_FILTERED); },
        [&] { return font_.DrawText3D("Abc", FONT_CENTERED | FONT_TWOSIDED | FONT_FILTERED); },
    };
    dev_->BeginScene();
    int n = 0;
    for (const auto& draw : draws) {
        SCOPED_TRACE(n++);
        set();
        ASSERT_EQ(draw(), S_OK);
        for (const Setting& e : settings) {
            // No entry in the table has this value, so a getter that writes nothing fails the
            // comparison.
            DWORD v = 0xDEAD;
            if (e.stage < 0)
                dev_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), &v);
            else
                dev_->GetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), &v);
            EXPECT_EQ(v, e.callers) << "stage " << e.stage << " state " << e.state;
        }
        Texture* t = nullptr;
        dev_->GetTexture(0, &t);
        EXPECT_EQ(t, other);
        if (t) t->Release();
    }
    dev_->EndScene();
    dev_->SetTexture(0, nullptr);
    other->Release();
}

// The font's own settings are in effect while it draws, whatever the caller left: text in front
// of a nearer depth, textured rather than solid, not culled, and filtered when asked.
TEST_F(FontTest, TheFontsOwnStatesHoldDuringTheDraw) {
    Ready();
    auto draw = [&](float x, DWORD flags) {
        // 0.0 is the nearest depth, so a glyph lying deeper fails a less-or-equal test against it.
        // After a clear to 1.0 the text would show whether or not the font turned the test off.
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.0f, 0);
        dev_->BeginScene();
        EXPECT_EQ(font_.DrawScreenText(x, 40, 0xFFFFFFFF, "Wg", flags), S_OK);
        dev_->EndScene();
        return Frame();
    };
    // The reference frame, drawn before the test touches any state. The later draw has to match it
    // pixel for pixel.
    const std::vector<uint32_t> plain = draw(30, 0);
    int in = 0, out = 0;
    // The rectangle is the whole screen, so this simply counts the lit pixels.
    Ink(plain, 0, 0, kW, kH, &in, &out);
    ASSERT_GT(in, 20);  // drawn in front of the nearest depth: the font's block turns the test off
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } renderStates[] = {{D3DRS_ZENABLE, TRUE},          {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                        {D3DRS_CULLMODE, D3DCULL_CW},   {D3DRS_ALPHABLENDENABLE, FALSE},
                        {D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_FILLMODE, D3DFILL_WIREFRAME}};
    // These stay set for the remaining draws. Any that leaked into the text pass would hide the
    // glyphs or change their pixels: wireframe, for instance, would leave outlines, and without
    // blending the soft edges would turn hard.
    for (const auto& r : renderStates) dev_->SetRenderState(r.state, r.value);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);  // no texturing: solid boxes
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    EXPECT_TRUE(draw(30, 0) == plain);
    // Half a pixel off the grid, linear filtering blends neighbouring texels and point sampling does not.
    EXPECT_FALSE(draw(30.5f, FONT_FILTERED) == draw(30.5f, 0));
}

// With the half-pixel offset a glyph drawn at a whole pixel copies its atlas cell texel for texel,
// even with linear filtering (each pixel samples one texel's centre): white at the texel's alpha,
// nothing where the alpha test drops it.
TEST_F(FontTest, AGlyphAtAWholePixelCopiesItsAtlasCellExactly) {
    Ready();
    std::vector<uint16_t> atlas(256 * 256);
    LockedRect lr;
    ASSERT_EQ(font_.texture()->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Copied row by row because the locked pitch may be larger than the 512 bytes of a row's
    // texels.
    for (int r = 0; r < 256; ++r)
        std::memcpy(&atlas[r * 256], static_cast<const uint8_t*>(lr.pBits) + r * lr.Pitch, 256 * 2);
    font_.texture()->UnlockRect(0);
    for (unsigned char c : {'W', 'g', '#'}) {
        SCOPED_TRACE(c);
        const float* e = font_.texCoords(c);
        // The coordinates are left, top, right, bottom as fractions of the atlas. Adding 0.5
        // before the cast rounds to the nearest texel, so a product of 29.9999 gives 30 and not
        // 29.
        const int u0 = static_cast<int>(e[0] * 256 + 0.5f), v0 = static_cast<int>(e[1] * 256 + 0.5f);
        const int w = static_cast<int>((e[2] - e[0]) * 256 + 0.5f), h = static_cast<int>((e[3] - e[1]) * 256 + 0.5f);
        const char text[2] = {static_cast<char>(c), 0};
        for (DWORD flags : {0u, static_cast<unsigned>(FONT_FILTERED)}) {
            SCOPED_TRACE(flags);
            dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
            dev_->BeginScene();
            ASSERT_EQ(font_.DrawScreenText(30, 40, 0xFFFFFFFF, text, flags), S_OK);
            dev_->EndScene();
            auto px = Frame();
            int lit = 0, mismatched = 0;
            for (int y = 0; y < static_cast<int>(kH); ++y)
                for (int x = 0; x < static_cast<int>(kW); ++x) {
                    const int k = x - 30, r = y - 40;
                    int want = 0;
                    // The alpha is the top four bits of the texel, and 17 stretches 0 to 15 over 0
                    // to 255: 8 becomes 136 and 15 becomes 255. White blended over black shows
                    // that alpha as its brightness. Outside the cell the pixel must be black.
                    if (k >= 0 && k < w && r >= 0 && r < h) want = ((atlas[(v0 + r) * 256 + u0 + k] >> 12) & 0xF) * 17;
                    const int got = static_cast<int>((px[y * kW + x] >> 8) & 0xFF);  // green
                    if (want) ++lit;
                    // One step of slack for rounding in the blend. Even the weakest alpha, 1 * 17
                    // = 17, must reach the screen, so the alpha test may drop nothing but zero.
                    if (std::abs(got - want) > 1) ++mismatched;
                }
            // An empty cell would match a blank frame perfectly; this rules that out.
            EXPECT_GT(lit, 10);
            EXPECT_EQ(mismatched, 0);
        }
    }
}

// Scaled text: x from -1 (left edge) to 1 (right edge), y from -1 at the top, heights as fractions
// of the viewport's height. World text: 10 texels per unit, centred on the origin with its flag.
TEST_F(FontTest, ScaledAndWorldTextLandWhereTheirUnitsSay) {
    Ready();
    // The lit pixels' bounding box, with both ends inclusive. A blank frame leaves x1 at -1, which
    // the callers test before using the box.
    auto bounds = [](const std::vector<uint32_t>& px, int* x0, int* y0, int* x1, int* y1) {
        *x0 = *y0 = 1 << 20;
        *x1 = *y1 = -1;
        for (int y = 0; y < static_cast<int>(kH); ++y)
            for (int x = 0; x < static_cast<int>(kW); ++x)
                if (px[y * kW + x] & 0xFFFFFF) {
                    *x0 = std::min(*x0, x), *y0 = std::min(*y0, y);
                    *x1 = std::max(*x1, x), *y1 = std::max(*y1, y);
                }
    };
    SIZE size{};
    font_.MeasureText("HH", &size);
    // x maps to (x + 1) / 2 * 256 and y to (y + 1) / 2 * 128, so (-1, -1) starts at pixel (0, 0)
    // and (0, 0) at (128, 64).
    const struct {
        float x, y, scale;
        int left, top;  // where the first line's cell starts
    } scaled[] = {{-1, -1, 0.25f, 0, 0}, {0, 0, 0.125f, 128, 64}};
    for (const auto& c : scaled) {
        SCOPED_TRACE(c.scale);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev_->BeginScene();
        ASSERT_EQ(font_.DrawScaledText(c.x, c.y, 0.5f, c.scale, c.scale, 0xFFFFFFFF, "HH", 0), S_OK);
        dev_->EndScene();
        int x0, y0, x1, y1;
        bounds(Frame(), &x0, &y0, &x1, &y1);
        // A scale of 0.25 gives 32 pixels and 0.125 gives 16.
        const float cell = c.scale * kH;  // one line height on screen
        ASSERT_GE(x1, 0) << "nothing drawn";
        EXPECT_GE(x0, c.left);
        EXPECT_GE(y0, c.top);
        EXPECT_LE(y1, c.top + static_cast<int>(cell));
        EXPECT_GT(y1 - y0, static_cast<int>(cell * 0.4f));  // the glyphs grew with the scale
        // The glyphs keep their proportions, so the width grows by cell / size.cy. An extent of 24
        // by 16 drawn with a 32-pixel cell would be 48 pixels wide.
        EXPECT_LE(x1, c.left + static_cast<int>(size.cx * cell / size.cy) + 1);
    }

    // An orthographic camera of 10 pixels per unit: centred world text is centred on the screen.
    Matrix id, proj;
    MatrixIdentity(&id);
    // 25.6 units across 256 pixels and 12.8 down 128 are 10 pixels per unit. World text has 10
    // texels per unit, so a texel covers one pixel and the measured extent can be compared with
    // the screen directly. The depth range of -1 to 1 keeps the plane z = 0 in view.
    MatrixOrthoOffCenterLH(&proj, -12.8f, 12.8f, -6.4f, 6.4f, -1.0f, 1.0f);
    dev_->SetTransform(D3DTS_WORLD, &id);
    dev_->SetTransform(D3DTS_VIEW, &id);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    // The test sets up no light or material, so lighting must not decide the text's colour.
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev_->BeginScene();
    ASSERT_EQ(font_.DrawText3D("HH", FONT_CENTERED), S_OK);
    dev_->EndScene();
    int x0, y0, x1, y1;
    bounds(Frame(), &x0, &y0, &x1, &y1);
    ASSERT_GE(x1, 0) << "nothing drawn";
    EXPECT_GE(x0, 128 - size.cx / 2 - 1);
    EXPECT_LE(x1, 128 + size.cx / 2 + 1);
    EXPECT_GE(y0, 64 - size.cy / 2 - 1);
    EXPECT_LE(y1, 64 + size.cy / 2 + 1);
    // The bounds above would also accept text that is far too small, so the ink has to cover more
    // than half the measured width.
    EXPECT_GT(x1 - x0, size.cx / 2);
}

// A text past one batch draws the same pixels as its lines drawn one by one.
TEST_F(FontTest, ABatchSplitLosesNoGlyph) {
    Ready();
    const std::string line(17, 'I');
    // Line breaks are not glyphs, so 3 * 17 = 51 is one more than a batch holds. The split falls
    // before the last glyph of the third line.
    const std::string three = line + "\n" + line + "\n" + line;  // 51 glyphs
    // The leading line breaks move each line down to the row it has in the joined text.
    const std::string lines[] = {line, "\n" + line, "\n\n" + line};
    dev_->BeginScene();
    uint64_t before = dev_->stats().draws;
    DrawFrame(three.c_str(), 4, 4);
    EXPECT_EQ(dev_->stats().draws - before, 2u);
    const std::vector<uint32_t> together = Frame();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // There is no clear between these draws, so the lines add up to one frame to compare with the
    // joined text.
    for (const std::string& l : lines) ASSERT_EQ(font_.DrawScreenText(4, 4, 0xFFFFFFFF, l.c_str(), 0), S_OK);
    dev_->EndScene();
    EXPECT_TRUE(Frame() == together);
}

TEST_F(FontTest, MeasuringFollowsTheAtlas) {
    SIZE s{};
    EXPECT_EQ(font_.MeasureText("abc", &s), S_OK);  // before any atlas: nothing to measure
    EXPECT_EQ(s.cx, 0);
    Ready();
    // The atlas is square, so its width also turns a v difference into texels. The space stands
    // for any glyph, as the cells share one line height.
    const float lineH = (font_.texCoords(' ')[3] - font_.texCoords(' ')[1]) * font_.textureWidth();
    auto width = [&](unsigned char c) { return (font_.texCoords(c)[2] - font_.texCoords(c)[0]) * 256.0f; };
    // An empty text has no width but still counts as one line.
    ASSERT_EQ(font_.MeasureText("", &s), S_OK);
    EXPECT_EQ(s.cx, 0);
    EXPECT_EQ(s.cy, static_cast<LONG>(lineH));
    ASSERT_EQ(font_.MeasureText("ab\nc", &s), S_OK);
    // The width is that of the widest line, not the sum, and the one line break makes the height
    // two lines.
    EXPECT_EQ(s.cx, static_cast<LONG>(std::max(width('a') + width('b'), width('c'))));
    EXPECT_EQ(s.cy, static_cast<LONG>(2 * lineH));
    SIZE plain{}, noisy{};
    font_.MeasureText("AB", &plain);
    font_.MeasureText("A\t\rB\x85", &noisy);
    EXPECT_EQ(plain.cx, noisy.cx);
    EXPECT_EQ(font_.MeasureText(nullptr, &s), E_FAIL);
    EXPECT_EQ(font_.MeasureText("a", nullptr), E_FAIL);
}

TEST_F(FontTest, HooksSurviveAResetAndDrawsWithoutTheirObjectsFail) {
    Ready();
    // The font's dynamic buffer lives in the default pool: a reset waits for its release.
    EXPECT_EQ(dev_->Reset(&pp_), D3DERR_INVALIDCALL);
    // Released twice on purpose: the second call finds nothing to free and must still succeed.
    ASSERT_EQ(font_.ReleaseVolatileResources(), S_OK);
    ASSERT_EQ(font_.ReleaseVolatileResources(), S_OK);
    // Not the default, so a failed draw that changed the cull mode without putting it back would
    // be noticed.
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    EXPECT_EQ(font_.DrawScreenText(0, 0, 0xFFFFFFFF, "lost", 0), E_FAIL);
    EXPECT_EQ(font_.DrawText3D("lost", 0), E_FAIL);
    DWORD cull = 0;
    dev_->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, D3DCULL_CW);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    ASSERT_EQ(dev_->Reset(&pp_), D3D_OK);
    ASSERT_EQ(font_.CreateVolatileResources(), S_OK);

    // The managed atlas carried over: text still draws inside its extent.
    SIZE size{};
    font_.MeasureText("Reset", &size);
    DrawFrame("Reset", 40, 50);
    int in = 0, out = 0;
    Ink(Frame(), 40, 50, 40 + size.cx, 50 + size.cy, &in, &out);
    EXPECT_GT(in, 20);
    EXPECT_EQ(out, 0);

    // The same repeated release for the device side, after the volatile part is gone. From then on
    // a draw has to fail cleanly rather than use a freed atlas.
    ASSERT_EQ(font_.ReleaseVolatileResources(), S_OK);
    ASSERT_EQ(font_.ReleaseDeviceResources(), S_OK);
    ASSERT_EQ(font_.ReleaseDeviceResources(), S_OK);
    EXPECT_EQ(font_.DrawScreenText(0, 0, 0xFFFFFFFF, "gone", 0), E_FAIL);
}

// The game's create hook runs on every device creation, and a restore may come twice: either call
// repeated leaves a font that draws the same glyphs, lets the device reset and leaks nothing.
TEST_F(FontTest, RepeatedCreationsLeaveAWorkingFont) {
    // AddRef returns the new count: the fixture's reference, the one just taken, and one for each
    // live resource. With three resources it returns 5, and 5 - 2 = 3.
    auto live = [&] {
        ULONG n = dev_->AddRef();  // the owner's two references plus one per live resource
        dev_->Release();
        return n - 2;
    };
    const char* text = "Voltrix 42";
    for (bool deviceCall : {true, false}) {
        SCOPED_TRACE(deviceCall ? "device resources again" : "volatile resources again");
        Ready();
        DrawFrame(text, 20, 30);
        const std::vector<uint32_t> first = Frame();
        const ULONG liveBefore = live();
        // The repeated call must replace or keep the old objects, not add to them, hence the
        // unchanged count below. After the device hook alone the font draws again at once, without
        // another volatile call.
        ASSERT_EQ(deviceCall ? font_.CreateDeviceResources(dev_) : font_.CreateVolatileResources(), S_OK);
        EXPECT_EQ(live(), liveBefore);
        DrawFrame(text, 20, 30);
        EXPECT_TRUE(Frame() == first) << "the glyphs changed";
        ASSERT_EQ(font_.ReleaseVolatileResources(), S_OK);
        // A forgotten dynamic buffer from the repeated creation would still sit in the default
        // pool and make this reset fail.
        EXPECT_EQ(dev_->Reset(&pp_), D3D_OK);
        ASSERT_EQ(font_.CreateVolatileResources(), S_OK);
        DrawFrame(text, 20, 30);
        EXPECT_TRUE(Frame() == first) << "the glyphs changed after the reset";
        font_.ReleaseVolatileResources();
        font_.ReleaseDeviceResources();
        // Each round ends with no resource alive, so the second one starts from an empty font.
        EXPECT_EQ(live(), 0u);
    }
}

TEST_F(FontTest, ASmallDeviceShrinksTheAtlasAndDrawsGlyphsLarger) {
    // Has to come before the font is created, since the atlas size is settled in
    // CreateDeviceResources.
    dev_->OverrideMaxTextureWidth(512);
    CTextureFont big("Tahoma", 41, 0);
    ASSERT_EQ(big.CreateDeviceResources(dev_), S_OK);
    EXPECT_EQ(big.textureWidth(), 512u);
    // The atlas is half as wide as this font size asks for, so glyphs are rasterised at half size
    // and drawn twice as large. The height follows: 41 * 96 / 72 is about 54.7 pixels, and half of
    // that gives -27.
    EXPECT_FLOAT_EQ(big.textScale(), 0.5f);
    EXPECT_EQ(big.fontHeight(), -27);
    ASSERT_EQ(big.CreateVolatileResources(), S_OK);
    // One glyph on screen spans twice its atlas cell.
    const float* e = big.texCoords('I');
    const float cellH = (e[3] - e[1]) * 512.0f;
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev_->BeginScene();
    ASSERT_EQ(big.DrawScreenText(0, 0, 0xFFFFFFFF, "I", 0), S_OK);
    dev_->EndScene();
    auto px = Frame();
    int lowest = -1;
    for (int y = 0; y < static_cast<int>(kH); ++y)
        for (int x = 0; x < static_cast<int>(kW); ++x)
            if (px[y * kW + x] & 0xFFFFFF) lowest = y;
    // With a cell of 44 texels the lowest lit row must lie between 45 and 88. Unmagnified, the
    // glyph would end within the first 44 rows; a blank frame leaves -1 and fails as well.
    EXPECT_GT(lowest, static_cast<int>(cellH));
    EXPECT_LT(lowest, static_cast<int>(2 * cellH) + 1);
    // This font is local to the test, so TearDown does not release it, yet its resources must be
    // gone before the device's count is checked.
    big.ReleaseVolatileResources();
    big.ReleaseDeviceResources();
}

}  // namespace
