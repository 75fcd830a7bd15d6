// The level's text readers and the cell-file walker, on hand-written file contents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/CellGrid.h"
#include "game/LevelFiles.h"

namespace {

TEST(SceneInfo, HeaderAndEntries) {
    SceneInfo s;
    ASSERT_TRUE(ReadSceneInfo("8000 2000 -8000\r\n0 0 A.x\r\n7 -3 sub/B.x\r\n  \r\n\t\n", &s));
    EXPECT_EQ(s.extentX, 8000);
    EXPECT_EQ(s.extentY, 2000);
    EXPECT_EQ(s.extentZ, -8000);
    ASSERT_EQ(s.models.size(), 2u) << "white space after the last entry adds nothing";
    EXPECT_EQ(s.models[1].flag, -3);
    EXPECT_EQ(s.models[1].file, "sub/B.x");

    // Line structure does not matter; an incomplete entry ends the list.
    ASSERT_TRUE(ReadSceneInfo("1000\n1000 1000 5\n1\nA.x 6 2", &s));
    // After the header come 5, 1 and A.x as one whole entry, while 6 2 has no name and is dropped.
    // The scene still held two models from the call before, so a size of 1 also shows that the
    // reader clears old entries.
    ASSERT_EQ(s.models.size(), 1u);
    EXPECT_EQ(s.models[0].flag, 1);

    // Header only.
    ASSERT_TRUE(ReadSceneInfo("1000 1000 1000", &s));
    EXPECT_TRUE(s.models.empty());

    struct Bad {
        const char* what;
        const char* text;
    } bad[] = {{"empty", ""}, {"two numbers", "1000 1000"}, {"not a number", "1000 abc 1000"},
               {"beyond int", "1000 99999999999 1000"}, {"a number with trailing letters", "1000 1000 1000x"}};
    for (const auto& b : bad) EXPECT_FALSE(ReadSceneInfo(b.text, &s)) << b.what;
}

TEST(SceneInfo, OverlongNameKeepsItsPlace) {
    SceneInfo s;
    const std::string longName(300, 'n');
    // The 300-character name leaves an entry with an empty file and tooLong set instead of
    // vanishing, so C.x stays at index 2. Anything that refers to models by their position in the
    // list depends on this.
    ASSERT_TRUE(ReadSceneInfo("1000 1000 1000 0 0 A.x 1 0 " + longName + " 2 0 C.x", &s));
    ASSERT_EQ(s.models.size(), 3u);
    EXPECT_TRUE(s.models[1].tooLong);
    EXPECT_TRUE(s.models[1].file.empty());
    EXPECT_EQ(s.models[2].file, "C.x");
    ASSERT_TRUE(ReadSceneInfo("1000 1000 1000 0 0 " + std::string(259, 'n'), &s));
    EXPECT_FALSE(s.models[0].tooLong) << "259 characters fit";
}

TEST(LevelLines, EmptyLinesCutLinesAndLineEnds) {
    const std::string overlong(150, '7');
    // Only lines with no characters left after the line end is removed are dropped, so the four
    // kept are 1, the two blanks, the cut run of sevens and last, which needs no line end.
    const auto lines = ReadLevelLines("1\r\n\r\n\n  \n" + overlong + "\nlast");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "  ") << "a line of blanks is not empty";
    EXPECT_EQ(lines[2], std::string(99, '7')) << "cut, not split into a second line";
    EXPECT_EQ(lines[3], "last");
    EXPECT_TRUE(ReadLevelLines("").empty());
}

TEST(LevelLines, Numbers) {
    // The longest numeric start of the line counts and the rest is ignored: 7e gives 7 because its
    // exponent has no digits, and 0x10 gives 0 because reading stops at the x. Too large values
    // are held at the largest float, and the words inf and nan give 0, so the result is always
    // finite.
    struct Case {
        const char* line;
        float value;
    } cases[] = {
        {"42", 42},           {"  -3.5", -3.5f},   {"+2.9 trailing text", 2.9f}, {"1e3", 1000},
        {"2.5E-1", 0.25f},    {".5", 0.5f},        {"5.", 5},                    {"7e", 7},
        {"abc", 0},           {"  ", 0},           {"-", 0},                     {"\t12", 12},
        {"1e999", 3.40282347e38f}, {"-1e999", -3.40282347e38f}, {"1e-999", 0}, {"inf", 0},
        {"nan", 0},           {"0x10", 0},
    };
    for (const auto& k : cases) EXPECT_EQ(ReadLevelNumber(k.line), k.value) << k.line;
    EXPECT_EQ(ReadLevelCount("2.9"), 2);
    EXPECT_EQ(ReadLevelCount("-4.7"), -4);
    // A count is cut towards zero and held within the int32_t range, since converting a float
    // beyond that range to an integer is undefined.
    EXPECT_EQ(ReadLevelCount("1e30"), INT32_MAX);
    EXPECT_EQ(ReadLevelCount("-1e30"), INT32_MIN);
}

// Records what the sound reader asks for.
struct Recorder : SoundConfigSink {
    // One entry per call, in order, so comparing the whole list also catches missing, extra or
    // swapped calls.
    std::vector<std::string> calls;
    void NewSound(int32_t count, const std::string& file) override {
        calls.push_back("sound " + std::to_string(count) + " [" + file + "]");
    }
    void Position(float x, float y, float z) override { calls.push_back("pos " + Text(x, y, z)); }
    void Velocity(float x, float y, float z) override { calls.push_back("vel " + Text(x, y, z)); }
    // Text takes three values, so the 0 is padding; that is why the expected entries read like
    // "dist 6 7 0".
    void Distances(float a, float b) override { calls.push_back("dist " + Text(a, b, 0)); }
    void NextInstance() override { calls.push_back("next"); }
    static std::string Text(float a, float b, float c) {
        char s[80];
        std::snprintf(s, sizeof s, "%g %g %g", a, b, c);
        return s;
    }
};

std::vector<std::string> Lines(std::initializer_list<const char*> l) {
    return {l.begin(), l.end()};
}

TEST(SoundConfig, InstancesCountsAndAlignment) {
    // Appends the eight lines of one instance: three for position, three for velocity, two for
    // distances. The values run from k * 10, so instance 1 is 10 to 17 and a reader off by one
    // line shows at once.
    const auto instance = [](std::vector<std::string>& v, int k) {
        for (int i = 0; i < 8; ++i) v.push_back(std::to_string(k * 10 + i));
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    {
        Case c{"a count of 2.9 gives two instances", Lines({"2.9", "Hum.wav"}), {}};
        instance(c.lines, 0), instance(c.lines, 1);
        // NextInstance comes between instances, not after the last one.
        c.expected = {"sound 2 [Hum.wav]", "pos 0 1 2", "vel 3 4 5", "dist 6 7 0", "next",
                      "pos 10 11 12", "vel 13 14 15", "dist 16 17 0"};
        cases.push_back(c);
    }
    // The sink gets the count as read, even 0 or -4, yet one instance is still consumed. The
    // second sound proves the reader stands on the right line afterwards; having no instance
    // lines, it is reported without a position.
    for (const char* count : {"0", "1", "-4"}) {
        Case c{"counts 0, 1 and -4 give one instance", Lines({count, "One.wav"}), {}};
        instance(c.lines, 0);
        c.lines.push_back("1");
        c.lines.push_back("Next.wav");
        c.expected = {std::string("sound ") + std::to_string(ReadLevelCount(count)) + " [One.wav]", "pos 0 1 2",
                      "vel 3 4 5", "dist 6 7 0", "sound 1 [Next.wav]"};
        cases.push_back(c);
    }
    {
        Case c{"a blank-only line counts as 0; a file name keeps its blanks",
               Lines({"1", " My Hum.wav ", "  ", "1", "2", "3", "4", "5", "6", "7"}),
               {"sound 1 [ My Hum.wav ]", "pos 0 1 2", "vel 3 4 5", "dist 6 7 0"}};
        cases.push_back(c);
    }
    {
        Case c{"count 3 ending after the first instance", Lines({"3", "Three.wav"}), {}};
        instance(c.lines, 0);
        // The reader announces the second instance before it finds that the lines have run out, so
        // the list ends in "next" with no position after it.
        c.expected = {"sound 3 [Three.wav]", "pos 0 1 2", "vel 3 4 5", "dist 6 7 0", "next"};
        cases.push_back(c);
    }
    for (auto& c : cases) {
        Recorder r;
        ReadSoundConfig(c.lines, &r);
        EXPECT_EQ(r.calls, c.expected) << c.what;
    }

    // Fifty instances are all read, so the sound after them is read from the right lines.
    std::vector<std::string> many = {"50", "Many.wav"};
    // These are 400 lines, so After.wav is recognised only if all fifty instances are consumed;
    // stopping early would take a number for the next count.
    for (int k = 0; k < 50; ++k) instance(many, k);
    many.push_back("1");
    many.push_back("After.wav");
    Recorder r;
    ReadSoundConfig(many, &r);
    EXPECT_EQ(r.calls.back(), "sound 1 [After.wav]");
}

TEST(SpawnPoints, GroupsAnglesAndLimits) {
    // Ten groups of six lines each, a position followed by angles in degrees, which is two groups
    // more than the limit passed below.
    std::vector<std::string> ten;
    for (int g = 0; g < 10; ++g)
        for (const char* v : {"100", "-50", "25", "90", "0", "0"}) ten.push_back(v);
    const auto points = ReadSpawnPoints(ten, 8);
    ASSERT_EQ(points.size(), 8u) << "lines after the eighth group are not read";
    D3DXMATRIX want;
    // The 90 is the yaw, about 1.5708 radians. The elements are compared exactly, so the reader
    // has to convert degrees with the same float factor; the position is expected in the fourth
    // row.
    plat::MatrixRotationYawPitchRoll(&want, 90 * 0.017453292f, 0, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(points[0].m[r][c], want.m[r][c]);
    EXPECT_EQ(points[0].m[3][0], 100);
    EXPECT_EQ(points[0].m[3][1], -50);
    EXPECT_EQ(points[0].m[3][2], 25);
    EXPECT_EQ(points[0].m[3][3], 1);

    std::vector<std::string> partial(ten.begin(), ten.begin() + 32);  // five groups and two lines
    EXPECT_EQ(ReadSpawnPoints(partial, 8).size(), 5u);
    EXPECT_TRUE(ReadSpawnPoints({}, 8).empty());
}

// Builds the bytes of one record. The count is written as given and not taken from indices, so the
// cases below can claim more indices than they hold.
std::vector<uint8_t> Record(uint32_t x, uint32_t y, uint32_t z, uint32_t material, uint16_t mesh, uint32_t vertices,
                            uint32_t count, std::vector<uint16_t> indices) {
    std::vector<uint8_t> out;
    // Lowest byte first, whatever the machine's own order: 0x1234 in two bytes becomes 34 12.
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    // The header is 26 bytes without padding. The two-byte mesh id leaves the vertex and index
    // counts off four-byte boundaries, so they can't be read through a plain struct.
    put(x, 4), put(y, 4), put(z, 4), put(material, 4), put(mesh, 2), put(vertices, 4), put(count, 4);
    for (uint16_t i : indices) put(i, 2);
    return out;
}

TEST(CellFile, RecordsTruncationAndHugeCounts) {
    std::vector<uint8_t> file = Record(1, 2, 3, 1, 7, 100, 3, {4, 5, 0x1234});
    const auto second = Record(0, 0, 0, 0, 0, 3, 6, {0, 1, 2, 2, 1, 0});
    file.insert(file.end(), second.begin(), second.end());

    std::vector<CellFileRecord> got;
    auto collect = [&](const CellFileRecord& r) { got.push_back(r); };
    EXPECT_EQ(ReadCellRecords(file.data(), file.size(), collect), 2u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cellX, 1u);
    EXPECT_EQ(got[0].cellY, 2u);
    EXPECT_EQ(got[0].cellZ, 3u);
    EXPECT_EQ(got[0].material, 1u);
    EXPECT_EQ(got[0].meshId, 7);
    EXPECT_EQ(got[0].vertexCount, 100u) << "the vertex count comes before the index count";
    EXPECT_EQ(got[0].indexCount, 3u);
    EXPECT_EQ(got[0].Index(2), 0x1234);
    EXPECT_EQ(got[1].indexCount, 6u);

    // Each tail follows the two good records, so 2 means the tail was refused and 3 that it was
    // accepted. Twenty bytes are less than a header. Doubling 0x80000000 in 32 bits would wrap to
    // 0 and make the record seem to fit, so the size check needs wider arithmetic or a division.
    struct Case {
        const char* what;
        std::vector<uint8_t> tail;
        size_t records;
    } cases[] = {
        {"a header cut short", std::vector<uint8_t>(20, 0), 2},
        {"indices cut short", [] {
             auto r = Record(0, 0, 0, 0, 0, 3, 6, {0, 1, 2});
             return r;
         }(), 2},
        {"a count of 0xFFFFFFFF", Record(0, 0, 0, 0, 0, 3, 0xFFFFFFFFu, {0, 1, 2}), 2},
        {"a count of 0x80000000", Record(0, 0, 0, 0, 0, 3, 0x80000000u, {0, 1, 2}), 2},
        {"a record of no indices", Record(0, 0, 0, 0, 0, 3, 0, {}), 3},
    };
    for (const auto& k : cases) {
        std::vector<uint8_t> f = file;
        f.insert(f.end(), k.tail.begin(), k.tail.end());
        EXPECT_EQ(ReadCellRecords(f.data(), f.size(), [](const CellFileRecord&) {}), k.records) << k.what;
    }
    EXPECT_EQ(ReadCellRecords(nullptr, 0, [](const CellFileRecord&) {}), 0u) << "a file of zero bytes";
}

}  // namespace
