/*
 * Checks CAudioManager and CSoundSegment by listening: generated WAV files are played through a
 * loopback output and judged by the recorded left and right levels, or by how long they sound. The
 * tests move the recording on with Render, directly or through Measure and SoundingSeconds. Sound
 * positions, distances and listener orientation are held back until SetListenerPosition commits
 * them, so a change is heard only after that call. Other tests rely on return codes and voice
 * state instead, for failed loads, a manager without a device, segments that outlive their manager
 * and plays from two threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "framework/AudioManager.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/Wav.h"
#include "support/AudioFixtures.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

using testsupport::Level;
using testsupport::Loopback;
using testsupport::StereoLevel;

namespace {

// Sample rate of the generated files. Frame counts in the recording use Loopback::kRate instead,
// so the two must not be mixed.
constexpr int kRate = 22050;
// Length of one blip. The repeat tests count plays by it: 0.3 s of sound means three plays.
constexpr double kShortSeconds = 0.1;

// A manager on the loopback output with the game's listener set-up, and test sounds on disk.
class AudioTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so no test listens to a manager
    // that failed to start.
    void SetUp() override {
        ASSERT_TRUE(out.ok());
        ASSERT_TRUE(testsupport::WriteWav(dir.file("hum.wav"), testsupport::Tone(kRate, 1.0, 500.0, 0.5), kRate, 1));
        ASSERT_TRUE(
            testsupport::WriteWav(dir.file("blip.wav"), testsupport::Tone(kRate, kShortSeconds, 700.0, 0.5), kRate, 1));
        ASSERT_EQ(audio.Init(), S_OK);
        ASSERT_EQ(audio.SetListenerFactors(0.0f, 1.0f, 1.0f), S_OK);
        ASSERT_EQ(audio.SetListenerPosition(0.0f, 0.0f, 0.0f), S_OK);
    }

    std::string Hum() const { return dir.file("hum.wav"); }
    std::string Blip() const { return dir.file("blip.wav"); }

    // The steady level of what plays now: settles, then measures 0.1 s.
    StereoLevel Measure() {
        // These frames are rendered and left out of the level, so a change made just before does
        // not blur it. Render returns the index of the first frame it adds, which makes the
        // measured range exactly the 4410 new ones.
        out.Render(2048);
        size_t from = out.Render(4410);
        return Level(out.recorded(), from, from + 4410);
    }

    // Seconds of the next frames whose 10 ms blocks are not silent.
    double SoundingSeconds(double seconds) {
        size_t from = out.frames();
        out.Render(static_cast<size_t>(seconds * Loopback::kRate));
        size_t loud = 0;
        // Only whole 441-frame blocks count, so the result moves in steps of 0.01 s. A window of
        // 0.4 s holds 40 blocks; if 10 of them are loud, the result is 4410 / 44100 = 0.1.
        for (size_t i = from; i + 441 <= out.frames(); i += 441) {
            auto l = Level(out.recorded(), i, i + 441);
            // Both channels are added before the comparison, so a sound panned hard to one side
            // still counts.
            if (l.left + l.right > 0.02) loud += 441;
        }
        return static_cast<double>(loud) / Loopback::kRate;
    }

    // Members are destroyed in reverse order, so the manager goes first, while the output and the
    // sound files still exist.
    Loopback out;
    testsupport::TempDir dir;
    CAudioManager audio;
};

}  // namespace

TEST_F(AudioTest, LeftHandedPositionsPanAsTheListenerHearsThem) {
    CSoundSegment hum(1, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &hum), S_OK);
    // The minimum of 250 is beyond the 100 units used in every case below, so distance takes
    // nothing off the level and only panning changes it.
    ASSERT_EQ(audio.SetSoundDistances(250.0f, 1000000.0f, &hum, 0), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&hum, 0, SOUND_REPEAT_FOREVER), S_OK);

    enum Side { kLeft, kRight, kCentre };
    struct Case {
        const char* name;
        float front[3];
        float pos[3];
        // The expected side follows from right = up x front in left-handed space. Facing +x with
        // +y up gives (0, 1, 0) x (1, 0, 0) = (0, 0, -1), so -z is on the right.
        Side side;
    } cases[] = {
        {"+x is right", {0, 0, 1}, {100, 0, 0}, kRight},
        {"-x is left", {0, 0, 1}, {-100, 0, 0}, kLeft},
        {"+z in front is centred", {0, 0, 1}, {0, 0, 100}, kCentre},
        {"-z behind is centred", {0, 0, 1}, {0, 0, -100}, kCentre},
        {"facing +x, -z is right", {1, 0, 0}, {0, 0, -100}, kRight},
        {"facing +x, +z is left", {1, 0, 0}, {0, 0, 100}, kLeft},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(audio.SetListenerOrientation(c.front[0], c.front[1], c.front[2], 0, 1, 0), S_OK);
        ASSERT_EQ(audio.SetSoundPosition(c.pos[0], c.pos[1], c.pos[2], &hum, 0), S_OK);
        // This commit must follow the two calls above; before it, Measure would still hear the
        // previous case.
        ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
        StereoLevel l = Measure();
        // Silence is ruled out first, because the ratios below say nothing about panning when both
        // channels are near zero.
        ASSERT_GT(l.left + l.right, 0.05) << c.name;
        if (c.side == kRight) {
            EXPECT_GT(l.right, 2.0 * l.left) << c.name;
        } else if (c.side == kLeft) {
            EXPECT_GT(l.left, 2.0 * l.right) << c.name;
        } else {
            EXPECT_NEAR(l.left / l.right, 1.0, 0.05) << c.name;
        }
    }
}

TEST_F(AudioTest, DistanceAttenuationBetweenMinimumAndMaximum) {
    CSoundSegment hum(1, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &hum), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&hum, 0, SOUND_REPEAT_FOREVER), S_OK);
    // Moves the endlessly playing hum straight ahead of the listener, so panning stays the same
    // and the sum of both channels follows the distance gain alone. EXPECT is used because ASSERT
    // needs a function that returns void.
    auto levelAt = [&](float minimum, float maximum, float distance) {
        EXPECT_EQ(audio.SetSoundDistances(minimum, maximum, &hum, 0), S_OK);
        EXPECT_EQ(audio.SetSoundPosition(0, 0, distance, &hum, 0), S_OK);
        EXPECT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
        StereoLevel l = Measure();
        return l.left + l.right;
    };
    // At 100 units the sound is inside the minimum of 250 and plays unattenuated; the other levels
    // are divided by this one.
    double full = levelAt(250, 1000000, 100);
    ASSERT_GT(full, 0.1);
    struct Case {
        float minimum, maximum, distance;
        // The expected gain is minimum / distance, with the distance held between minimum and
        // maximum. 250 / 1000 gives 0.25, and for 50..200 a distance of 800 counts as 200, so 50 /
        // 200 gives 0.25 again.
        double gain;
    } cases[] = {
        {250, 1000000, 250, 1.0},    {250, 1000000, 500, 0.5}, {250, 1000000, 1000, 0.25},
        {250, 1000000, 2000, 0.125}, {50, 200, 200, 0.25},     {50, 200, 800, 0.25},  // held beyond the maximum
    };
    for (const Case& c : cases)
        EXPECT_NEAR(levelAt(c.minimum, c.maximum, c.distance) / full, c.gain, 0.05 * c.gain + 0.003)
            << c.minimum << ".." << c.maximum << " at " << c.distance;
}

TEST_F(AudioTest, SettingsWaitForTheListenerCommit) {
    CSoundSegment hum(1, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &hum), S_OK);
    ASSERT_EQ(audio.SetSoundDistances(250, 1000000, &hum, 0), S_OK);
    ASSERT_EQ(audio.SetSoundPosition(100, 0, 0, &hum, 0), S_OK);
    ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&hum, 0, SOUND_REPEAT_FOREVER), S_OK);
    ASSERT_GT(Measure().right, 0.05);

    ASSERT_EQ(audio.SetSoundPosition(-100, 0, 0, &hum, 0), S_OK);
    // Neither this turn nor the move above may be heard yet. Either one alone would put the sound
    // on the left, so the check before the commit catches a leak of one of them.
    ASSERT_EQ(audio.SetListenerOrientation(0, 0, -1, 0, 1, 0), S_OK);
    StereoLevel before = Measure();
    EXPECT_GT(before.right, 2.0 * before.left) << "moved before the commit";
    ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
    StereoLevel after = Measure();
    // At -x, heard by a listener turned round: on the right again only if both changes landed together.
    EXPECT_GT(after.right, 2.0 * after.left);
    // The level after the commit is on the right, just as it was before, which alone could also
    // mean that nothing changed. Turning the listener back to +z shows that the sound really is at
    // -x, now on the left.
    ASSERT_EQ(audio.SetListenerOrientation(0, 0, 1, 0, 1, 0), S_OK);
    ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
    StereoLevel facingFront = Measure();
    EXPECT_GT(facingFront.left, 2.0 * facingFront.right);
}

TEST_F(AudioTest, SelectionModesOverFortyVoices) {
    // Mode 1: always voice 0, whatever voice the caller names.
    CSoundSegment current(40, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &current), S_OK);
    for (int i = 0; i < 3; ++i) {
        // The advance must have no effect in this mode, and voice 7 in the play below is accepted
        // but ignored: both leave voice 0 as the one that sounds.
        audio.AdvanceRoundRobin(&current);
        ASSERT_EQ(audio.PlayOnVoice(&current, 7, SOUND_REPEAT_KEEP), S_OK);
    }
    EXPECT_EQ(current.GetCurrentVoice(), 0u);
    EXPECT_TRUE(current.IsVoicePlaying(0));
    for (DWORD v = 1; v < 40; ++v) EXPECT_FALSE(current.IsVoicePlaying(v)) << v;

    // Mode 2: each advance takes the next voice, from the last back to 0.
    CSoundSegment robin(40, SOUND_MODE_ROUND_ROBIN);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &robin), S_OK);
    // The advance comes before the play, so the first voice used is 1 and 39 rounds end on voice
    // 39. Voice 0 stays silent until the 40th advance wraps round to it.
    for (int i = 0; i < 39; ++i) {
        audio.AdvanceRoundRobin(&robin);
        ASSERT_EQ(audio.PlayOnVoice(&robin, 0, SOUND_REPEAT_KEEP), S_OK);
        EXPECT_EQ(robin.GetCurrentVoice(), static_cast<DWORD>(i + 1));
    }
    EXPECT_FALSE(robin.IsVoicePlaying(0));
    audio.AdvanceRoundRobin(&robin);
    EXPECT_EQ(robin.GetCurrentVoice(), 0u);
    ASSERT_EQ(audio.PlayOnVoice(&robin, 0, SOUND_REPEAT_KEEP), S_OK);
    // Nothing is rendered in this test, so no hum runs to its end and all 40 voices still count as
    // playing.
    for (DWORD v = 0; v < 40; ++v) EXPECT_TRUE(robin.IsVoicePlaying(v)) << v;
    // Two advances move the current voice from 0 to 2, which gives the reset something to undo.
    audio.AdvanceRoundRobin(&robin);
    audio.AdvanceRoundRobin(&robin);
    audio.ResetRoundRobin(&robin);
    EXPECT_EQ(robin.GetCurrentVoice(), 0u);

    // Mode 2 with one voice stays on it.
    CSoundSegment single(1, SOUND_MODE_ROUND_ROBIN);
    ASSERT_EQ(audio.LoadSound(Blip().c_str(), &single), S_OK);
    audio.AdvanceRoundRobin(&single);
    EXPECT_EQ(single.GetCurrentVoice(), 0u);

    // Mode 3: the named voice, and nothing past the last one.
    CSoundSegment named(40, SOUND_MODE_CALLER);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &named), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&named, 39, SOUND_REPEAT_KEEP), S_OK);
    EXPECT_TRUE(named.IsVoicePlaying(39));
    EXPECT_FALSE(named.IsVoicePlaying(0));
    // With 40 voices the last valid index is 39, so 40 is the first bad one, and 0xFFFFFFFF is
    // what -1 becomes as a DWORD. Each call that takes a voice has to refuse them.
    for (DWORD bad : {40u, 41u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(audio.PlayOnVoice(&named, bad, SOUND_REPEAT_KEEP), E_INVALIDARG) << bad;
        EXPECT_EQ(audio.StopVoice(&named, bad), E_INVALIDARG) << bad;
        EXPECT_EQ(audio.SetSoundPosition(1, 2, 3, &named, bad), E_INVALIDARG) << bad;
        EXPECT_EQ(audio.SetSoundVelocity(1, 2, 3, &named, bad), E_INVALIDARG) << bad;
        EXPECT_EQ(audio.SetSoundDistances(1, 2, &named, bad), E_INVALIDARG) << bad;
        EXPECT_EQ(audio.SetSoundConeAngles(&named, bad), E_INVALIDARG) << bad;
    }
    // Round robin does not touch other modes.
    audio.AdvanceRoundRobin(&named);
    // Playing voice 39 by name has not moved the current voice either; it stays at 0 in this mode.
    EXPECT_EQ(named.GetCurrentVoice(), 0u);

    // Any other mode.
    CSoundSegment odd(4, 4);
    // An unknown mode does not stop the load. It is reported when a call has to choose a voice.
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &odd), S_OK);
    EXPECT_EQ(audio.PlayOnVoice(&odd, 0, SOUND_REPEAT_KEEP), AUDIO_E_BAD_MODE);
    EXPECT_EQ(audio.SetSoundPosition(0, 0, 0, &odd, 0), AUDIO_E_BAD_MODE);
    EXPECT_EQ(audio.SetSoundDistances(1, 2, &odd, 0), AUDIO_E_BAD_MODE);

    // Voice counts are held to 1..40.
    EXPECT_EQ(CSoundSegment(0, SOUND_MODE_CALLER).GetVoiceCount(), 1u);
    EXPECT_EQ(CSoundSegment(41, SOUND_MODE_CALLER).GetVoiceCount(), 40u);
}

TEST_F(AudioTest, RoundRobinDistancesReachEveryVoicePositionsOnlyTheCurrent) {
    CSoundSegment robin(2, SOUND_MODE_ROUND_ROBIN);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &robin), S_OK);
    CSoundSegment reference(1, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &reference), S_OK);
    // The reference stands at 100 units, inside its minimum of 500, and so gives the full level
    // that the round-robin voices are compared with.
    ASSERT_EQ(audio.SetSoundDistances(500, 1000000, &reference, 0), S_OK);
    ASSERT_EQ(audio.SetSoundPosition(0, 0, 100, &reference, 0), S_OK);
    ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&reference, 0, SOUND_REPEAT_FOREVER), S_OK);
    double full = Measure().left;
    // The reference has to be silent before the next measurements, or its level would be added to
    // theirs.
    ASSERT_EQ(audio.StopVoice(&reference, 0), S_OK);

    ASSERT_EQ(audio.SetSoundDistances(500, 1000000, &robin, 0), S_OK);  // both voices
    // The two rounds visit voice 1 and then voice 0. Distances were set once, before any advance,
    // yet both voices must show 500 / 1000 = 0.5; a voice that missed the setting would give
    // another level.
    for (int i = 0; i < 2; ++i) {
        audio.AdvanceRoundRobin(&robin);
        ASSERT_EQ(audio.SetSoundPosition(0, 0, 1000, &robin, 0), S_OK);
        ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
        ASSERT_EQ(audio.PlayOnVoice(&robin, 0, SOUND_REPEAT_FOREVER), S_OK);
        EXPECT_NEAR(Measure().left / full, 0.5, 0.03) << "voice " << robin.GetCurrentVoice();
        // The stop goes to the current voice, not to voice 0 as the argument says. Otherwise voice
        // 1 would sound on into the second round.
        ASSERT_EQ(audio.StopVoice(&robin, 0), S_OK);
    }
    // Positioning voice 0 leaves voice 1 where it was (in front).
    audio.ResetRoundRobin(&robin);
    // This moves voice 0, the current one after the reset. Voice 1 should still be at (0, 0, 1000)
    // from the loop, so it plays centred; at (600, 0, 0) it would lean to the right.
    ASSERT_EQ(audio.SetSoundPosition(600, 0, 0, &robin, 0), S_OK);
    audio.AdvanceRoundRobin(&robin);
    ASSERT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&robin, 0, SOUND_REPEAT_FOREVER), S_OK);
    StereoLevel l = Measure();
    EXPECT_NEAR(l.left / l.right, 1.0, 0.05);
}

TEST_F(AudioTest, RepeatCodesAndStops) {
    CSoundSegment blip(3, SOUND_MODE_CALLER);
    ASSERT_EQ(audio.LoadSound(Blip().c_str(), &blip), S_OK);

    // Right after a load the kept count is 0: one play.
    ASSERT_EQ(audio.PlayOnVoice(&blip, 0, SOUND_REPEAT_KEEP), S_OK);
    EXPECT_NEAR(SoundingSeconds(4 * kShortSeconds), kShortSeconds, 0.025);
    EXPECT_FALSE(blip.IsVoicePlaying(0));

    // A count of 2: three plays, and the count stays for the next keep.
    ASSERT_EQ(audio.PlayOnVoice(&blip, 0, 2), S_OK);
    // The count is the number of repeats after the first play: 2 gives 1 + 2 = 3 plays, or 0.3 s
    // within the 0.6 s window.
    EXPECT_NEAR(SoundingSeconds(6 * kShortSeconds), 3 * kShortSeconds, 0.03);
    // The kept count was set through voice 0 and is used here by voice 1, so it belongs to the
    // segment and not to a voice.
    ASSERT_EQ(audio.PlayOnVoice(&blip, 1, SOUND_REPEAT_KEEP), S_OK);
    EXPECT_NEAR(SoundingSeconds(6 * kShortSeconds), 3 * kShortSeconds, 0.03);

    // Endless until the voice is stopped.
    ASSERT_EQ(audio.PlayOnVoice(&blip, 2, SOUND_REPEAT_FOREVER), S_OK);
    // A loop leaves no gap between its rounds, so the whole window has to be loud.
    EXPECT_NEAR(SoundingSeconds(5 * kShortSeconds), 5 * kShortSeconds, 0.02);
    EXPECT_TRUE(blip.IsVoicePlaying(2));
    StereoLevel single = Measure();
    ASSERT_EQ(audio.StopVoice(&blip, 2), S_OK);
    // The voice reports itself stopped at once, before any more frames are rendered.
    EXPECT_FALSE(blip.IsVoicePlaying(2));
    // The limit of 0.015 s leaves room for a single loud 10 ms block right after the stop.
    EXPECT_LT(SoundingSeconds(2 * kShortSeconds), 0.015);

    // Restarting a stopped loop gives one instance, not two.
    ASSERT_EQ(audio.PlayOnVoice(&blip, 2, SOUND_REPEAT_FOREVER), S_OK);
    ASSERT_EQ(audio.StopVoice(&blip, 2), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&blip, 2, SOUND_REPEAT_FOREVER), S_OK);
    // No frames are rendered between the two plays. A first instance that survived the stop would
    // run in step with the second and bring the ratio close to 2.
    EXPECT_NEAR(Measure().left / single.left, 1.0, 0.1);
    ASSERT_EQ(audio.StopVoice(&blip, 2), S_OK);

    // A stop leaves the count at 1: a kept count then plays twice.
    ASSERT_EQ(audio.PlayOnVoice(&blip, 0, SOUND_REPEAT_KEEP), S_OK);
    EXPECT_NEAR(SoundingSeconds(5 * kShortSeconds), 2 * kShortSeconds, 0.03);

    // StopSound stops every voice of the segment.
    for (DWORD v = 0; v < 3; ++v) ASSERT_EQ(audio.PlayOnVoice(&blip, v, SOUND_REPEAT_FOREVER), S_OK);
    ASSERT_EQ(audio.StopSound(&blip), S_OK);
    for (DWORD v = 0; v < 3; ++v) EXPECT_FALSE(blip.IsVoicePlaying(v)) << v;
    EXPECT_LT(SoundingSeconds(2 * kShortSeconds), 0.015);
}

TEST_F(AudioTest, MissingBrokenAndOverlongFiles) {
    ASSERT_TRUE(testsupport::WriteFile(dir.file("junk.wav"), std::string(500, 'x')));
    std::string adpcm = testsupport::WavBytes(testsupport::Tone(kRate, 0.05, 440, 0.5), kRate, 1);
    // Twelve bytes of RIFF header and eight of fmt chunk header come first, so byte 20 is the low
    // byte of the format tag. The rest of the file stays well formed, which leaves the tag as the
    // reason for the refusal.
    adpcm[20] = 2;  // format tag: MS ADPCM
    ASSERT_TRUE(testsupport::WriteFile(dir.file("adpcm.wav"), adpcm));
    struct Case {
        std::string path;
        HRESULT load;
    } cases[] = {
        {dir.file("missing.wav"), plat::WAV_E_NOT_FOUND},
        {dir.file("junk.wav"), plat::WAV_E_BAD_FILE},
        {dir.file("adpcm.wav"), plat::WAV_E_BAD_FILE},
    };
    for (const Case& c : cases) {
        CSoundSegment s(2, SOUND_MODE_ROUND_ROBIN);
        EXPECT_EQ(audio.LoadSound(c.path.c_str(), &s), c.load) << c.path;
        // Silent from then on: no voice was made.
        EXPECT_EQ(audio.PlayOnVoice(&s, 0, SOUND_REPEAT_KEEP), E_INVALIDARG);
        EXPECT_EQ(audio.SetSoundPosition(1, 2, 3, &s, 0), E_INVALIDARG);
        EXPECT_EQ(audio.SetSoundDistances(1, 2, &s, 0), E_INVALIDARG);
        EXPECT_EQ(audio.StopVoice(&s, 0), E_INVALIDARG);
        // StopSound names no voice, so it reports the missing voices with a code of its own
        // instead of E_INVALIDARG.
        EXPECT_EQ(audio.StopSound(&s), AUDIO_E_NO_VOICE_PATH);
    }

    // A reload that fails keeps the voices but not the sound; nothing plays and nothing else stops.
    CSoundSegment other(1, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &other), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&other, 0, SOUND_REPEAT_FOREVER), S_OK);
    CSoundSegment reloaded(2, SOUND_MODE_CALLER);
    ASSERT_EQ(audio.LoadSound(Blip().c_str(), &reloaded), S_OK);
    EXPECT_EQ(audio.LoadSound(dir.file("missing.wav").c_str(), &reloaded), plat::WAV_E_NOT_FOUND);
    // The voices from the first load still exist, so voice 1 is a valid argument and the error is
    // about the sound. A segment whose first load failed gives E_INVALIDARG here.
    EXPECT_EQ(audio.PlayOnVoice(&reloaded, 1, SOUND_REPEAT_KEEP), AUDIO_E_NO_SOUND);
    EXPECT_EQ(audio.StopSound(&reloaded), AUDIO_E_NO_SOUND);
    EXPECT_TRUE(other.IsVoicePlaying(0));
    // And a good reload plays again on the same voices.
    ASSERT_EQ(audio.LoadSound(Blip().c_str(), &reloaded), S_OK);
    EXPECT_EQ(audio.PlayOnVoice(&reloaded, 1, SOUND_REPEAT_KEEP), S_OK);

    // Paths: 255 characters load, 256 are refused rather than cut to another file.
    std::string base = dir.path() + "/";
    // The fill makes up the total length: with a base of 20 characters it is 231, and 20 + 231 + 4
    // = 255. The subtraction is unsigned, so the temporary directory's path must leave room for
    // it.
    std::string name255 = base + std::string(255 - base.size() - 4, 'a') + ".wav";
    ASSERT_EQ(name255.size(), 255u);
    ASSERT_TRUE(testsupport::WriteWav(name255, testsupport::Tone(kRate, 0.05, 440, 0.5), kRate, 1));
    std::string name256 = base + std::string(256 - base.size() - 4, 'a') + ".wav";
    // The file with the longer name really exists, so the refusal below comes from the length and
    // not from a missing file.
    ASSERT_TRUE(testsupport::WriteWav(name256, testsupport::Tone(kRate, 0.05, 440, 0.5), kRate, 1));
    CSoundSegment longName(1, SOUND_MODE_CURRENT);
    EXPECT_EQ(audio.LoadSound(name255.c_str(), &longName), S_OK);
    CSoundSegment tooLong(1, SOUND_MODE_CURRENT);
    EXPECT_EQ(audio.LoadSound(name256.c_str(), &tooLong), E_INVALIDARG);
    EXPECT_FALSE(tooLong.HasSound());

    // Backslashes as the game's data files write them.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("Sfx")));
    ASSERT_TRUE(testsupport::WriteWav(dir.file("Sfx/x.wav"), testsupport::Tone(kRate, 0.05, 440, 0.5), kRate, 1));
    // The name below is relative, so the working directory must be the one that holds Sfx. On a
    // system where a backslash is an ordinary character, the load succeeds only if it is turned
    // into a separator.
    testsupport::ScopedCwd cwd(dir.path());
    CSoundSegment backslashed(1, SOUND_MODE_CURRENT);
    EXPECT_EQ(audio.LoadSound("Sfx\\x.wav", &backslashed), S_OK);
}

TEST(AudioManager, WithoutInitOrDeviceEverythingFailsQuietly) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteWav(dir.file("a.wav"), testsupport::Tone(kRate, 0.05, 440, 0.5), kRate, 1));
    // Runs the same calls on a manager that cannot play. The load code is a parameter because it
    // is the one result that differs between a manager without Init and one whose Init failed.
    auto check = [&](CAudioManager& audio, HRESULT load) {
        CSoundSegment s(2, SOUND_MODE_ROUND_ROBIN);
        EXPECT_EQ(audio.LoadSound(dir.file("a.wav").c_str(), &s), load);
        EXPECT_EQ(audio.PlayOnVoice(&s, 0, SOUND_REPEAT_KEEP), E_INVALIDARG);
        EXPECT_EQ(audio.StopVoice(&s, 0), E_INVALIDARG);
        EXPECT_EQ(audio.SetSoundPosition(0, 0, 0, &s, 0), E_INVALIDARG);
        EXPECT_EQ(audio.StopSound(&s), AUDIO_E_NO_PERFORMANCE);
        EXPECT_EQ(audio.SetListenerFactors(0, 1, 1), E_INVALIDARG);
        EXPECT_EQ(audio.SetListenerOrientation(0, 0, 1, 0, 1, 0), E_INVALIDARG);
        EXPECT_EQ(audio.SetListenerVelocity(0, 0, 0), E_INVALIDARG);
        EXPECT_EQ(audio.SetListenerPosition(0, 0, 0), E_INVALIDARG);
    };
    {
        CAudioManager audio;
        check(audio, AUDIO_E_NO_LOADER);
    }
    // The device name has to be set before Init, which is the call that opens the output and must
    // fail here.
    plat::AudioOutput::SetDeviceNameForTesting("voltrix-test-no-such-device");
    CAudioManager audio;
    EXPECT_TRUE(FAILED(audio.Init()));
    check(audio, AUDIO_E_NO_PERFORMANCE);
}

TEST_F(AudioTest, SegmentsMayOutliveTheirManager) {
    auto manager = std::make_unique<CAudioManager>();
    ASSERT_EQ(manager->Init(), S_OK);
    auto kept = std::make_unique<CSoundSegment>(3, SOUND_MODE_ROUND_ROBIN);
    ASSERT_EQ(manager->LoadSound(Hum().c_str(), kept.get()), S_OK);
    ASSERT_EQ(manager->PlayOnVoice(kept.get(), 0, SOUND_REPEAT_FOREVER), S_OK);
    // The manager goes while its loop is still playing. The segment must lose both sound and
    // voices, which is why the play through the other manager gives E_INVALIDARG and not
    // AUDIO_E_NO_SOUND.
    manager.reset();
    EXPECT_FALSE(kept->HasSound());
    EXPECT_FALSE(kept->IsVoicePlaying(0));
    EXPECT_EQ(audio.PlayOnVoice(kept.get(), 0, SOUND_REPEAT_KEEP), E_INVALIDARG);
    // Another manager may load it again; deleting it then is clean.
    ASSERT_EQ(audio.LoadSound(Blip().c_str(), kept.get()), S_OK);
    EXPECT_EQ(audio.PlayOnVoice(kept.get(), 0, SOUND_REPEAT_KEEP), S_OK);
    // The segment is deleted in the middle of a play. The commit that follows shows that the
    // manager still works without it.
    kept.reset();
    EXPECT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
}

TEST_F(AudioTest, RoundRobinFromSeveralThreadsGivesEachPlayItsOwnVoice) {
    CSoundSegment robin(40, SOUND_MODE_ROUND_ROBIN);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &robin), S_OK);
    auto player = [&](float x) {
        for (int i = 0; i < 20; ++i) {
            // The lock must cover all three calls. Without it both threads could advance first and
            // then play on the same voice, leaving another one silent.
            auto step = audio.Lock();
            audio.AdvanceRoundRobin(&robin);
            audio.SetSoundPosition(x, 0, 0, &robin, 0);
            audio.PlayOnVoice(&robin, 0, SOUND_REPEAT_FOREVER);
        }
    };
    // Two threads with 20 plays each make 40 advances over 40 voices, so each voice is used once
    // and the current voice ends at 0 again.
    std::thread game(player, 10.0f), network(player, -10.0f);
    // Commits from this thread run in between without the outer lock, so they can fall between any
    // two steps of the players.
    for (int i = 0; i < 200; ++i) audio.SetListenerPosition(0, 0, static_cast<float>(i));
    game.join();
    network.join();
    EXPECT_EQ(robin.GetCurrentVoice(), 0u);
    for (DWORD v = 0; v < 40; ++v) EXPECT_TRUE(robin.IsVoicePlaying(v)) << v;
}

TEST_F(AudioTest, APlayOnASoundingVoiceJoinsIt) {
    CSoundSegment hum(1, SOUND_MODE_CURRENT);
    ASSERT_EQ(audio.LoadSound(Hum().c_str(), &hum), S_OK);
    ASSERT_EQ(audio.PlayOnVoice(&hum, 0, SOUND_REPEAT_KEEP), S_OK);
    size_t first = out.Render(Loopback::kRate / 2);
    // The first 2048 frames are skipped to leave out the start of the sound. Half a second of a
    // 500 Hz tone is 250 whole periods.
    double single = Level(out.recorded(), first + 2048, first + Loopback::kRate / 2).left;
    // Half a second in (a whole number of the tone's periods), the second instance adds in phase.
    ASSERT_EQ(audio.PlayOnVoice(&hum, 0, SOUND_REPEAT_KEEP), S_OK);
    size_t both = out.Render(Loopback::kRate / 2);
    EXPECT_NEAR(Level(out.recorded(), both + 2048, both + Loopback::kRate / 2).left / single, 2.0, 0.2);
    // The first ends at one second, the second half a second later.
    EXPECT_NEAR(SoundingSeconds(1.0), 0.5, 0.02);
    EXPECT_FALSE(hum.IsVoicePlaying(0));

    // A stop silences every instance.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(audio.PlayOnVoice(&hum, 0, SOUND_REPEAT_FOREVER), S_OK);
    ASSERT_EQ(audio.StopVoice(&hum, 0), S_OK);
    EXPECT_FALSE(hum.IsVoicePlaying(0));
    EXPECT_LT(SoundingSeconds(0.2), 0.015);
}
