/*
 * Checks path helpers that accept slash and backslash alike, on plain strings and against a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/TempDir.h"

#include <fstream>

TEST(Paths, SeparatorsAndParts) {
    EXPECT_EQ(plat::ToNativeSeparators("Gfx\\Ships\\a.x"), "Gfx/Ships/a.x");
    EXPECT_EQ(plat::BareFileName("a\\b/c.x"), "c.x");
    EXPECT_EQ(plat::BareFileName("c.x"), "c.x");
    EXPECT_EQ(plat::DirectoryPart("a\\b/c.x"), "a\\b");
    EXPECT_EQ(plat::DirectoryPart("c.x"), "");
    EXPECT_EQ(plat::JoinPath("a/", "b"), "a/b");
    // An absolute second part replaces the first.
    EXPECT_EQ(plat::JoinPath("a", "/b"), "/b");
}

TEST(Paths, AbsolutePathFoldsDotsAgainstCwd) {
    testsupport::TempDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    const std::string base = plat::AbsolutePath(".");
    EXPECT_EQ(plat::AbsolutePath("x\\..\\y/./z.txt"), base + "/y/z.txt");
    // Going up from the root stays at the root, so the surplus step is dropped.
    EXPECT_EQ(plat::AbsolutePath("/a/../../b"), "/b");
}

TEST(Paths, ReadableFileAndExecutableDir) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("f.txt")) << "x";
    EXPECT_TRUE(plat::IsReadableFile(dir.file("f.txt")));
    // A directory exists but does not count as a readable file.
    EXPECT_FALSE(plat::IsReadableFile(dir.path()));
    EXPECT_FALSE(plat::IsReadableFile(dir.file("missing")));
    // Holds only while the test program keeps this name.
    EXPECT_TRUE(plat::IsReadableFile(plat::ExecutableDir() + "/test_platform_base"));
}
