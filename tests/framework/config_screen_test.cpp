// The input configuration screen in a real window under Xvfb: it opens over the last frame, rebinds
// an action with the device itself, and the choice survives a restart; Cancel keeps the old one.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ActionMapInput.h"
#include "platform/input/InputConfig.h"
#include "platform/window/Window.h"
#include "support/InputFixture.h"

using namespace testsupport;

namespace {

// Stands in for the application's per-device callback: it accepts each device and attaches
// nothing.
HRESULT NoData(InputDeviceEntry*, const DIDEVICEINSTANCE*, void*) {
    return S_OK;
}

class ConfigScreen : public ::testing::Test {
protected:
    void SetUp() override {
        plat::WindowDesc d;
        d.title = "input test";
        d.clientWidth = 640;
        d.clientHeight = 480;
        d.hidden = true;  // other tests' windows on the same display must not take its focus
        std::string err;
        win_ = plat::Window::Create(d, &err);
        // A skip here also skips the test body, but TearDown still runs, so it has to cope with a
        // null window.
        if (!win_) GTEST_SKIP() << "no display: " << err;
    }
    void TearDown() override {
        // The hook holds pointers to locals of the test, which are gone by now, so it must not be
        // called again. The presses are shared by all tests and are reset for the same reason: a
        // leftover would act on the next screen.
        plat::SetModalPassHook(nullptr);
        plat::ConfigScreenPressesForTesting() = plat::ConfigScreenPresses{};
        if (win_) win_->Destroy();
    }
    // The keyboard's list entry.
    static InputDeviceEntry* Keyboard(CActionMapInput& m) {
        // The entry returned points into the list the manager hands out, so it must not be used
        // after the manager is gone.
        InputDeviceEntry* list = nullptr;
        DWORD n = 0;
        m.GetDeviceList(&list, &n);
        for (DWORD i = 0; i < n; ++i) {
            DIDEVICEINSTANCE info;
            list[i].device->GetDeviceInfo(&info);
            if (info.dwDevType == DI8DEVTYPE_KEYBOARD) return &list[i];
        }
        return nullptr;
    }
    static std::vector<DIDEVICEOBJECTDATA> Poll(InputDeviceEntry* e) {
        // Data can be read only from an acquired device. The count goes in as the room in the
        // array and comes back as the number of records; a failed read looks the same as no input.
        e->device->Acquire();
        DIDEVICEOBJECTDATA recs[10];
        DWORD n = 10;
        if (FAILED(e->device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), recs, &n, 0))) return {};
        return std::vector<DIDEVICEOBJECTDATA>(recs, recs + n);
    }
    // Presses the keyboard's "Fire Button" control, then Space on the keyboard, then finish.
    void Script(bool ok, int* passes, bool* sawModal) {
        plat::SetModalPassHook([=](int pass) {
            *passes = pass + 1;
            *sawModal = *sawModal || plat::IsModalActive();
            auto& press = plat::ConfigScreenPressesForTesting();
            // The steps lie several passes apart, so the screen has taken up one before the next
            // arrives. Action 7 counts from 0; it is the one that reports 8 in the tests.
            if (pass == 2) press.device = 0, press.action = 7;
            if (pass == 5) {
                PushKey(SDL_SCANCODE_SPACE, true);
                PushKey(SDL_SCANCODE_SPACE, false);
            }
            if (pass == 8) (ok ? press.ok : press.cancel) = true;
            if (pass > 300) press.cancel = true;  // never hang the run
        });
    }
    uintptr_t FireFrom(CActionMapInput& m, SDL_Scancode sc) {
        InputDeviceEntry* kb = Keyboard(m);
        // This first poll acquires the device and drains older records, so the first record read
        // afterwards is the new press. A result of 0 means the key has no action.
        Poll(kb);
        PushKey(sc, true);
        PushKey(sc, false);
        SDL_PumpEvents();
        auto recs = Poll(kb);
        return recs.empty() ? 0 : recs[0].uAppData;
    }

    ScopedSettings settings;
    GameActions game;
    HWND win_ = nullptr;
};

TEST_F(ConfigScreen, RebindsWithTheDeviceAndTheChoiceSurvivesARestart) {
    int passes = 0;
    bool sawModal = false;
    {
        CActionMapInput m;
        ASSERT_EQ(m.hrCreate(win_, nullptr, &game.format, &NoData, nullptr), S_OK);
        ASSERT_NE(Keyboard(m), nullptr);
        // A key held when the screen opens counts as released afterwards.
        InputDeviceEntry* kb = Keyboard(m);
        Poll(kb);
        PushKey(SDL_SCANCODE_LEFT, true);
        SDL_PumpEvents();
        // The single record proves that the press has arrived and the key is held when the screen
        // opens.
        ASSERT_EQ(Poll(kb).size(), 1u);

        Script(true, &passes, &sawModal);
        ASSERT_EQ(m.hrShowDeviceConfig(win_, nullptr, nullptr, DICD_EDIT, nullptr), S_OK);
        EXPECT_TRUE(sawModal);
        // The hook finishes in pass 8 and stores pass + 1, so at least 9 shows that the script got
        // to its end, and less than 300 that the emergency cancel did not end it.
        EXPECT_GE(passes, 9);
        EXPECT_LT(passes, 300);
        EXPECT_EQ(FireFrom(m, SDL_SCANCODE_SPACE), 8u);
        EXPECT_EQ(FireFrom(m, SDL_SCANCODE_F6), 0u);
        PushKey(SDL_SCANCODE_LEFT, false);
    }
    // The first manager has been destroyed, so the new mapping can only come from what was saved.
    // The left key still gives 3, so rebinding one action left the others alone.
    CActionMapInput again;
    ASSERT_EQ(again.hrCreate(win_, nullptr, &game.format, &NoData, nullptr), S_OK);
    EXPECT_EQ(FireFrom(again, SDL_SCANCODE_SPACE), 8u);
    EXPECT_EQ(FireFrom(again, SDL_SCANCODE_LEFT), 3u);
}

TEST_F(ConfigScreen, CancelKeepsTheMappingAndViewModeChangesNothing) {
    int passes = 0;
    bool sawModal = false;
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(win_, nullptr, &game.format, &NoData, nullptr), S_OK);
    // Space is still chosen for the action before the cancel, so there is a change to throw away.
    Script(false, &passes, &sawModal);
    EXPECT_EQ(m.hrShowDeviceConfig(win_, nullptr, nullptr, DICD_EDIT, nullptr), DIERR_CANCELLED);
    EXPECT_EQ(FireFrom(m, SDL_SCANCODE_F6), 8u);
    EXPECT_EQ(FireFrom(m, SDL_SCANCODE_SPACE), 0u);

    // The same presses end with OK this time, but the screen is opened with DICD_DEFAULT, so F6
    // must keep its action both here and in a new manager.
    Script(true, &passes, &sawModal);
    EXPECT_EQ(m.hrShowDeviceConfig(win_, nullptr, nullptr, DICD_DEFAULT, nullptr), S_OK);
    EXPECT_EQ(FireFrom(m, SDL_SCANCODE_F6), 8u);
    CActionMapInput again;
    ASSERT_EQ(again.hrCreate(win_, nullptr, &game.format, &NoData, nullptr), S_OK);
    EXPECT_EQ(FireFrom(again, SDL_SCANCODE_F6), 8u);
}

}  // namespace
