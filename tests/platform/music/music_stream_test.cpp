/*
 * Encodes short tones into files, decodes them again, and plays them through MusicStream into a
 * loopback recording whose loudness shows what was heard. The tests that play sound create the
 * loopback before they open the music, then render until a condition holds or a frame limit is
 * reached. Stream state, end reports and the loud part of the recording are then checked against
 * the known tone length. The failure tests also check that the error text names the cause and that
 * the stream stays closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/audio/AudioOutput.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/MusicStream.h"
#include "support/AudioFixtures.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

using plat::MusicStream;
using testsupport::Level;
using testsupport::Loopback;

namespace {

constexpr double kToneSeconds = 0.4;

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns a string. A failed encode is recorded and the path is returned anyway.
std::string MakeMusic(const testsupport::TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    auto tone = testsupport::Tone(44100, kToneSeconds, 440.0, 0.5, 2);
    EXPECT_TRUE(testsupport::EncodeAudioFile(path, tone, 44100, 2)) << path;
    return path;
}

// Frames of the recording whose level in blocks of 441 frames is above a whisper.
size_t LoudFrames(const std::vector<float>& stereo, size_t from = 0) {
    size_t loud = 0;
    // Positions count frames, and a frame is two samples, hence the division by 2. A last piece
    // shorter than 441 frames is ignored, so the result is a multiple of 441.
    for (size_t i = from; i + 441 <= stereo.size() / 2; i += 441) {
        auto l = Level(stereo, i, i + 441);
        if (l.left > 0.05 || l.right > 0.05) loud += 441;
    }
    return loud;
}

}  // namespace

TEST(AudioDecoder, DecodesWavAndMp3ToPcm) {
    testsupport::TempDir dir;
    std::string wav = dir.file("mono.wav");
    ASSERT_TRUE(testsupport::WriteWav(wav, testsupport::Tone(22050, 0.5, 300.0, 0.5), 22050, 1));
    std::string mp3 = MakeMusic(dir, "music.mp3");

    struct Case {
        std::string path;
        int rate, channels;
    } cases[] = {{wav, 22050, 1}, {mp3, 44100, 2}};
    for (const Case& c : cases) {
        plat::PcmAudio pcm;
        std::string error;
        ASSERT_TRUE(plat::DecodeAudioFile(c.path, &pcm, &error)) << error;
        EXPECT_EQ(pcm.sampleRate, c.rate) << c.path;
        EXPECT_EQ(pcm.channels, c.channels) << c.path;
        // Samples of all channels lie in one buffer, so the count is divided by the channels
        // before the rate.
        double seconds = static_cast<double>(pcm.samples.size()) / pcm.channels / pcm.sampleRate;
        // MP3 stores sound in whole frames, so the decoded length can differ a little from the
        // source.
        EXPECT_NEAR(seconds, c.path == wav ? 0.5 : kToneSeconds, 0.06) << c.path;
        int16_t peak = 0;
        for (int16_t s : pcm.samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
        // Half of full scale, 0.5 * 32768 = 16384, with room for what lossy coding does to the
        // peak.
        EXPECT_NEAR(peak, 16384, 2500) << c.path;
    }
}

TEST(AudioDecoder, MissingOrBrokenFileFailsWithReason) {
    testsupport::TempDir dir;
    std::string junk = dir.file("junk.mp3");
    // The filler holds no 0xFF byte, with which an MP3 frame header begins, so there is no frame
    // to find.
    ASSERT_TRUE(testsupport::WriteFile(junk, std::string(3000, '\x5a')));
    std::string empty = dir.file("empty.mp3");
    ASSERT_TRUE(testsupport::WriteFile(empty, ""));
    for (const std::string& path : {dir.file("missing.mp3"), junk, empty}) {
        plat::PcmAudio pcm;
        std::string error;
        EXPECT_FALSE(plat::DecodeAudioFile(path, &pcm, &error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
}

TEST(AudioDecoder, RewindStartsAgain) {
    testsupport::TempDir dir;
    std::string mp3 = MakeMusic(dir, "music.mp3");
    plat::AudioDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.Open(mp3, &error)) << error;
    std::vector<int16_t> first(2 * 2000), again(2 * 2000);
    ASSERT_EQ(decoder.Read(first.data(), 2000), 2000);
    std::vector<int16_t> rest(2 * 4096);
    // Reads to the end, but at most 100 times, so a decoder that never reports the end fails the
    // next check and does not hang. The tone is only about 17640 frames long, far below 100 *
    // 4096.
    for (int i = 0; i < 100 && decoder.Read(rest.data(), 4096) > 0; ++i) {
    }
    EXPECT_EQ(decoder.Read(rest.data(), 4096), 0);
    ASSERT_TRUE(decoder.Rewind(&error)) << error;
    ASSERT_EQ(decoder.Read(again.data(), 2000), 2000);
    // Sample for sample equality: Rewind must also drop decoder state left from the end of the
    // file, not just move the read position.
    EXPECT_EQ(first, again);
}

TEST(MusicStream, PlaysToTheEndAndReportsItOnce) {
    Loopback out;
    ASSERT_TRUE(out.ok());
    testsupport::TempDir dir;
    std::string path = MakeMusic(dir, "music.mp3");

    MusicStream music;
    // Atomic so that the callback may run on another thread than the one that waits for it.
    std::atomic<int> ends{0};
    music.SetEndCallback([&] { ++ends; });
    std::string error;
    ASSERT_TRUE(music.Open(path, &error)) << error;
    EXPECT_EQ(music.GetState(), MusicStream::State::Stopped);
    ASSERT_TRUE(music.Play());
    EXPECT_EQ(music.GetState(), MusicStream::State::Playing);

    // Bounded: 5 s of audio at most; the tone lasts 0.4 s.
    out.RenderPaced(5 * Loopback::kRate, [&] { return ends.load() > 0; });
    ASSERT_EQ(ends.load(), 1);
    // The first poll takes the report and clears it, so the second finds nothing. The callback and
    // the poll both tell of the same end.
    EXPECT_TRUE(music.PollEnded());
    EXPECT_FALSE(music.PollEnded());
    EXPECT_EQ(music.GetState(), MusicStream::State::Stopped);
    double heard = static_cast<double>(LoudFrames(out.recorded())) / Loopback::kRate;
    EXPECT_NEAR(heard, kToneSeconds, 0.05);

    // Silence after the end, and the tone again from the start on the next Play.
    size_t afterEnd = out.frames();
    out.RenderPaced(Loopback::kRate / 5);
    EXPECT_EQ(LoudFrames(out.recorded(), afterEnd), 0u);
    EXPECT_EQ(ends.load(), 1);
    ASSERT_TRUE(music.Play());
    size_t again = out.frames();
    // The count is already 1 from the first run, so the wait is for a second end.
    out.RenderPaced(5 * Loopback::kRate, [&] { return ends.load() > 1; });
    EXPECT_EQ(ends.load(), 2);
    EXPECT_NEAR(static_cast<double>(LoudFrames(out.recorded(), again)) / Loopback::kRate, kToneSeconds, 0.05);
}

TEST(MusicStream, LoopsWithoutEndReports) {
    Loopback out;
    ASSERT_TRUE(out.ok());
    testsupport::TempDir dir;
    std::string path = MakeMusic(dir, "music.mp3");
    MusicStream music;
    std::atomic<int> ends{0};
    music.SetEndCallback([&] { ++ends; });
    std::string error;
    ASSERT_TRUE(music.Open(path, &error)) << error;
    music.SetLooping(true);
    ASSERT_TRUE(music.Play());
    // Three and a half lengths of sound, bounded by ten seconds of rendering.
    double wanted = 3.5 * kToneSeconds;
    out.RenderPaced(10 * Loopback::kRate,
                    [&] { return static_cast<double>(LoudFrames(out.recorded())) / Loopback::kRate >= wanted; });
    // Wanted is 3.5 * 0.4 = 1.4 seconds of loud sound. Three passes give only 1.2, so the tone
    // must have started over at least three times.
    EXPECT_GE(static_cast<double>(LoudFrames(out.recorded())) / Loopback::kRate, wanted);
    EXPECT_EQ(ends.load(), 0);
    EXPECT_FALSE(music.PollEnded());
    EXPECT_EQ(music.GetState(), MusicStream::State::Playing);
}

TEST(MusicStream, PauseSilencesAndPlayResumes) {
    Loopback out;
    ASSERT_TRUE(out.ok());
    testsupport::TempDir dir;
    std::string path = MakeMusic(dir, "music.mp3");
    MusicStream music;
    std::string error;
    ASSERT_TRUE(music.Open(path, &error)) << error;
    ASSERT_TRUE(music.Play());
    // Waits for a tenth of a second of loud sound, so that the pause falls inside the tone with
    // most of it still to come.
    out.RenderPaced(Loopback::kRate, [&] { return LoudFrames(out.recorded()) >= Loopback::kRate / 10; });
    double before = static_cast<double>(LoudFrames(out.recorded())) / Loopback::kRate;
    music.Pause();
    EXPECT_EQ(music.GetState(), MusicStream::State::Paused);
    size_t paused = out.frames();
    out.RenderPaced(Loopback::kRate / 5);
    // Leaves out the first 441 frames after the pause, where sound already on its way may still be
    // heard.
    EXPECT_EQ(LoudFrames(out.recorded(), paused + 441), 0u);
    ASSERT_TRUE(music.Play());
    size_t resumed = out.frames();
    out.RenderPaced(5 * Loopback::kRate, [&] { return music.GetState() == MusicStream::State::Stopped; });
    // The rest of the tone, not all of it again.
    double rest = static_cast<double>(LoudFrames(out.recorded(), resumed)) / Loopback::kRate;
    EXPECT_NEAR(before + rest, kToneSeconds, 0.05);
    // At least 0.1 seconds were heard before the pause, so about 0.3 or less should remain. A
    // restart from the beginning would give about 0.4 and exceed the limit of 0.35.
    EXPECT_LT(rest, kToneSeconds - 0.05);

    music.Stop();
    EXPECT_EQ(music.GetState(), MusicStream::State::Stopped);
    // Stop keeps the file open for another Play, as the end of the tone does, but after Close Play
    // has to refuse.
    music.Close();
    EXPECT_EQ(music.GetState(), MusicStream::State::Closed);
    EXPECT_FALSE(music.Play());
}

TEST(MusicStream, MissingFileFailsCleanly) {
    Loopback out;
    testsupport::TempDir dir;
    MusicStream music;
    std::string error;
    EXPECT_FALSE(music.Open(dir.file("FrontEndMusic.mp3"), &error));
    EXPECT_NE(error.find("FrontEndMusic.mp3"), std::string::npos) << error;
    EXPECT_EQ(music.GetState(), MusicStream::State::Closed);
    EXPECT_FALSE(music.Play());
}

TEST(MusicStream, NoSoundDeviceFailsCleanly) {
    plat::AudioOutput::SetDeviceNameForTesting("voltrix-test-no-such-device");
    testsupport::TempDir dir;
    std::string path = MakeMusic(dir, "music.mp3");
    MusicStream music;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(music.Open(path, &error));
    // The time limit catches an Open that keeps waiting for a device instead of giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(error.find("no audio output device"), std::string::npos) << error;
    EXPECT_EQ(music.GetState(), MusicStream::State::Closed);
    EXPECT_FALSE(music.Play());
    // Both calls must simply return on a stream that never opened.
    music.Stop();
    music.Pause();
}
