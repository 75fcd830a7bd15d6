// The main form on screen under Xvfb, driven by injected SDL events.
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "frontend/FrontEndApp.h"
#include "support/PrivateDisplay.h"
#include "tests/frontend/Drive.h"
#include "tests/frontend/Layout.h"

// Last: the X headers define names (None, Bool) that others use.
#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>

using frontend::FrontEndApp;
using frontend::MainFormPlace;
using frontend::Mode;

namespace {

// The colours of a picture, and of the window as the X server holds it, top row first.
std::vector<uint8_t> Rgb(const frontend::Picture& p) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) out.insert(out.end(), &p.rgba[i], &p.rgba[i + 3]);
    return out;
}
std::vector<uint8_t> WindowRgb(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    XImage* im = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!im) return {};
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long px = XGetPixel(im, x, y);
            out.insert(out.end(),
                       {static_cast<uint8_t>(px >> 16), static_cast<uint8_t>(px >> 8), static_cast<uint8_t>(px)});
        }
    XDestroyImage(im);
    return out;
}

struct WindowFixture : ::testing::Test {
    fetest::Layout l;
    // Not owned: it points at the player that was moved into the app, so it is null before
    // StartApp and must not be used once the app is gone.
    fetest::FakeMusic* music = nullptr;
    std::vector<std::pair<std::string, std::string>> starts;
    // Declared after starts and before the clock members, which are plain values; the callbacks
    // given to the app use this fixture, so the app must not outlive it.
    std::unique_ptr<FrontEndApp> app;
    bool clockStopped = false;  // the app's clock then stands at clockMs
    double clockMs = 0.0;

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
        fetest::WriteBytes(l.names(), "Home\r\nClub\r\n");
        fetest::WriteBytes(l.ips(), "10.0.0.1\r\n10.0.0.2\r\n");
    }

    void StartApp() {
        frontend::AppOptions o;
        o.programDir = l.bin;
        auto m = std::make_unique<fetest::FakeMusic>();
        // Taken before the move, which leaves m empty.
        music = m.get();
        o.music = std::move(m);
        o.localAddress = [] { return std::string("10.0.0.5"); };
        // Other tests' windows come and go on the same display and move its one pointer: only the
        // mouse events of this test count.
        o.acceptEvent = fetest::OnlyInjectedMouse;
        // Records program and folder and launches nothing.
        o.startProgram = [this](const std::string& p, const std::string& d) { starts.emplace_back(p, d); };
        // The intro needs a running clock; a test may stop it afterwards.
        o.clockMs = [this] {
            // Once stopped, the clock keeps its last reading, which a test can then move forward
            // by adding to clockMs.
            if (!clockStopped)
                clockMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                              .count();
            return clockMs;
        };
        app = std::make_unique<FrontEndApp>(std::move(o));
        std::string error;
        ASSERT_TRUE(app->Start(&error)) << error;
        Frames(3);
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) app->RunFrame();
    }

    void ClickAt(int x, int y) {
        // Motion, press and release each get frames of their own, so the app sees the pointer over
        // the control before the button goes down, and the press before the release.
        fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, x, y);
        Frames(2);
        fetest::PushMouse(app->Window(), SDL_MOUSEBUTTONDOWN, x, y);
        Frames(1);
        fetest::PushMouse(app->Window(), SDL_MOUSEBUTTONUP, x, y);
        Frames(2);
    }
    // The middle of a control of the main form, or its text's start for those sized by their text.
    void Click(const char* control) {
        const auto& p = MainFormPlace(control);
        // An empty name is taken as an unknown control; without this check a mistyped name would
        // click at some unrelated spot.
        ASSERT_NE(p.name[0], 0) << control;
        if (p.w == 0)
            ClickAt(p.x + 6, p.y + 8);
        else
            ClickAt(p.x + p.w / 2, p.y + p.h / 2);
    }
    void ClickDialog(const char* control) {
        const auto& p = frontend::DialogPlace(control);
        // Dialog places count from the dialog's own corner, so its position in the window is
        // added.
        ClickAt(frontend::kDialogLeft + p.x + p.w / 2, frontend::kDialogTop + p.y + p.h / 2);
    }
    void Type(const std::string& text) {
        fetest::PushText(app->Window(), text);
        Frames(2);
    }
    // Row i of the server list.
    void ClickServer(int i) {
        const auto& p = MainFormPlace("ListBox1");
        // Rows are 17 pixels high below a 2 pixel edge, and 7 more reach inside the row: row 2 is
        // clicked at p.y + 2 + 34 + 7 = p.y + 43.
        ClickAt(p.x + 40, p.y + 2 + i * 17 + 7);
    }
};

}  // namespace

TEST_F(WindowFixture, OpensBorderlessAtItsSizeInJoinMode) {
    const bool threadsSet = std::getenv("LP_NUM_THREADS") != nullptr;
    StartApp();
    // The launcher's own renderer setting is not handed on to the programs it starts.
    if (!threadsSet) {
        EXPECT_EQ(std::getenv("LP_NUM_THREADS"), nullptr);
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(app->Window(), &w, &h);
    EXPECT_EQ(w, 502);
    EXPECT_EQ(h, 314);
    const Uint32 flags = SDL_GetWindowFlags(app->Window());
    EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    EXPECT_STREQ(SDL_GetWindowTitle(app->Window()), "Voltrix - Front End");
    EXPECT_EQ(app->Form().CheckedMode(), Mode::SelectServer);
    EXPECT_EQ(app->Form().ListBox1.itemIndex, 0);
    EXPECT_EQ(app->Form().LabelIPAddress, "Your IP-Address: 10.0.0.5");
    ASSERT_EQ(music->opened.size(), 1u);
    EXPECT_TRUE(music->playing);
}

TEST_F(WindowFixture, AddAServerPickItTypeANicknameAndStart) {
    StartApp();
    Click("RadioButtonLocalServer");
    EXPECT_EQ(app->Form().CheckedMode(), Mode::LocalServer);
    EXPECT_FALSE(app->Form().ListBox1.enabled);

    Click("ButtonAddServer");
    ASSERT_TRUE(app->Form().Form2.Visible);
    // Gives the dialog frames to come up before its fields are clicked.
    Frames(2);
    ClickDialog("EditName");
    Type("Station \xC3\x9F");  // sharp s, a Windows-1252 letter
    ClickDialog("EditIP");
    Type("10.0.0.3");
    ClickDialog("ButtonAdd");
    EXPECT_FALSE(app->Form().Form2.Visible);
    ASSERT_EQ(app->Form().ListBox1.items.size(), 3u);
    EXPECT_EQ(app->Form().ListBox1.items[2], "Station \xC3\x9F");

    Click("RadioButtonSelectServer");
    EXPECT_EQ(app->Form().CheckedMode(), Mode::SelectServer);
    // Going back to join mode chooses the first server again, not the one just added.
    EXPECT_EQ(app->Form().ListBox1.itemIndex, 0);
    // Row 2 is the new server, so its address must turn up in the game's settings below.
    ClickServer(2);
    EXPECT_EQ(app->Form().ListBox1.itemIndex, 2);

    Click("EditNick");
    Type("Ace");
    EXPECT_EQ(app->Form().EditNick.text, "Ace");
    Click("ButtonStartGame");
    EXPECT_TRUE(app->Terminated());
    // After the form has ended, RunFrame returns false, which tells the caller's loop to stop.
    EXPECT_FALSE(app->RunFrame());
    // The address and nickname are already on disk before Finish runs; the lists are checked after
    // it.
    EXPECT_EQ(fetest::ReadBytes(l.cfg()), "10.0.0.3\r\nAce\r\n");

    app->Finish();
    EXPECT_EQ(music->closes, 1);
    // The form holds UTF-8 and the file Windows-1252: the two bytes C3 9F are saved as the single
    // byte DF.
    EXPECT_EQ(fetest::ReadBytes(l.names()), "Home\r\nClub\r\nStation \xDF\r\n");
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "10.0.0.1\r\n10.0.0.2\r\n10.0.0.3\r\n");
    // Join mode starts the game alone, without a server.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, l.game + "/Voltrix");
    EXPECT_EQ(starts[0].second, l.game);
}

TEST_F(WindowFixture, MissingNicknameShowsTheMessageUntilOk) {
    StartApp();
    Click("RadioButtonDedicatedServer");
    EXPECT_FALSE(app->Form().EditNick.enabled);
    Click("RadioButtonLocalServer");
    // The nickname is still empty, and local mode needs one, so the click brings up a message
    // instead of a start.
    Click("ButtonStartGame");
    ASSERT_EQ(app->PendingMessages().size(), 1u);
    EXPECT_EQ(app->PendingMessages()[0], frontend::kMissedSomething);
    EXPECT_FALSE(app->Terminated());
    Frames(3);
    // The box is modal: the form's buttons do nothing while it is up.
    Click("ButtonExit");
    EXPECT_FALSE(app->Terminated());
    // Press and release go into separate frames; the box must be gone once both are handled, and
    // the form's buttons must work again.
    fetest::PushKey(app->Window(), SDLK_RETURN, true);
    Frames(1);
    fetest::PushKey(app->Window(), SDLK_RETURN, false);
    Frames(2);
    EXPECT_TRUE(app->PendingMessages().empty());
    Click("ButtonExit");
    EXPECT_TRUE(app->Terminated());
    app->Finish();
    EXPECT_TRUE(starts.empty());
    // The refused start must not leave a settings file behind.
    EXPECT_FALSE(std::filesystem::exists(l.cfg()));
}

TEST_F(WindowFixture, DeleteServersThenExitEmptiesTheLists) {
    StartApp();
    Click("ButtonDelete");
    EXPECT_TRUE(app->Form().ListBox1.items.empty());
    Click("Button1");
    EXPECT_EQ(app->Clipboard(), "My IP-Address: 10.0.0.5");
    Click("ButtonExit");
    EXPECT_TRUE(app->Terminated());
    app->Finish();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "");
    EXPECT_EQ(fetest::ReadBytes(l.ips()), "");
    EXPECT_TRUE(starts.empty());
}

TEST_F(WindowFixture, WindowCloseSavesListsAndStartsNothing) {
    StartApp();
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // The quit event is taken in this very frame, so RunFrame already returns false.
    EXPECT_FALSE(app->RunFrame());
    app->Finish();
    EXPECT_EQ(fetest::ReadBytes(l.names()), "Home\r\nClub\r\n");
    EXPECT_TRUE(starts.empty());
}

TEST_F(WindowFixture, ScreenshotOfTheMainForm) {
    // Replaces the lists from SetUp, which works because StartApp has not read them yet.
    fetest::WriteBytes(l.names(), "Home Station\r\nClub Orbital\r\nFrag Hall\r\n");
    fetest::WriteBytes(l.ips(), "10.0.0.1\r\n10.0.0.2\r\n10.0.0.3\r\n");
    StartApp();
    Click("EditNick");
    Type("Ace");
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, 400, 200);
    Frames(30);
    frontend::Picture shot;
    // The request is filled in by the next frame, so the picture must stay alive through the
    // Frames call.
    app->CaptureNextFrame(&shot);
    Frames(1);
    ASSERT_EQ(shot.width, 502);
    ASSERT_EQ(shot.height, 314);
    auto px = [&](int x, int y) {
        // Pixels lie row by row, four bytes each: (250, 270) in a picture 502 wide starts at byte
        // (270 * 502 + 250) * 4 = 543160.
        const uint8_t* p = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4];
        return frontend::Rgb{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(250, 270), frontend::kNavy);    // the server list's background, below its entries
    EXPECT_EQ(px(495, 230), frontend::kBlack);   // the form
    EXPECT_EQ(px(279, 184), frontend::kMaroon);  // the animation's corner
    EXPECT_EQ(px(250, 300), frontend::kNavy);    // the nickname field

    const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
    std::filesystem::create_directories(dir);
    // The surface borrows the pixels without copying, so shot must outlive it. A row is 502 * 4 =
    // 2008 bytes, and on a little-endian machine this format reads them as red, green, blue,
    // alpha.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(shot.rgba.data(), shot.width, shot.height, 32, shot.width * 4,
                                                        SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IMG_SavePNG(s, (dir + "/frontend_main_form.png").c_str()), 0);
    SDL_FreeSurface(s);

    Click("ButtonAddServer");
    Frames(3);
    frontend::Picture dialog;
    app->CaptureNextFrame(&dialog);
    Frames(1);
    s = SDL_CreateRGBSurfaceWithFormatFrom(dialog.rgba.data(), dialog.width, dialog.height, 32, dialog.width * 4,
                                           SDL_PIXELFORMAT_ABGR8888);
    EXPECT_EQ(IMG_SavePNG(s, (dir + "/frontend_add_server.png").c_str()), 0);
    SDL_FreeSurface(s);

    // An empty field: the dialog closes and the message box follows.
    ClickDialog("ButtonAdd");
    // The message is queued by the form and needs frames to be drawn before the capture.
    Frames(3);
    ASSERT_EQ(app->PendingMessages().size(), 1u);
    frontend::Picture message;
    app->CaptureNextFrame(&message);
    Frames(1);
    s = SDL_CreateRGBSurfaceWithFormatFrom(message.rgba.data(), message.width, message.height, 32, message.width * 4,
                                           SDL_PIXELFORMAT_ABGR8888);
    EXPECT_EQ(IMG_SavePNG(s, (dir + "/frontend_message.png").c_str()), 0);
    SDL_FreeSurface(s);
}

TEST_F(WindowFixture, AnIdleFormDrawsOnlyWhatChanges) {
    // A display of our own: no other test's window covers ours, so the window's pixels can be read.
    const std::string& display = testsupport::PrivateDisplay::Ensure();
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    StartApp();
    clockStopped = true;
    Frames(5);
    const frontend::RepaintCounts settled = app->Repaints();
    const long framesSettled = app->FramesDrawn(), changesSettled = app->Changes();
    Frames(50);
    EXPECT_EQ(app->FramesDrawn(), framesSettled) << "frames drawn with nothing new";
    EXPECT_EQ(app->Changes(), changesSettled) << "frames built with nothing new";
    frontend::Picture before;
    app->CaptureNextFrame(&before);
    Frames(1);
    EXPECT_EQ(app->Repaints().whole, settled.whole);
    EXPECT_EQ(app->Repaints().animation, settled.animation);

    // The animation's next frame repaints its rectangle alone, once; the window shows the whole form.
    const frontend::AnimationClip* clip = frontend::FindAviResource("Harvane");
    ASSERT_NE(clip, nullptr);
    ASSERT_GT(clip->frames.size(), 1u);
    clockMs += 1000.0 / clip->framesPerSecond;
    Frames(10);
    const auto& a = MainFormPlace("AnimateHarvane");
    const SDL_Rect r = app->LastRepaint();
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{a.x, a.y, a.w, a.h}));
    frontend::Picture next;
    app->CaptureNextFrame(&next);
    Frames(1);
    EXPECT_EQ(app->Repaints().animation, settled.animation + 1);
    EXPECT_EQ(app->Repaints().whole, settled.whole);
    ASSERT_EQ(next.rgba.size(), before.rgba.size());
    size_t changedInside = 0, changedOutside = 0;
    for (int y = 0; y < next.height; ++y)
        for (int x = 0; x < next.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * next.width + x) * 4;
            const bool differs = std::memcmp(&next.rgba[i], &before.rgba[i], 3) != 0;
            const bool inside = x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h;
            (inside ? changedInside : changedOutside) += differs;
        }
    EXPECT_GT(changedInside, 0u);
    EXPECT_EQ(changedOutside, 0u);
    EXPECT_TRUE(WindowRgb(app->Window()) == Rgb(next)) << "the window shows what was drawn";

    // A change is drawn once; input that changes nothing on screen draws nothing, nor does the music's
    // restart.
    const frontend::RepaintCounts animated = app->Repaints();
    const auto& exit = MainFormPlace("ButtonExit");
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, exit.x + 10, exit.y + 10);
    Frames(10);
    EXPECT_EQ(app->Repaints().whole, animated.whole + 1);
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, 495, 230);
    Frames(10);
    EXPECT_EQ(app->Repaints().whole, animated.whole + 2);
    const long frames = app->FramesDrawn();
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, 490, 225);
    music->ended = true;
    Frames(10);
    EXPECT_EQ(music->replays, 1);
    EXPECT_EQ(app->FramesDrawn(), frames);
    // The form painted whole looks as the one the animation's repaint left.
    frontend::Picture whole;
    app->CaptureNextFrame(&whole);
    Frames(1);
    EXPECT_TRUE(whole.rgba == next.rgba);
    EXPECT_TRUE(WindowRgb(app->Window()) == Rgb(next));

    // With the add-server dialog over a part of the animation, its repaint leaves the dialog on top.
    clockStopped = false;
    Click("ButtonAddServer");
    ASSERT_TRUE(app->Form().Form2.Visible);
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, 5, 5);
    Frames(5);
    clockStopped = true;
    Frames(3);
    const long partials = app->Repaints().animation;
    clockMs += 1000.0 / clip->framesPerSecond;
    Frames(3);
    frontend::Picture over;
    app->CaptureNextFrame(&over);
    Frames(1);
    EXPECT_EQ(app->Repaints().animation, partials + 1);
    const auto& cancel = frontend::DialogPlace("ButtonCancel");
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, frontend::kDialogLeft + cancel.x + 5,
                      frontend::kDialogTop + cancel.y + 5);
    Frames(3);
    fetest::PushMouse(app->Window(), SDL_MOUSEMOTION, 5, 5);
    Frames(3);
    frontend::Picture overWhole;
    app->CaptureNextFrame(&overWhole);
    Frames(1);
    EXPECT_TRUE(overWhole.rgba == over.rgba);
    EXPECT_TRUE(WindowRgb(app->Window()) == Rgb(over));
}

TEST_F(WindowFixture, CaptionsFitTheirButtonsAndDisabledControlsShowTheirGrey) {
    StartApp();
    Click("RadioButtonDedicatedServer");
    Frames(3);
    frontend::Picture shot;
    app->CaptureNextFrame(&shot);
    Frames(1);
    // Without a minimum, the loop below would pass on an empty list.
    ASSERT_GE(app->Captions().size(), 5u);
    // Widths are floats, so a hundredth of a pixel is allowed for rounding.
    for (const auto& c : app->Captions()) EXPECT_LE(c.width, c.room + 0.01f) << c.control;
    auto px = [&](int x, int y) {
        const uint8_t* p = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4];
        return frontend::Rgb{p[0], p[1], p[2]};
    };
    // The same two points are navy in the screenshot test, where the controls are enabled, so grey
    // here comes from dedicated mode disabling them.
    EXPECT_EQ(px(250, 270), frontend::kGrey);  // the server list, below its entries
    EXPECT_EQ(px(250, 300), frontend::kGrey);  // the nickname field

    Click("ButtonAddServer");
    Frames(3);
    // Shows that the dialog's own captions were among those measured; otherwise the loop could
    // pass on the main form's captions alone.
    bool dialogMeasured = false;
    for (const auto& c : app->Captions()) {
        dialogMeasured = dialogMeasured || c.control == "ButtonAdd";
        EXPECT_LE(c.width, c.room + 0.01f) << c.control;
    }
    EXPECT_TRUE(dialogMeasured);
}
