/*
 * Exercises a settings store that keeps registry-like keys and typed values in an ini-style text
 * file. The fixture points the store at a user file and a machine file under a temporary
 * directory; that choice is global state, so it is made before a key is opened. The tests then
 * reach the same file two ways: through the key functions, and directly with Slurp or an ofstream,
 * to compare its exact text or to plant damaged text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/settings.h"
#include "support/TempDir.h"

namespace {

// Reads in binary so that comparisons are byte for byte; a file that cannot be opened gives an
// empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetSettingsFilesForTesting(dir.file("user/settings.ini"), dir.file("machine.ini")); }
    void TearDown() override { plat::SetSettingsFilesForTesting("", ""); }
    // Uses EXPECT because ASSERT macros need a function returning void. Opening must succeed even
    // for a key that has no section in the file yet, as tests open keys before the first write.
    HKEY Open(const char* path, bool writable = true, HKEY root = HKEY_CURRENT_USER) {
        HKEY key = nullptr;
        EXPECT_EQ(plat::OpenSettingsKey(root, path, writable, &key), S_OK);
        return key;
    }
    testsupport::TempDir dir;
};

}  // namespace

TEST_F(SettingsTest, ValuesRoundTripAcrossKeysCaseInsensitively) {
    HKEY key = Open("Software\\Voltrix Apps\\Voltrix");
    const uint32_t width = 640;
    // Holds characters that could upset a line-based format: an equals sign, a line break, a
    // percent sign and a backslash. sizeof counts the closing NUL, so 9 bytes are written and the
    // same 9 must come back.
    const char text[] = "a=b\n%c\\d";
    const uint8_t blob[3] = {0, 0xFF, '%'};
    ASSERT_TRUE(plat::WriteSettingsValue(key, "Width", plat::ValueType::Dword, &width, 4));
    ASSERT_TRUE(plat::WriteSettingsValue(key, "Title", plat::ValueType::String, text, sizeof text));
    ASSERT_TRUE(plat::WriteSettingsValue(key, "Blob", plat::ValueType::Binary, blob, 3));
    plat::CloseSettingsKey(key);

    // Other letter case, a forward slash and a doubled backslash must still lead to the same key.
    HKEY again = Open("software/VOLTRIX apps\\\\voltrix", false);
    plat::ValueType type{};
    std::vector<uint8_t> data;
    ASSERT_TRUE(plat::ReadSettingsValue(again, "WIDTH", &type, &data));
    EXPECT_EQ(type, plat::ValueType::Dword);
    // 640 is 0x280, so its bytes, lowest first, are 80 02 00 00.
    EXPECT_EQ(data, std::vector<uint8_t>({0x80, 0x02, 0, 0}));
    ASSERT_TRUE(plat::ReadSettingsValue(again, "title", &type, &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string(text, sizeof text));
    ASSERT_TRUE(plat::ReadSettingsValue(again, "Blob", &type, &data));
    EXPECT_EQ(data, std::vector<uint8_t>(blob, blob + 3));
    EXPECT_FALSE(plat::ReadSettingsValue(again, "Missing", &type, &data));
    plat::CloseSettingsKey(again);

    HKEY other = Open("Software\\Other", false);
    EXPECT_FALSE(plat::ReadSettingsValue(other, "Width", &type, &data));
    plat::CloseSettingsKey(other);
}

TEST_F(SettingsTest, InterruptedWriteKeepsThePreviousFile) {
    HKEY key = Open("Software\\Voltrix Apps\\Voltrix");
    const uint32_t one = 1, two = 2;
    ASSERT_TRUE(plat::WriteSettingsValue(key, "Width", plat::ValueType::Dword, &one, 4));
    const std::string before = Slurp(dir.file("user/settings.ini"));
    plat::SetSettingsWriteFaultForTesting(5);
    EXPECT_FALSE(plat::WriteSettingsValue(key, "Width", plat::ValueType::Dword, &two, 4));
    EXPECT_EQ(Slurp(dir.file("user/settings.ini")), before);
    plat::ValueType type{};
    std::vector<uint8_t> data;
    // The failed write must not show through the open key either: a read still gives 1, not the 2
    // that never reached the file.
    ASSERT_TRUE(plat::ReadSettingsValue(key, "Width", &type, &data));
    EXPECT_EQ(data[0], 1);
    // Two entries mean that the failed write left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("user")), {}), 2);  // file and lock
    plat::CloseSettingsKey(key);
}

TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
    HKEY key = Open("Software\\Voltrix Apps\\Voltrix");
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        // The threads share one key and one file but write 40 different names, v0_0 to v3_9. If
        // two writers started from the same old content, the later one would drop the other's
        // value, and the reads below would miss it.
        threads.emplace_back([key, t] {
            for (uint32_t i = 0; i < 10; ++i) {
                const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
                plat::WriteSettingsValue(key, name, plat::ValueType::Dword, &i, 4);
            }
        });
    }
    // All writers must be done before the values are read and the shared key is closed.
    for (auto& th : threads) th.join();
    plat::ValueType type{};
    std::vector<uint8_t> data;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(plat::ReadSettingsValue(key, "v" + std::to_string(t) + "_" + std::to_string(i), &type, &data));
    plat::CloseSettingsKey(key);
}

TEST_F(SettingsTest, DamagedFileReadsAsMissingAndMachineRootIsReadOnly) {
    std::filesystem::create_directories(dir.file("user"));
    // 99999999999 is above 4294967295, the largest 32-bit value, so Width must read as missing
    // rather than wrapped. Height comes after it and must still be read: one bad line does not
    // spoil the others.
    std::ofstream(dir.file("user/settings.ini")) << "[software\\voltrix apps\\voltrix]\nWidth=dword:99999999999\n"
                                                    "Height=dword:480\nbroken line\nX=weird:1\nY=sz:%4\n";
    HKEY key = Open("Software\\Voltrix Apps\\Voltrix", false);
    plat::ValueType type{};
    std::vector<uint8_t> data;
    EXPECT_FALSE(plat::ReadSettingsValue(key, "Width", &type, &data));
    EXPECT_TRUE(plat::ReadSettingsValue(key, "Height", &type, &data));
    EXPECT_FALSE(plat::ReadSettingsValue(key, "X", &type, &data));
    EXPECT_FALSE(plat::ReadSettingsValue(key, "Y", &type, &data));
    plat::CloseSettingsKey(key);

    HKEY machine = nullptr;
    EXPECT_EQ(plat::OpenSettingsKey(HKEY_LOCAL_MACHINE, "Software", true, &machine), E_FAIL);
    EXPECT_EQ(machine, nullptr);
}

TEST_F(SettingsTest, WritesRefuseReadOnlyKeysAndKeepWhatTheyDoNotUnderstand) {
    std::filesystem::create_directories(dir.file("user"));
    // Only the Width line is to be replaced. The comment, the unknown type blob, the line without
    // an equals sign and the other section must all survive the rewrite.
    const std::string before =
        "# kept comment\n[software\\voltrix apps\\voltrix]\nWidth=dword:640\nfuture=blob:xyz\nbroken line\n"
        "\n[other]\nA=sz:1\n";
    std::ofstream(dir.file("user/settings.ini")) << before;

    HKEY readOnly = Open("Software\\Voltrix Apps\\Voltrix", false);
    const uint32_t width = 800;
    EXPECT_FALSE(plat::WriteSettingsValue(readOnly, "Width", plat::ValueType::Dword, &width, 4));
    plat::CloseSettingsKey(readOnly);
    EXPECT_EQ(Slurp(dir.file("user/settings.ini")), before);

    HKEY key = Open("Software\\Voltrix Apps\\Voltrix");
    ASSERT_TRUE(plat::WriteSettingsValue(key, "Width", plat::ValueType::Dword, &width, 4));
    // Names that would read back as a comment, a section or another name.
    const struct {
        const char* name;
        // The text "3]" goes with the name "[x" so that an unescaped line would both start and end
        // like a section header.
        const char* text;
    } odd[] = {{"a=b", "1"}, {"#hash", "2"}, {"[x", "3]"}, {"=", "4"}, {"New", "5"}};
    for (const auto& o : odd)
        ASSERT_TRUE(plat::WriteSettingsValue(key, o.name, plat::ValueType::String, o.text, std::strlen(o.text) + 1))
            << o.name;
    plat::ValueType type{};
    std::vector<uint8_t> data;
    // Reading starts after the last write, so a write that damages an earlier entry is noticed
    // too.
    for (const auto& o : odd) {
        ASSERT_TRUE(plat::ReadSettingsValue(key, o.name, &type, &data)) << o.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), o.text) << o.name;
    }
    ASSERT_TRUE(plat::ReadSettingsValue(key, "Width", &type, &data));
    uint32_t got = 0;
    std::memcpy(&got, data.data(), 4);
    EXPECT_EQ(got, 800u);
    plat::CloseSettingsKey(key);

    const std::string after = Slurp(dir.file("user/settings.ini"));
    for (const char* kept : {"# kept comment\n", "future=blob:xyz\n", "broken line\n", "[other]\nA=sz:1\n"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    // The old line must be gone, not merely overruled by a second Width line.
    EXPECT_EQ(after.find("Width=dword:640"), std::string::npos);
    // Another section's values are untouched and still read.
    HKEY other = Open("other", false);
    EXPECT_TRUE(plat::ReadSettingsValue(other, "A", &type, &data));
    plat::CloseSettingsKey(other);
}

TEST_F(SettingsTest, FileThereButUnreadableIsLeftAloneAndToldOnce) {
    namespace fs = std::filesystem;
    struct Form {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    // The first link names itself, so following it never ends; the second points into a folder
    // that does not exist. The directory has a child, so a plain remove or a rename over it cannot
    // replace it.
    const Form forms[] = {
        {"link to itself", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); }},
        {"link to nowhere", [](const std::string& p) { fs::create_symlink("gone/settings.ini", p); }},
        {"directory", [](const std::string& p) { fs::create_directories(fs::path(p) / "inside"); }},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const std::string file = dir.file(std::string(f.name) + "/settings.ini");
        fs::create_directories(fs::path(file).parent_path());
        f.make(file);
        // symlink_status looks at the link itself; status would follow it and could not tell
        // whether the link had been replaced by a file.
        const fs::file_status before = fs::symlink_status(file);
        const std::string target = fs::is_symlink(before) ? fs::read_symlink(file).string() : "";
        plat::SetSettingsFilesForTesting(file, dir.file("machine.ini"));
        HKEY key = Open("Software\\Voltrix Apps\\Voltrix");
        const uint32_t width = 800;
        // Capturing starts after Open, so the one expected message has to come from the first
        // failed write.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(plat::WriteSettingsValue(key, "Width", plat::ValueType::Dword, &width, 4));
        const std::string told = testing::internal::GetCapturedStderr();
        // Two more failures, one under another name, must stay silent. The next form uses a new
        // path and must be told about again.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(plat::WriteSettingsValue(key, "Height", plat::ValueType::Dword, &width, 4));
        EXPECT_FALSE(plat::WriteSettingsValue(key, "Width", plat::ValueType::Dword, &width, 4));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once";
        plat::CloseSettingsKey(key);
        EXPECT_EQ(fs::symlink_status(file).type(), before.type());
        if (!target.empty()) {
            EXPECT_EQ(fs::read_symlink(file).string(), target);
        }
        // One line break means exactly one line was printed, and it has to name the file.
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_NE(told.find(file), std::string::npos) << told;
    }
}
