// The desktop face on an X display of the test's own, typed into with real key events (XTEST).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/face/Faces.h"
#include "support/PrivateDisplay.h"
#include "support/XDesktop.h"

namespace {

// Keys tapped faster than the face draws: the line still takes them, Return included.
TEST(DesktopFace, TheAdministratorsLineTakesShortKeyTaps) {
    const std::string& display = testsupport::PrivateDisplay::Ensure();
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::unique_ptr<IServerFace> face = OpenDesktopFace();
    if (!face) GTEST_SKIP() << "no desktop to open the face on";
    testsupport::XDesktop x;
    ASSERT_TRUE(x.ok());
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    ASSERT_NE(window, nullptr);
    std::vector<std::string> lines;
    bool quit = false;
    using namespace std::chrono;
    auto pollUntil = [&](const std::function<bool()>& done) {
        const auto end = steady_clock::now() + seconds(10);
        while (steady_clock::now() < end && !done()) {
            face->Poll(&lines, &quit);
            std::this_thread::sleep_for(milliseconds(2));
        }
        return done();
    };
    x.Focus(window);
    ASSERT_TRUE(pollUntil([&] { return SDL_GetKeyboardFocus() == window; }));
    // Its first frames put the keyboard into the line.
    for (int i = 0; i < 20; ++i) face->Poll(&lines, &quit);
    for (const char* key : {"a", "h", "o", "y", "Return"}) {
        ASSERT_TRUE(x.TapQueued({key}));
        face->Poll(&lines, &quit);  // the press and the release in one go
    }
    ASSERT_TRUE(pollUntil([&] { return !lines.empty(); })) << "the line never went out";
    EXPECT_EQ(lines, std::vector<std::string>{"ahoy"});
    EXPECT_FALSE(quit);
}

}  // namespace
