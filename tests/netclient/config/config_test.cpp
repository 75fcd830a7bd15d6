// The client configuration file: host on line 1, nickname on line 2, as the launcher writes it or
// as a user edits it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "netclient/ClientConfig.h"
#include "support/TempDir.h"

namespace {

// Each row pairs the raw bytes of a configuration file with the two texts that ReadClientConfig
// must produce from them. The parameterised test writes the bytes to a fresh temporary directory,
// reads them back and compares both fields. Two separate tests cover an absent file and lines of a
// megabyte. The limits throughout are 15 characters for the host and 31 for the nickname.
struct ConfigCase {
    const char* name;
    std::string bytes;
    std::string host;
    std::string nickname;
};

const std::string k31 = "Abcdefghijklmnopqrstuvwxyz01234";  // 31 characters
const std::string k40Host = "very-long-host-name.example.invalid.test";

const ConfigCase kCases[] = {
    {"CrLfAsTheLauncherWritesIt", "127.0.0.1\r\nPlayer\r\n", "127.0.0.1", "Player"},
    {"LfOnly", "10.0.0.2\nAnn\n", "10.0.0.2", "Ann"},
    {"LastLineWithoutEnd", "10.0.0.2\r\nAnn", "10.0.0.2", "Ann"},
    {"LastLineEndsInBareCr", "10.0.0.2\r\nAnn\r", "10.0.0.2", "Ann"},
    {"HostOfExactly15", "192.168.100.100\r\nZed\r\n", "192.168.100.100", "Zed"},
    {"HostOf40KeepsFirst15AndLine2StillNames", k40Host + "\r\nZed\r\n", k40Host.substr(0, 15), "Zed"},
    {"HostOf16EndingInCrIsCutNotConfused", "192.168.100.1001\r\nZed\r\n", "192.168.100.100", "Zed"},
    {"NicknameOf31", "h\r\n" + k31 + "\r\n", "h", k31},
    {"NicknameOf40KeepsFirst31", "h\r\n" + k31 + "ABCDEFGHI\r\n", "h", k31},
    {"Nickname31PlusCr", "h\r\n" + k31 + "\r", "h", k31},
    {"NonAsciiNicknameKeepsItsBytes", "h\r\n\xC5sa \xE9t\xE9\x92s\r\n", "h", "\xC5sa \xE9t\xE9\x92s"},
    {"BlanksAreKept", " h \r\n  two  words \r\n", " h ", "  two  words "},
    {"ExtraLinesIgnored", "h\r\nAnn\r\nthird\r\nfourth\r\n", "h", "Ann"},
    {"MissingSecondLine", "h\r\n", "h", ""},
    {"EmptyFile", "", "", ""},
    {"BothLinesEmptyAsServerOnlyMode", "\r\n\r\n", "", ""},
    {"EmptyHostLine", "\r\nAnn\r\n", "", "Ann"},
    {"CrInsideALineStays", "a\rb\r\nAnn\r\n", "a\rb", "Ann"},
    {"NulEndsTheText", std::string("ho\0st\r\nA\0nn\r\n", 13), "ho", "A"},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures instead of its raw contents.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFile, ReadsHostAndNickname) {
    const ConfigCase& c = GetParam();
    testsupport::TempDir dir;
    std::string path = dir.file("Voltrix.cfg");
    {
        // Binary mode keeps the CR and LF bytes as the row gives them, and the enclosing block
        // closes the file before it is read.
        std::ofstream out(path, std::ios::binary);
        out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    ClientConfig config;
    ASSERT_TRUE(ReadClientConfig(path.c_str(), &config));
    EXPECT_EQ(std::string(config.host), c.host);
    EXPECT_EQ(std::string(config.nickname), c.nickname);
    // For a host of exactly 15 characters this index holds the terminator.
    EXPECT_EQ(config.host[15], '\0');
    EXPECT_EQ(config.nickname[31], '\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

TEST(ConfigFileMissing, IsReportedAndLeavesEmptyTexts) {
    testsupport::TempDir dir;
    ClientConfig config;
    // Old content shows that a failed read clears the field rather than leaving it alone.
    std::strcpy(config.host, "stale");
    EXPECT_FALSE(ReadClientConfig(dir.file("Voltrix.cfg").c_str(), &config));
    EXPECT_STREQ(config.host, "");
    EXPECT_STREQ(config.nickname, "");
}

TEST(ConfigFileHuge, OneLongLineIsReadWithoutKeepingIt) {
    testsupport::TempDir dir;
    std::string path = dir.file("Voltrix.cfg");
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(1 << 20, 'x') << "\r\n" << std::string(1 << 20, 'y') << "\r\n";
    }
    ClientConfig config;
    ASSERT_TRUE(ReadClientConfig(path.c_str(), &config));
    // Of the 1,048,576 characters in each line only the first 15 or 31 remain.
    EXPECT_EQ(std::string(config.host), std::string(15, 'x'));
    EXPECT_EQ(std::string(config.nickname), std::string(31, 'y'));
}

}  // namespace
