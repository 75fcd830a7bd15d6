// The message log: the ring of ten lines, ageing, cut texts, and adds from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game/MessageLog.h"
#include "support/Overlap.h"

namespace {

struct Read {
    std::string text;
    int r, g, b;
};

Read ReadLine(CMessageLog& log, int i) {
    char text[CMessageLog::kTextSize + 4];
    std::memset(text, 'x', sizeof text);
    BYTE r = 1, g = 2, b = 3;
    log.GetLine(i, text, &r, &g, &b);
    return {text, r, g, b};
}

TEST(MessageLog, StartsWithTenBlankWhiteLines) {
    CMessageLog log;
    EXPECT_EQ(log.GetCapacity(), 10);
    for (int i = 0; i < 10; ++i) {
        Read l = ReadLine(log, i);
        EXPECT_EQ(l.text, " ");
        EXPECT_EQ(l.r, 255);
        EXPECT_EQ(l.g, 255);
        EXPECT_EQ(l.b, 255);
    }
}

TEST(MessageLog, ElevenLinesKeepTheNewestTenOldestFirst) {
    CMessageLog log;
    for (int n = 1; n <= 11; ++n) log.AddLine(("line " + std::to_string(n)).c_str(), BYTE(n), BYTE(2 * n), BYTE(3 * n));
    for (int i = 0; i < 10; ++i) {
        Read l = ReadLine(log, i);
        EXPECT_EQ(l.text, "line " + std::to_string(i + 2)) << "position " << i;
        EXPECT_EQ(l.r, i + 2);
        EXPECT_EQ(l.g, 2 * (i + 2));
        EXPECT_EQ(l.b, 3 * (i + 2));
    }
}

TEST(MessageLog, AgeingRetiresLinesOldestFirstAndZeroCountsAsRunOut) {
    CMessageLog log;
    log.AddLine("first", 10, 20, 30);
    log.Age(2.5f);
    log.AddLine("second", 40, 50, 60);
    EXPECT_EQ(ReadLine(log, 0).text, "first");
    log.Age(2.5f);  // "first" is exactly used up
    Read l0 = ReadLine(log, 0);
    EXPECT_EQ(l0.text, "second");
    Read l9 = ReadLine(log, 9);  // the retired line, just behind the head
    EXPECT_EQ(l9.text, " ");
    EXPECT_EQ(l9.r, 10);
    EXPECT_EQ(l9.g, 20);
    EXPECT_EQ(l9.b, 30);
    log.Age(2.4999f);
    EXPECT_EQ(ReadLine(log, 0).text, "second");
    log.Age(0.0001f);
    EXPECT_EQ(ReadLine(log, 0).text, " ");
    EXPECT_EQ(ReadLine(log, 0).r, 255);  // the head moved on to a line never used
    EXPECT_EQ(ReadLine(log, 9).r, 40);
}

TEST(MessageLog, OverwrittenAndRetiredLinesKeepTheOrder) {
    CMessageLog log;
    for (int n = 0; n < 10; ++n) log.AddLine(("a" + std::to_string(n)).c_str(), 0, 0, 0);
    log.Age(4.0f);
    for (int n = 0; n < 3; ++n) log.AddLine(("b" + std::to_string(n)).c_str(), 0, 0, 0);
    // a0..a2 overwritten; a3..a9 then b0..b2.
    EXPECT_EQ(ReadLine(log, 0).text, "a3");
    EXPECT_EQ(ReadLine(log, 7).text, "b0");
    log.Age(1.0f);  // the seven a-lines run out
    EXPECT_EQ(ReadLine(log, 0).text, "b0");
    EXPECT_EQ(ReadLine(log, 1).text, "b1");
    EXPECT_EQ(ReadLine(log, 2).text, "b2");
    EXPECT_EQ(ReadLine(log, 3).text, " ");
    log.AddLine("c", 0, 0, 0);
    EXPECT_EQ(ReadLine(log, 3).text, "c");
}

TEST(MessageLog, LongNullAndOutOfRangeTexts) {
    CMessageLog log;
    const std::string longText(300, 'k');
    log.AddLine(longText.c_str(), 1, 2, 3);
    log.AddLine(nullptr, 4, 5, 6);
    Read l0 = ReadLine(log, 0);
    EXPECT_EQ(l0.text, std::string(255, 'k'));
    EXPECT_EQ(ReadLine(log, 1).text, "");
    EXPECT_EQ(ReadLine(log, 1).r, 4);

    for (int i : {-1, 10, 11, -2147483647 - 1, 2147483647}) {
        Read l = ReadLine(log, i);
        EXPECT_EQ(l.text, "") << i;
        EXPECT_EQ(l.r, 255) << i;
        EXPECT_EQ(l.g, 255) << i;
        EXPECT_EQ(l.b, 255) << i;
    }

    // A smaller caller buffer gets a cut, terminated text.
    char small[8];
    BYTE r, g, b;
    log.GetLine(0, small, &r, &g, &b, sizeof small);
    EXPECT_STREQ(small, "kkkkkkk");
    log.GetLine(0, nullptr, &r, &g, &b);  // no text wanted: only the colour
    EXPECT_EQ(r, 1);
}

// Four writers add while the game thread ages and reads; every read line is whole, and at the end the
// newest ten are shown.
TEST(MessageLog, ConcurrentAddsWhileTheGameThreadReads) {
    CMessageLog log;
    constexpr int kWriters = 4, kPerWriter = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    testsupport::Overlap overlap;  // with the first writer; the others run on beside it
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&log, &done, &overlap, w] {
            if (w == 0) overlap.Start();
            for (int n = 0; n < kPerWriter; ++n) {
                if (w == 0 && n % 500 == 499) overlap.Meet();  // reads run in between
                std::string t = "writer " + std::to_string(w) + " line " + std::to_string(n);
                log.AddLine(t.c_str(), BYTE(w), BYTE(w), BYTE(w));
            }
            ++done;
        });
    overlap.Start();
    int rounds = 0;
    while (done.load() < kWriters && !overlap.Late() && rounds < 1000000) {
        log.Age(0.001f);
        for (int i = 0; i < log.GetCapacity(); ++i) {
            Read l = ReadLine(log, i);
            ASSERT_TRUE(l.text == " " || l.text.rfind("writer ", 0) == 0) << l.text;
            if (l.text != " ") {
                ASSERT_EQ(l.text[7] - '0', l.r) << "text and colour of one line belong together";
            }
        }
        ++rounds;
        overlap.Step();
    }
    overlap.Done();
    for (auto& t : writers) t.join();
    ASSERT_EQ(done.load(), kWriters);
    EXPECT_EQ(overlap.meetings(), kPerWriter / 500);
    // Nothing is older than 5 s of ageing here unless the loop ran long; add ten more and see them all.
    for (int n = 0; n < 10; ++n) log.AddLine(("last " + std::to_string(n)).c_str(), 9, 9, 9);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadLine(log, i).text, "last " + std::to_string(i));
}

}  // namespace
