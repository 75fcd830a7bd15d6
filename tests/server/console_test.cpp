/*
 * Checks the two models behind the server console: an admin line that edits UTF-8 text by whole
 * characters and hands it out in single bytes on submit, and a log that keeps a bounded run of its
 * newest lines.
 */
#include <gtest/gtest.h>

#include "server/ServerConsole.h"

TEST(AdminLine, TypedTextIsBoundedAndSubmittedInTheCodePage) {
    AdminLineModel line;
    line.Type("caf\xc3\xa9 \x1b[31m");  // an escape from a paste is dropped, the rest kept
    EXPECT_EQ(line.text(), "caf\xc3\xa9 [31m");
    line.Backspace();
    line.Backspace();
    line.Backspace();
    line.Backspace();
    line.Backspace();
    EXPECT_EQ(line.text(), "caf\xc3\xa9");
    line.Backspace();
    EXPECT_EQ(line.text(), "caf");
    line.Type("\xc3\xa9");
    EXPECT_EQ(line.Submit(), "caf\xe9");
    EXPECT_EQ(line.text(), "");
    line.Type(std::string(200, 'x'));
    EXPECT_EQ(line.text().size(), AdminLineModel::kMaxChars);  // "Server-Admin: " + 113 = 127
}

TEST(ServerLog, KeepsTheNewestLines) {
    ServerLogModel log;
    // Five lines past the limit push out "0" to "4", so "5" is the oldest left.
    for (size_t i = 0; i < ServerLogModel::kKeep + 5; ++i) log.Add(std::to_string(i));
    EXPECT_EQ(log.lines().size(), ServerLogModel::kKeep);
    EXPECT_EQ(log.lines().front(), "5");
    EXPECT_EQ(log.revision(), ServerLogModel::kKeep + 5);
}
