/*
 * Plays a short tone through the music player and checks how long it sounds in the recorded output
 * and which window message marks its end. The tone is written as 1.mp3 in a temporary directory
 * that becomes the current one before hrInit. The end of a pass reaches the test as a message,
 * through a fake poster or a real window's queue, and handing it to HandleGraphEvent starts the
 * next pass. Missing or undecodable files must leave the player silent but still successful.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "framework/MusicPlayer.h"
#include "platform/window/Window.h"
#include "support/AudioFixtures.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

using testsupport::Level;
using testsupport::Loopback;

namespace {

constexpr double kSeconds = 0.3;

// Records what the player posts, as a window's queue would.
struct FakeWindow {
    // Guards messages, so the poster may run on a different thread from the test. The poster keeps
    // a pointer to this object, which therefore has to outlive the player.
    std::mutex mutex;
    std::vector<UINT> messages;
    std::atomic<int> count{0};

    // The address serves only as an identity to compare; there is no real window behind it.
    HWND handle() { return reinterpret_cast<HWND>(this); }

    MusicEventPoster Poster() {
        return [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            EXPECT_EQ(window, handle());
            EXPECT_EQ(wParam, 0u);
            EXPECT_EQ(lParam, 0);
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
            // Raised after the push, so a test that reads n here knows n messages are stored,
            // without taking the lock.
            ++count;
        };
    }
};

// Adds up the loud 441-frame blocks from frame index from onwards and returns seconds. Silent gaps
// are left out, and so is a tail shorter than a block. At 44100 frames per second a 0.3 s tone is
// 13230 frames, or 30 blocks.
double Sounding(const std::vector<float>& stereo, size_t from) {
    size_t loud = 0;
    for (size_t i = from; i + 441 <= stereo.size() / 2; i += 441) {
        auto l = Level(stereo, i, i + 441);
        if (l.left + l.right > 0.05) loud += 441;
    }
    return static_cast<double>(loud) / Loopback::kRate;
}

}  // namespace

TEST(MusicPlayer, LoopsThroughTheWindowsEventMessage) {
    Loopback out;
    ASSERT_TRUE(out.ok());
    testsupport::TempDir dir;
    ASSERT_TRUE(
        testsupport::EncodeAudioFile(dir.file("1.mp3"), testsupport::Tone(44100, kSeconds, 330, 0.5, 2), 44100, 2));
    testsupport::ScopedCwd cwd(dir.path());

    FakeWindow window;
    CMusicPlayer player;
    player.SetEventPoster(window.Poster());
    ASSERT_EQ(player.hrInit(window.handle()), S_OK);
    out.RenderPaced(Loopback::kRate / 5);
    EXPECT_EQ(Sounding(out.recorded(), 0), 0.0) << "loaded, not started";

    ASSERT_EQ(player.Restart(), S_OK);
    for (int loop = 1; loop <= 2; ++loop) {
        size_t from = out.frames();
        // Five seconds is the upper limit; the predicate ends rendering once this pass has posted
        // its message.
        out.RenderPaced(5 * Loopback::kRate, [&] { return window.count.load() >= loop; });
        ASSERT_EQ(window.count.load(), loop);
        EXPECT_NEAR(Sounding(out.recorded(), from), kSeconds, 0.05) << "pass " << loop;
        // The window hands the message back; the music starts again from the beginning.
        player.HandleGraphEvent();
    }
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        for (UINT m : window.messages) EXPECT_EQ(m, WM_MUSIC_EVENT);
    }
    EXPECT_EQ(WM_MUSIC_EVENT, 0x8001u);

    // Stop silences it; Restart plays from the start again.
    out.RenderPaced(Loopback::kRate / 10);
    // The third pass is only about 0.1 s into its 0.3 s here, so Stop cuts it before its end and
    // the count stays at 2 until the restarted pass finishes.
    ASSERT_EQ(player.Stop(), S_OK);
    size_t stopped = out.frames();
    out.RenderPaced(Loopback::kRate / 5);
    // At 44100 frames per second a block lasts 0.01 s, so one loud block may trail the stop but
    // two may not.
    EXPECT_LT(Sounding(out.recorded(), stopped), 0.011);
    ASSERT_EQ(player.Restart(), S_OK);
    size_t restarted = out.frames();
    out.RenderPaced(5 * Loopback::kRate, [&] { return window.count.load() >= 3; });
    EXPECT_EQ(window.count.load(), 3);
    EXPECT_NEAR(Sounding(out.recorded(), restarted), kSeconds, 0.05);

    player.Cleanup();
    player.Cleanup();
    player.HandleGraphEvent();
    EXPECT_EQ(player.Restart(), S_OK);
}

TEST(MusicPlayer, WithoutTheFileItSucceedsAndStaysSilent) {
    Loopback out;
    ASSERT_TRUE(out.ok());
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    FakeWindow window;
    CMusicPlayer player;
    player.SetEventPoster(window.Poster());
    EXPECT_EQ(player.hrInit(window.handle()), S_OK);
    // The direct load reports the missing file with a positive code, which SUCCEEDED would accept,
    // so the exact value is compared.
    EXPECT_EQ(player.hrLoadMusicFile(), 2);
    EXPECT_EQ(player.Restart(), S_OK);
    out.RenderPaced(Loopback::kRate / 5);
    EXPECT_EQ(Sounding(out.recorded(), 0), 0.0);
    player.HandleGraphEvent();
    EXPECT_EQ(window.count.load(), 0);
    EXPECT_EQ(player.Stop(), S_OK);
    player.Cleanup();
}

TEST(MusicPlayer, CleanupWithoutInitAndDestroyWithoutCleanup) {
    {
        CMusicPlayer idle;
        idle.Cleanup();
        idle.HandleGraphEvent();
        EXPECT_EQ(idle.Restart(), S_OK);
        EXPECT_EQ(idle.Stop(), S_OK);
        idle.Cleanup();
    }
    // An unplayable "1.mp3": still no failure, still silent.
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir.file("1.mp3"), "not music at all"));
    testsupport::ScopedCwd cwd(dir.path());
    // Held by pointer so that the destructor runs at a chosen point, while the directory still
    // exists.
    auto player = std::make_unique<CMusicPlayer>();
    EXPECT_EQ(player->hrInit(nullptr), S_OK);
    EXPECT_EQ(player->Restart(), S_OK);
    player.reset();  // the owner forgot Cleanup
}

TEST(MusicPlayer, TheEndReachesARealWindowAsAPostedMessage) {
    Loopback out;
    ASSERT_TRUE(out.ok());
    plat::WindowDesc desc;
    desc.title = "music";
    desc.hidden = true;
    std::string error;
    HWND window = plat::Window::Create(desc, &error);
    if (!window) GTEST_SKIP() << "no display: " << error;
    testsupport::TempDir dir;
    ASSERT_TRUE(
        testsupport::EncodeAudioFile(dir.file("1.mp3"), testsupport::Tone(44100, kSeconds, 330, 0.5, 2), 44100, 2));
    testsupport::ScopedCwd cwd(dir.path());

    CMusicPlayer player;
    ASSERT_EQ(player.hrInit(window), S_OK);
    ASSERT_EQ(player.Restart(), S_OK);
    int events = 0;
    // The window's loop: each music message goes back to the player, which starts the music again.
    auto pump = [&] {
        plat::Msg m;
        while (plat::PeekMessage(&m)) {
            if (m.message == WM_MUSIC_EVENT) {
                EXPECT_EQ(m.hwnd, window);
                EXPECT_EQ(m.lParam, 0);
                ++events;
                player.HandleGraphEvent();
            }
        }
        // The second message has already restarted the music, but returning true ends rendering,
        // so about two passes are recorded: 0.6 s, give or take 0.08.
        return events >= 2;
    };
    size_t from = out.frames();
    out.RenderPaced(10 * Loopback::kRate, pump);
    EXPECT_EQ(events, 2);
    EXPECT_NEAR(Sounding(out.recorded(), from), 2 * kSeconds, 0.08);
    // The player is shut down before the window it posts to is destroyed.
    player.Cleanup();
    window->Destroy();
}
