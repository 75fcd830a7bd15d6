// CGameSounds with the generated sound effects on OpenAL Soft's loopback device: the round-robin
// voices, distances and sides of a played effect, and the engine loops per slot.
#include <gtest/gtest.h>

#include "game/GameSounds.h"
#include "support/AudioFixtures.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

using testsupport::Level;
using testsupport::StereoLevel;

namespace {

class SoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(out.ok());
        ASSERT_EQ(audio.Init(), S_OK);
        audio.SetListenerFactors(0.0f, 1.0f, 1.0f);
        audio.SetListenerOrientation(0, 0, 1, 0, 1, 0);
        audio.SetListenerPosition(0, 0, 0);
        sounds = std::make_unique<CGameSounds>(&audio);
    }
    void TearDown() override { sounds.reset(); }
    // Level of the next seconds of output.
    StereoLevel Next(double seconds) {
        const size_t n = static_cast<size_t>(seconds * testsupport::Loopback::kRate);
        const size_t from = out.Render(n);
        return Level(out.recorded(), from, from + n);
    }
    testsupport::Loopback out;
    testsupport::ScopedCwd cwd{VOLTRIX_GAME_DIR};
    CAudioManager audio;
    std::unique_ptr<CGameSounds> sounds;
};

TEST_F(SoundsTest, LoadsTheSetWithItsVoices) {
    const DWORD voices[] = {2, 2, 1, 3, 1, 1, 1, 3};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        CSoundSegment* s = sounds->GetEffect(i);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->HasSound());
        EXPECT_EQ(s->GetVoiceCount(), voices[i]);
        EXPECT_EQ(s->GetSelectionMode(), SOUND_MODE_ROUND_ROBIN);
        EXPECT_EQ(s->GetCurrentVoice(), 0u) << "the load leaves voice 0 current";
    }
    for (int i = 8; i < CGameSounds::kEffectSlots; ++i) EXPECT_EQ(sounds->GetEffect(i), nullptr);
    CSoundSegment* engine = sounds->GetLoop(0);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->HasSound());
    EXPECT_EQ(engine->GetVoiceCount(), 8u);
    EXPECT_EQ(engine->GetSelectionMode(), SOUND_MODE_CALLER);
    EXPECT_EQ(sounds->GetLoop(1), nullptr);
    // Empty entries and indices outside the set fail without harm.
    EXPECT_TRUE(FAILED(sounds->PlayAt(0, 0, 0, 9)));
    EXPECT_TRUE(FAILED(sounds->PlayAt(0, 0, 0, 20)));
    EXPECT_TRUE(FAILED(sounds->PlayAt(0, 0, 0, -1)));
    EXPECT_TRUE(FAILED(sounds->StartEngine(0, 0, 0, 0, 0, 0, 10, 0)));
    EXPECT_TRUE(FAILED(sounds->StartEngine(0, 0, 0, 0, 0, 0, 0, 8)));
    EXPECT_TRUE(FAILED(sounds->StopEngine(10, 0)));
    EXPECT_TRUE(FAILED(sounds->MoveEngine(0, 0, 0, 0, 0, 0, 10, 0)));
    EXPECT_TRUE(FAILED(sounds->StopEngine(-1, 0)));
}

TEST_F(SoundsTest, RoundRobinVoiceOrder) {
    const struct {
        int effect;
        std::vector<DWORD> voices;
    } cases[] = {{3, {1, 2, 0, 1}}, {0, {1, 0, 1}}, {2, {0, 0}}, {7, {1, 2, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        for (DWORD want : c.voices) {
            EXPECT_EQ(sounds->PlayAt(0, 0, 100, c.effect), S_OK);
            EXPECT_EQ(sounds->GetEffect(c.effect)->GetCurrentVoice(), want);
            EXPECT_TRUE(sounds->GetEffect(c.effect)->IsVoicePlaying(want));
        }
    }
}

// A played effect is heard on its side, and louder near than far (inverse distance from 250 units).
TEST_F(SoundsTest, EffectsSoundAtTheirPositions) {
    const struct {
        const char* name;
        float x, z;
        bool rightLouder;
    } sides[] = {{"right", 300, 0, true}, {"left", -300, 0, false}};
    for (const auto& s : sides) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(sounds->PlayAt(s.x, 0, s.z, 1), S_OK);
        audio.SetListenerPosition(0, 0, 0);
        const StereoLevel l = Next(0.1);
        EXPECT_GT(l.left + l.right, 0.01) << "nothing heard";
        if (s.rightLouder)
            EXPECT_GT(l.right, 2 * l.left);
        else
            EXPECT_GT(l.left, 2 * l.right);
        Next(1.0);  // let it end
    }
    ASSERT_EQ(sounds->PlayAt(0, 0, 300, 1), S_OK);
    audio.SetListenerPosition(0, 0, 0);
    const StereoLevel near = Next(0.1);
    Next(1.0);
    ASSERT_EQ(sounds->PlayAt(0, 0, 3000, 1), S_OK);
    audio.SetListenerPosition(0, 0, 0);
    const StereoLevel far = Next(0.1);
    EXPECT_GT(near.left + near.right, 5 * (far.left + far.right));
    EXPECT_GT(far.left + far.right, 0.0005) << "far, but not silent";
    // The match-end sounds carry across the station.
    Next(1.0);
    ASSERT_EQ(sounds->PlayAt(0, 0, 50000, 4), S_OK);
    audio.SetListenerPosition(0, 0, 0);
    const StereoLevel won = Next(0.2);
    EXPECT_GT(won.left + won.right, 0.01);
}

// The engine loops on its slot's voice; a second start restarts it there, a move follows the ship.
TEST_F(SoundsTest, EngineStartMoveStop) {
    CSoundSegment* engine = sounds->GetLoop(0);
    ASSERT_EQ(sounds->StartEngine(200, 0, 0, 0, 0, 0, 0, 3), S_OK);
    audio.SetListenerPosition(0, 0, 0);
    EXPECT_TRUE(engine->IsVoicePlaying(3));
    EXPECT_FALSE(engine->IsVoicePlaying(2));
    StereoLevel l = Next(0.2);
    EXPECT_GT(l.right, 2 * l.left);
    // Still playing after several times the loop's length.
    Next(3.0);
    EXPECT_TRUE(engine->IsVoicePlaying(3));
    l = Next(0.2);
    EXPECT_GT(l.right, 0.005);
    ASSERT_EQ(sounds->StartEngine(200, 0, 0, 0, 0, 0, 0, 3), S_OK);
    audio.SetListenerPosition(0, 0, 0);
    const StereoLevel again = Next(0.2);
    EXPECT_NEAR(again.right, l.right, 0.5 * l.right) << "a restart must not add a second instance";
    // Moved to the left: heard there after the listener's commit.
    ASSERT_EQ(sounds->MoveEngine(-200, 0, 0, 1, 0, 0, 0, 3), S_OK);
    audio.SetListenerPosition(0, 0, 0);
    l = Next(0.2);
    EXPECT_GT(l.left, 2 * l.right);
    ASSERT_EQ(sounds->StopEngine(0, 3), S_OK);
    EXPECT_FALSE(engine->IsVoicePlaying(3));
    Next(0.1);
    l = Next(0.2);
    EXPECT_LT(l.left + l.right, 0.001);
    // Moving a voice that does not play is harmless.
    EXPECT_EQ(sounds->MoveEngine(0, 0, 10, 0, 0, 0, 0, 5), S_OK);
    EXPECT_FALSE(engine->IsVoicePlaying(5));
}

// The set frees its segments while the manager is alive; the manager then has none left to touch.
TEST_F(SoundsTest, FreedBeforeTheManager) {
    ASSERT_EQ(sounds->StartEngine(0, 0, 10, 0, 0, 0, 0, 0), S_OK);
    sounds->PlayAt(0, 0, 10, 0);
    sounds.reset();
    EXPECT_EQ(audio.SetListenerPosition(0, 0, 0), S_OK);
    const StereoLevel l = Next(0.2);
    EXPECT_LT(l.left + l.right, 0.001) << "voices still sound after the set was deleted";
}

}  // namespace
