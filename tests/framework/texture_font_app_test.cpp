// The texture font in the framework's own window: the four device hooks drive it, text draws where
// its extent says, and a device reset through the hooks keeps it drawing.
#include <gtest/gtest.h>

#include <vector>

#include "AppFixture.h"
#include "framework/TextureFont.h"
#include "framework/util/AppUtil.h"

namespace {

int64_t g_ticks = 1000;
int64_t Ticks() {
    return g_ticks;
}
const AppTimerClock kClock{true, 1000, &Ticks, nullptr};

class FontApp : public ::testing::Test {
protected:
    void SetUp() override {
        plat::GfxSystem* probe = plat::CreateGfxSystem(nullptr);
        if (!probe) GTEST_SKIP() << "no OpenGL display";
        probe->Release();
        oldBox_ = plat::SetMessageBoxFunction(Boxes::Record);
        SetAppTimerClockForTesting(&kClock);
        ResetGraphicsAppGlobals();
        // The hooks as the game maps them.
        app_.onCreate = [this](RecordingApp& a) { return font_.CreateDeviceResources(a.m_device); };
        app_.onRestore = [this](RecordingApp&) { return font_.CreateVolatileResources(); };
        app_.onLose = [this](RecordingApp&) { return font_.ReleaseVolatileResources(); };
        app_.onDestroy = [this](RecordingApp&) { return font_.ReleaseDeviceResources(); };
        app_.onDraw = [this](RecordingApp& a) {
            a.m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
            a.m_device->BeginScene();
            drawn_ = font_.DrawScreenText(8, 6, 0xFFFFFF00, "Voltrix", 0);
            a.m_device->EndScene();
            return S_OK;
        };
        ASSERT_EQ(app_.hrCreateAppWindow(nullptr), S_OK);
    }
    void TearDown() override {
        if (plat::Window::IsWindow(app_.m_window)) plat::SendMessage(app_.m_window, WM_CLOSE, 0, 0);
        plat::Msg m;
        for (int i = 0; i < 10000 && plat::PeekMessage(&m); ++i) {
        }
        SetAppTimerClockForTesting(nullptr);
        plat::SetMessageBoxFunction(oldBox_);
    }
    HRESULT Frame() {
        g_ticks += 16;
        return app_.hrRunFrame();
    }
    // Lit pixels inside and outside the text's extent.
    void Ink(int* in, int* out) {
        SIZE s{};
        font_.MeasureText("Voltrix", &s);
        std::vector<uint32_t> px;
        UINT w = 0, h = 0;
        ASSERT_TRUE(app_.m_device->ReadBackBuffer(&px, &w, &h));
        *in = *out = 0;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                if (!(px[y * w + x] & 0xFFFFFF)) continue;
                bool inside = x >= 8 && x < 8u + s.cx && y >= 6 && y < 6u + s.cy;
                (inside ? *in : *out) += 1;
            }
    }

    RecordingApp app_;
    CTextureFont font_{"Tahoma", 12, 0};
    HRESULT drawn_ = E_FAIL;
    plat::MessageBoxFn oldBox_ = nullptr;
};

TEST_F(FontApp, TextDrawsInTheWindowAndAfterAReset) {
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(drawn_, S_OK);
    int in = 0, out = 0;
    Ink(&in, &out);
    EXPECT_GT(in, 30);
    EXPECT_EQ(out, 0);

    // A device that needs a reset goes through the invalidate and restore hooks; the next frame
    // draws the text again from the atlas that survived.
    app_.m_device->ForceCooperativeLevel(plat::GfxDevice::Coop::NotReset);
    app_.log.clear();
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(app_.Joined(), "lose restore");
    drawn_ = E_FAIL;
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(drawn_, S_OK);
    Ink(&in, &out);
    EXPECT_GT(in, 30);
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(Boxes::list().empty());
}

}  // namespace
