// The intro form: its timer, the click, the end of the video and a missing video; first as a state
// machine, then on screen under Xvfb with the generated video and a clock of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "frontend/IntroWindow.h"
#include "frontend/UnitIntro.h"
#include "tests/frontend/Drive.h"
#include "tests/frontend/Layout.h"

using frontend::TFormIntro;

namespace {

// Drives the intro first as a bare state machine, then in a real window. The early tests call
// Update with chosen millisecond times on a TFormIntro whose host counts calls and can refuse the
// folder or the video. The fixture tests run an IntroWindow whose clock reads the member now, so
// RunFor makes seconds pass in as many frames as it likes. In both, Phase goes from 0 before
// set-up to 1 while waiting and 2 while playing; a failed set-up, a click during play or the end
// of the video closes the form.
struct FakeIntroHost : frontend::IntroHost {
    void CoverScreen() override { ++covers; }
    bool SetCurrentDir(const std::string& dir, std::string* error) override {
        cwd = dir;
        if (!cwdOk) *error = "no such folder";
        return cwdOk;
    }
    bool OpenVideo(const std::string& path, std::string* error) override {
        video = path;
        if (!videoOk) *error = "no such file";
        return videoOk;
    }
    void Play() override { ++plays; }
    void Stop() override { ++stops; }
    void ShowCursor(bool shown) override { (shown ? shows : hides)++; }

    bool cwdOk = true, videoOk = true;
    int covers = 0, plays = 0, stops = 0, shows = 0, hides = 0;
    std::string cwd, video;
};

// An empty string stands for a failed getcwd, so a comparison with a real folder then fails.
std::string Cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST(IntroForm, WaitsThenPlaysAndIgnoresEarlyClicks) {
    FakeIntroHost h;
    TFormIntro intro(h, "/games/v/FrontEnd/Bin", 1000.0);
    // The form was made at 1000 ms and its first tick is due 1 ms later: 1000.5 is too early,
    // 1001.0 runs the set-up.
    intro.Update(1000.5);
    EXPECT_EQ(intro.Phase(), 0);
    intro.Update(1001.0);
    EXPECT_EQ(intro.Phase(), 1);
    EXPECT_EQ(h.covers, 1);
    EXPECT_EQ(h.cwd, "/games/v/FrontEnd/Bin/");
    // The path is joined as text, with "Bin/.." left unresolved, and the comparison is exact.
    EXPECT_EQ(h.video, "/games/v/FrontEnd/Bin/../CutScene/CutScene.avi");
    EXPECT_EQ(h.hides, 1);
    EXPECT_EQ(h.plays, 0);

    // If this click were remembered, the form would be closed or already playing at the next
    // check.
    intro.FormClick();  // before the video plays
    intro.Update(3500.0);
    EXPECT_FALSE(intro.Closed());
    EXPECT_EQ(intro.Phase(), 1);
    intro.Update(3501.0);  // 2.5 s after set-up
    EXPECT_EQ(intro.Phase(), 2);
    EXPECT_EQ(h.plays, 1);
    EXPECT_FALSE(intro.TimerEnabled());
    // The timer is off by now, so time alone can neither play the video twice nor close the form.
    intro.Update(99999.0);
    EXPECT_EQ(h.plays, 1);
    EXPECT_FALSE(intro.Closed());

    intro.MediaPlayIntroNotify();
    EXPECT_TRUE(intro.Closed());
    EXPECT_FALSE(intro.Skipped());
    EXPECT_EQ(h.shows, 1);
}

TEST(IntroForm, ClickWhilePlayingEndsItOnceAndTheEndNoticeThenDoesNothing) {
    FakeIntroHost h;
    TFormIntro intro(h, "/x", 0.0);
    intro.Update(1.0);
    // Set-up at 1 ms plus the wait of 2500 ms gives 2501 ms.
    intro.Update(2501.0);
    ASSERT_EQ(intro.Phase(), 2);
    intro.FormClick();
    EXPECT_TRUE(intro.Closed());
    EXPECT_TRUE(intro.Skipped());
    EXPECT_EQ(h.stops, 1);
    EXPECT_EQ(h.shows, 1);
    // The end notice and a second click may still come after closing; the counts staying at 1 show
    // that neither repeats the stop or the cursor change.
    intro.MediaPlayIntroNotify();
    intro.FormClick();
    EXPECT_EQ(h.shows, 1);
    EXPECT_EQ(h.stops, 1);
}

TEST(IntroForm, MissingVideoOrFolderEndsTheIntroAtOnce) {
    for (const bool folderOk : {true, false}) {
        FakeIntroHost h;
        h.cwdOk = folderOk;
        // The video is refused in both rounds, so the rounds differ just in whether the folder
        // change fails first. The cursor is shown once although it was not hidden.
        h.videoOk = false;
        TFormIntro intro(h, "/x", 0.0);
        intro.Update(1.0);
        EXPECT_TRUE(intro.Closed());
        EXPECT_EQ(h.plays, 0);
        EXPECT_EQ(h.hides, 0);
        EXPECT_EQ(h.shows, 1);
    }
}

namespace {

struct IntroWindowFixture : ::testing::Test {
    fetest::Layout l;
    double now = 50000.0;
    std::unique_ptr<testsupport::ScopedCwd> cwd;
    std::unique_ptr<frontend::IntroWindow> w;

    void SetUp() override {
        // A skip here leaves out the test body but TearDown still runs, with both pointers null.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
        // Starting at the root gives the later checks against l.bin their meaning: the intro
        // itself must have changed the folder.
        cwd = std::make_unique<testsupport::ScopedCwd>("/");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        // The window goes before the folder guard, so its clean-up runs while the guard still
        // exists.
        w.reset();
        cwd.reset();
    }
    void WithVideo() {
        const std::string video = std::string(VOLTRIX_GAME_DIR) + "/FrontEnd/CutScene/CutScene.avi";
        ASSERT_TRUE(std::filesystem::exists(video)) << "the asset generator writes " << video;
        std::filesystem::copy_file(video, l.frontEnd + "/CutScene/CutScene.avi");
    }
    void Open() {
        // The lambda reads now at each call, so changing the member moves the window's clock.
        w = std::make_unique<frontend::IntroWindow>(l.bin, [this] { return now; });
        std::string error;
        ASSERT_TRUE(w->Create(&error)) << error;
    }
    // Runs frames while the clock moves on to t milliseconds after now.
    void RunFor(double ms, double step = 40.0) {
        const double end = now + ms;
        for (int i = 0; i < 10000 && now < end && !w->Closed(); ++i) {
            // The last step is cut so that the clock lands on the end: 100 ms from 50000 in steps
            // of 40 gives 50040, 50080 and 50100.
            now = std::min(now + step, end);
            w->RunFrame();
        }
    }
    void Click() {
        fetest::PushMouse(w->Window(), SDL_MOUSEBUTTONDOWN, 100, 100);
        fetest::PushMouse(w->Window(), SDL_MOUSEBUTTONUP, 100, 100);
        w->RunFrame();
    }
};

}  // namespace

TEST_F(IntroWindowFixture, PlaysTheVideoFullScreenToItsEnd) {
    WithVideo();
    Open();
    RunFor(5.0, 1.0);
    EXPECT_EQ(w->Form().Phase(), 1);
    EXPECT_EQ(Cwd(), l.bin);
    EXPECT_FALSE(w->CursorShown());
    SDL_Rect screen{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    int width = 0, height = 0;
    SDL_GetWindowSize(w->Window(), &width, &height);
    EXPECT_EQ(width, screen.w);
    EXPECT_EQ(height, screen.h);

    // Set-up was done by 5 ms, so at 2505 ms the wait of 2500 ms is over.
    RunFor(2500.0);
    ASSERT_EQ(w->Form().Phase(), 2);
    RunFor(3000.0);
    EXPECT_FALSE(w->Closed());
    // About three seconds at 25 frames a second make some 75 frames; 60 leaves room for the start.
    EXPECT_GT(w->FramesShown(), 60);
    RunFor(3500.0);  // the generated video runs six seconds
    EXPECT_TRUE(w->Closed());
    EXPECT_FALSE(w->Form().Skipped());
    // Six seconds at 25 frames a second: the count shows that no frame was dropped or shown twice.
    EXPECT_EQ(w->FramesShown(), 150);
    EXPECT_TRUE(w->CursorShown());
    EXPECT_EQ(Cwd(), l.bin);
}

TEST_F(IntroWindowFixture, ClickSkipsOnlyWhilePlayingAndKeysDoNot) {
    WithVideo();
    Open();
    RunFor(1000.0);
    Click();
    EXPECT_FALSE(w->Closed());
    RunFor(2000.0);
    ASSERT_EQ(w->Form().Phase(), 2);
    fetest::PushKey(w->Window(), SDLK_ESCAPE, true);
    fetest::PushKey(w->Window(), SDLK_SPACE, true);
    RunFor(500.0);
    EXPECT_FALSE(w->Closed());
    Click();
    EXPECT_TRUE(w->Closed());
    EXPECT_TRUE(w->Form().Skipped());
    EXPECT_TRUE(w->CursorShown());
    // Play has lasted about a second at most, far short of the full 150 frames.
    EXPECT_LT(w->FramesShown(), 150);
    EXPECT_EQ(Cwd(), l.bin);
}

TEST_F(IntroWindowFixture, MissingVideoClosesAtTheFirstTick) {
    Open();
    RunFor(10.0, 1.0);
    EXPECT_TRUE(w->Closed());
    EXPECT_EQ(w->FramesShown(), 0);
    EXPECT_TRUE(w->CursorShown());
    EXPECT_EQ(Cwd(), l.bin);
}
