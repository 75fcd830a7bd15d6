/*
 * Tests the timer, the text and GUID conversions, the typed registry access, the media search and
 * the trace output. The timer runs on a fake clock that moves only when a test advances it, and
 * the same command table is played through both clock paths. Registry and media tests point the
 * process-wide settings files into a temporary directory and must set them back, or later tests
 * would read paths that are gone. Many checks fill the output with a marker value first, so that
 * an untouched or unterminated buffer shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "framework/util/AppUtil.h"
#include "platform/paths.h"
#include "support/TempDir.h"

namespace {

// A hand-driven clock: both paths of the timer read the same fake time.
int64_t g_ticks = 0;  // microseconds
int64_t FakeTicks() {
    return g_ticks;
}
double FakeSeconds() {
    return static_cast<double>(g_ticks) / 1e6;
}
// At 1000000 ticks per second one tick is a microsecond, so the counter path and FakeSeconds agree
// on the time.
const AppTimerClock kCounterClock{true, 1000000, &FakeTicks, &FakeSeconds};
// Without a counter the frequency is 0, and the timer has to take its time from FakeSeconds.
const AppTimerClock kMsClock{false, 0, &FakeTicks, &FakeSeconds};

class TimerTest : public ::testing::TestWithParam<const AppTimerClock*> {
protected:
    void SetUp() override {
        g_ticks = 5000000;  // not zero: zero is the stop-time sentinel
        SetAppTimerClockForTesting(GetParam());
    }
    void TearDown() override { SetAppTimerClockForTesting(nullptr); }
    // Rounds instead of truncating, so a product that lands just below a whole number does not
    // lose a microsecond.
    static void Wait(double s) { g_ticks += static_cast<int64_t>(std::llround(s * 1e6)); }
};

}  // namespace

TEST_P(TimerTest, CommandTable) {
    struct Step {
        double waitBefore;
        int command;
        float expected;
    };
    // One continuous run: a row depends on those before it. The app time reaches 1.75 at the stop,
    // gains 0.1 from each advance to reach 1.95, and continues from there after the restart, so
    // half a second later it reads 2.45. The absolute time also counts the stopped spell: 5 + 1.5
    // + 0.25 + 3 + 1 + 0.5 = 11.25. Unknown commands return -1.
    const Step steps[] = {
        {0.0, TIMER_START, 0.0f},
        {0.0, TIMER_GETAPPTIME, 0.0f},  // first start: app time 0
        {1.5, TIMER_GETAPPTIME, 1.5f},
        {0.0, TIMER_GETELAPSEDTIME, 1.5f},
        {0.25, TIMER_GETELAPSEDTIME, 0.25f},
        {0.0, TIMER_STOP, 0.0f},
        {3.0, TIMER_GETELAPSEDTIME, 0.0f},  // stopped: time stands still
        {1.0, TIMER_GETELAPSEDTIME, 0.0f},
        {0.0, TIMER_GETAPPTIME, 1.75f},
        {0.0, TIMER_ADVANCE, 0.0f},
        {0.0, TIMER_GETAPPTIME, 1.85f},
        {0.0, TIMER_ADVANCE, 0.0f},
        {0.0, TIMER_GETAPPTIME, 1.95f},
        {0.0, TIMER_START, 0.0f},  // the wait is taken out
        {0.0, TIMER_GETELAPSEDTIME, 0.0f},
        {0.5, TIMER_GETAPPTIME, 2.45f},
        {0.0, TIMER_GETABSOLUTETIME, 11.25f},
        {0.0, 7, -1.0f},
        {0.0, -1, -1.0f},
        {0.0, TIMER_RESET, 0.0f},
        {0.0, TIMER_GETAPPTIME, 0.0f},
        {2.0, TIMER_GETAPPTIME, 2.0f},
    };
    int i = 0;
    for (const Step& s : steps) {
        Wait(s.waitBefore);
        EXPECT_NEAR(AppTimer(s.command), s.expected, 1e-4) << "step " << i << " command " << s.command;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(BothClocks, TimerTest, ::testing::Values(&kCounterClock, &kMsClock),
                         [](const auto& info) { return info.param->hasCounter ? "Counter" : "Milliseconds"; });

TEST(TextConversion, CountedCases) {
    const char* twenty = "abcdefghijklmnopqrst";
    WCHAR w[32];
    for (auto& c : w) c = u'#';
    // The count includes the terminator, so 16 leaves room for 15 letters.
    AnsiToWideN(w, twenty, 16);
    EXPECT_EQ(std::u16string(w), u"abcdefghijklmno");
    // A count of -1 converts the whole string. Byte 0x80 becomes the euro sign, as in Windows code
    // page 1252. The h ends the hex escape because it is no hex digit.
    AnsiToWideN(w, "\x80h\xE9", -1);
    EXPECT_EQ(std::u16string(w), u"\u20ACh\u00E9");

    char a[32];
    std::memset(a, '#', sizeof a);
    // A count of 0 writes nothing, not even a terminator, and a null on either side leaves the
    // buffer alone.
    WideToAnsiN(a, u"xyz", 0);
    EXPECT_EQ(a[0], '#');
    WideToAnsiN(nullptr, u"xyz", 4);
    WideToAnsiN(a, nullptr, 4);
    EXPECT_EQ(a[0], '#');
    // The Chinese character has no byte in the code page and turns into a question mark.
    WideToAnsiN(a, u"\u20ACz\u4E2Dq", -1);
    EXPECT_STREQ(a, "\x80z?q");
    WideToAnsiN(a, u"abcdef", 4);
    EXPECT_STREQ(a, "abc");

    // Refilled so that the zero found at a[7] can only come from the padding.
    std::memset(a, '#', sizeof a);
    CopyAnsi(a, "hello", 8);
    EXPECT_STREQ(a, "hello");
    EXPECT_EQ(a[7], 0);  // the rest of the count is zero-filled
    CopyAnsi(a, "hello world", 6);
    EXPECT_STREQ(a, "hello");
    CopyAnsi(a, "whole text", -1);
    EXPECT_STREQ(a, "whole text");
}

TEST(TextConversion, All256BytesRoundTrip) {
    char in[256], out[256];
    // Byte 0 is left out because it would end the string; 255 values and the terminator fill the
    // 256 places exactly.
    for (int i = 1; i < 256; ++i) in[i - 1] = static_cast<char>(i);
    in[255] = 0;
    WCHAR w[256];
    AnsiToWideN(w, in, 256);
    WideToAnsiN(out, w, 256);
    EXPECT_EQ(std::memcmp(in, out, 256), 0);
}

TEST(Guid, TextBothWays) {
    GUID g{};
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, plus the terminator.
    char text[39];
    GuidToString(&g, text);
    EXPECT_STREQ(text, "{00000000-0000-0000-0000-000000000000}");

    ASSERT_TRUE(StringToGuid("{5E3A2B1C-0D9F-4A8B-9C7D-6E5F4A3B2C1D}", &g));
    EXPECT_EQ(g.Data1, 0x5E3A2B1Cu);
    EXPECT_EQ(g.Data2, 0x0D9F);
    EXPECT_EQ(g.Data3, 0x4A8B);
    // Data4 spans the last two groups: its first two bytes come from 9C7D, the other six from the
    // final group.
    EXPECT_EQ(g.Data4[0], 0x9C);
    EXPECT_EQ(g.Data4[7], 0x1D);
    GuidToString(&g, text);
    EXPECT_STREQ(text, "{5E3A2B1C-0D9F-4A8B-9C7D-6E5F4A3B2C1D}");

    const char* bad[] = {"5E3A2B1C-0D9F-4A8B-9C7D-6E5F4A3B2C1D", "{5E3A2B1C-0D9F}", "", "{zz}"};
    for (const char* b : bad) {
        // Filled with a pattern so that the comparison below proves a rejected text clears the
        // result to zero.
        std::memset(&g, 0xAB, sizeof g);
        EXPECT_FALSE(StringToGuid(b, &g)) << b;
        EXPECT_EQ(g, GUID{}) << b;
    }
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the key is opened, so that the tests work on files in the temporary
        // directory and not on the user's settings.
        plat::SetSettingsFilesForTesting(dir.file("settings.ini"), dir.file("machine.ini"));
        ASSERT_EQ(plat::OpenSettingsKey(HKEY_CURRENT_USER, "Software\\Voltrix Apps\\Voltrix", true, &key), S_OK);
    }
    void TearDown() override {
        plat::CloseSettingsKey(key);
        plat::SetSettingsFilesForTesting("", "");
    }
    testsupport::TempDir dir;
    HKEY key = nullptr;
};

TEST_F(RegistryTest, TypedValuesAndDefaults) {
    DWORD d = 1;
    // A missing value is not an error: the call returns S_OK and delivers the default, replacing
    // the 1 put there beforehand.
    EXPECT_EQ(hrReadRegDword(key, "Width", &d, 640), S_OK);
    EXPECT_EQ(d, 640u);
    ASSERT_EQ(hrWriteRegDword(key, "Width", 800), S_OK);
    EXPECT_EQ(hrReadRegDword(key, "Width", &d, 640), S_OK);
    EXPECT_EQ(d, 800u);

    BOOL b = FALSE;
    ASSERT_EQ(hrWriteRegBool(key, "Full", TRUE), S_OK);
    hrReadRegBool(key, "Full", &b, FALSE);
    EXPECT_EQ(b, TRUE);

    // Room for 7 characters and the terminator, which sets where the long texts below are cut. The
    // default is cut by the same rule.
    char s[8];
    EXPECT_EQ(hrReadRegString(key, "Name", s, sizeof s, "dflt"), S_OK);
    EXPECT_STREQ(s, "dflt");
    ASSERT_EQ(hrWriteRegString(key, "Name", "pilot"), S_OK);
    hrReadRegString(key, "Name", s, sizeof s, "dflt");
    EXPECT_STREQ(s, "pilot");
    ASSERT_EQ(hrWriteRegString(key, "Long", "a text far longer than eight"), S_OK);
    hrReadRegString(key, "Long", s, sizeof s, "dflt");
    EXPECT_STREQ(s, "a text ");  // cut to the buffer, always terminated
    hrReadRegString(key, "Missing", s, sizeof s, "a default that is too long");
    EXPECT_STREQ(s, "a defau");

    GUID g{}, def{};
    def.Data1 = 7;
    hrReadRegGuid(key, "Id", &g, &def);
    EXPECT_EQ(g.Data1, 7u);
    GUID v{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(hrWriteRegGuid(key, "Id", v), S_OK);
    hrReadRegGuid(key, "Id", &g, &def);
    EXPECT_EQ(g, v);

    // A value of the wrong size reads as missing.
    hrReadRegDword(key, "Name", &d, 5);
    EXPECT_EQ(d, 5u);
}

TEST_F(RegistryTest, WriteFailureIsReported) {
    plat::SetSettingsFilesForTesting(dir.file("settings.ini/cannot/be/here"), "");
    // Makes settings.ini a plain file, so the path set above, which treats it as a directory,
    // cannot be created and the write has to fail.
    std::ofstream(dir.file("settings.ini")) << "";
    EXPECT_EQ(hrWriteRegDword(key, "Width", 1), E_FAIL);
}

TEST(FindMedia, SearchOrderAndBounds) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_directories(dir.file("media/Media"));
    std::ofstream(dir.file("sub/a.x")) << "x";
    std::ofstream(dir.file("b.x")) << "x";
    std::ofstream(dir.file("media/Media/c.x")) << "x";
    // Written as a raw settings file, where sz: marks a string value. The temporary stream closes
    // at the end of the statement, so the text is on disk before the search reads it.
    std::ofstream(dir.file("machine.ini"))
        << "[software\\voltrix apps\\media]\nMedia Root=sz:" << dir.file("media") << "\n";
    plat::SetSettingsFilesForTesting(dir.file("user.ini"), dir.file("machine.ini"));
    // Declared after dir and so destroyed before it: the working directory is restored before the
    // temporary one is removed.
    testsupport::ScopedCwd cwd(dir.path());
    const std::string here = plat::AbsolutePath(".");

    char out[512];
    EXPECT_EQ(hrFindMediaFile(nullptr, sizeof out, "a"), E_INVALIDARG);
    EXPECT_EQ(hrFindMediaFile(out, sizeof out, nullptr), E_INVALIDARG);
    // The path as given is tried first, with backslashes accepted, and the result is absolute.
    EXPECT_EQ(hrFindMediaFile(out, sizeof out, "sub\\a.x"), S_OK);
    EXPECT_EQ(std::string(out), here + "/sub/a.x");
    // Here the given directory does not exist, so the bare file name is found in the working
    // directory and returned without a path.
    EXPECT_EQ(hrFindMediaFile(out, sizeof out, "elsewhere/b.x"), S_OK);
    EXPECT_STREQ(out, "b.x");
    // Last comes the media root from the settings, with Media/ added below it.
    EXPECT_EQ(hrFindMediaFile(out, sizeof out, "nowhere\\c.x"), S_OK);
    EXPECT_EQ(std::string(out), dir.file("media") + "/Media/c.x");
    EXPECT_TRUE(std::ifstream(out).good());
    EXPECT_EQ(hrFindMediaFile(out, sizeof out, "none.x"), E_FAIL);
    // After a failed search the buffer holds the name that was asked for, which a caller can put
    // in a message.
    EXPECT_STREQ(out, "none.x");

    char small[8];
    EXPECT_EQ(hrFindMediaFile(small, sizeof small, "sub/a.x"), E_FAIL);  // the full path does not fit
    EXPECT_EQ(small[sizeof small - 1], 0);
    EXPECT_EQ(hrFindMediaFile(small, sizeof small, "a-very-long-missing-name.x"), E_FAIL);
    EXPECT_STREQ(small, "a-very-");
    // A name longer than the buffer must end in an error and not in an overrun.
    EXPECT_EQ(hrFindMediaFile(out, sizeof out, std::string(2000, 'n').c_str()), E_FAIL);
    plat::SetSettingsFilesForTesting("", "");
}

TEST(Trace, ReturnsTheCode) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(hrTrace("f.cpp", 12, E_FAIL, "boom"), E_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "f.cpp(12): boom(hr=80004005)\n\n");
}
