// The launcher's list files: line splitting, code page, missing and unreadable files, atomic writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "frontend/ListFiles.h"
#include "tests/frontend/Layout.h"

using frontend::ReadResult;

// A break ends a line, so a final one opens no further line, and CR LF counts as one break only in
// that order. In "a\r\r\nb" the first CR ends "a" and the CR LF pair ends an empty line; in
// "a\n\rb" the LF and the CR are two breaks.
TEST(ListFiles, SplitsLinesAtCrLfOrCrLf) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"\n", {""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"x y \r\n", {"x y "}},
    };
    for (const auto& c : cases) EXPECT_EQ(frontend::SplitLines(c.bytes), c.lines) << "input: " << c.bytes;
}

TEST(ListFiles, JoinsEveryLineWithCrLf) {
    EXPECT_EQ(frontend::JoinLines({}), "");
    EXPECT_EQ(frontend::JoinLines({"a", ""}), "a\r\n\r\n");
    EXPECT_EQ(frontend::JoinLines({"", ""}), "\r\n\r\n");
    EXPECT_EQ(frontend::JoinLines({"Home", "10.0.0.1"}), "Home\r\n10.0.0.1\r\n");
}

// Each byte except CR and LF gets a line of its own, since those two would split it. That makes
// 254 lines, and the mixed line below brings the count to 255.
TEST(ListFiles, EveryWindows1252ByteSurvivesARoundTrip) {
    fetest::Layout l;
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') continue;
        bytes.push_back(static_cast<char>(b));
        bytes += "\r\n";
    }
    // The length 8 is three high bytes plus the five characters of " name".
    bytes += std::string("\x80\xE9\xFF name", 8) + "\r\n";
    fetest::WriteBytes(l.names(), bytes);

    std::vector<std::string> entries;
    std::string error;
    ASSERT_EQ(frontend::ReadListFile(l.names(), &entries, &error), ReadResult::Ok) << error;
    ASSERT_EQ(entries.size(), 255u);
    // The two skipped bytes, LF and CR, both lie below 0x80, so the line for byte b is at index b
    // - 2 from there on.
    EXPECT_EQ(entries[0x80 - 2], "\xE2\x82\xAC");  // the euro sign, as UTF-8 for the forms
    EXPECT_EQ(entries.back(), "\xE2\x82\xAC\xC3\xA9\xC3\xBF name");

    // The entries go to the other list's path, so the comparison sees what was written and not the
    // input file.
    ASSERT_TRUE(frontend::WriteListFile(l.ips(), entries, &error)) << error;
    EXPECT_EQ(fetest::ReadBytes(l.ips()), bytes);
}

TEST(ListFiles, MissingEmptyAndUnreadableFilesAreToldApart) {
    fetest::Layout l;
    // The stale entry shows that reading a missing file also clears the caller's list.
    std::vector<std::string> entries{"stale"};
    std::string error;
    EXPECT_EQ(frontend::ReadListFile(l.names(), &entries, &error), ReadResult::Missing);
    EXPECT_TRUE(entries.empty());

    fetest::WriteBytes(l.names(), "");
    EXPECT_EQ(frontend::ReadListFile(l.names(), &entries, &error), ReadResult::Ok);
    EXPECT_TRUE(entries.empty());

    // A folder in the file's place exists but cannot be read as a list.
    std::filesystem::create_directory(l.ips());
    EXPECT_EQ(frontend::ReadListFile(l.ips(), &entries, &error), ReadResult::Failed);
    EXPECT_NE(error.find("ServerIPs.cfg"), std::string::npos) << error;
}

TEST(ListFiles, WriteReplacesTheFileWholeOrNotAtAll) {
    fetest::Layout l;
    std::string error;
    fetest::WriteBytes(l.names(), "old one\r\nold two\r\nold three\r\n");
    ASSERT_TRUE(frontend::WriteListFile(l.names(), {"new"}, &error)) << error;
    EXPECT_EQ(fetest::ReadBytes(l.names()), "new\r\n");
    EXPECT_FALSE(std::filesystem::exists(l.names() + ".tmp"));

    ASSERT_TRUE(frontend::WriteListFile(l.names(), {}, &error)) << error;
    EXPECT_EQ(fetest::ReadBytes(l.names()), "");

    // When the new content cannot be written the old file stays untouched.
    fetest::WriteBytes(l.names(), "keep me\r\n");
    // A folder under the temporary name keeps the new content from being written there, so the
    // write has to fail before it touches the real file.
    std::filesystem::create_directory(l.names() + ".tmp");
    EXPECT_FALSE(frontend::WriteListFile(l.names(), {"lost"}, &error));
    EXPECT_EQ(fetest::ReadBytes(l.names()), "keep me\r\n");
    EXPECT_FALSE(error.empty());

    // The writer does not create a missing parent folder; it reports failure.
    EXPECT_FALSE(frontend::WriteListFile(l.frontEnd + "/NoSuchFolder/x.cfg", {"a"}, &error));
}
