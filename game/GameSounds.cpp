/*
 * Loads a fixed table of one-shot effects and one looping engine sound into segments of the audio
 * manager and plays them at points in space. An effect is named by its row in the table and moves
 * on to its next voice at each play, while engine calls name the voice themselves, so one engine
 * can be moved or stopped without touching the others. Without an audio manager nothing is loaded,
 * and the play, move and stop calls return E_INVALIDARG.
 */
#include "game/GameSounds.h"

namespace {

constexpr float kMaxDistance = 1000000.0f;

// The row number is the effect number that PlayAt takes, so the order of the rows matters. Load
// runs over exactly eight rows; a ninth needs its loop bound raised too.
const struct {
    const char* file;
    DWORD voices;
    float minDistance;
} kEffects[] = {
    {"Sfx/SpaceCraftExplode.wav", 2, 250.0f},   {"Sfx/SpaceCraftBullet.wav", 2, 250.0f},
    {"Sfx/SpaceCraftReSpawn.wav", 1, 250.0f},   {"Sfx/BulletHitWall.wav", 3, 250.0f},
    {"Sfx/YouWonTheMatch.wav", 1, 100000.0f},   {"Sfx/YouLostTheMatch.wav", 1, 100000.0f},
    {"Sfx/MatchOverTune.wav", 1, 100000.0f},    {"Sfx/OtherSpaceShot.wav", 3, 250.0f},
};

constexpr const char* kEngineFile = "Sfx/SpaceCraftEngine.wav";
constexpr DWORD kEngineVoices = 8;
constexpr float kEngineMinDistance = 100.0f;

}  // namespace

CGameSounds::CGameSounds(CAudioManager* audio) : m_audio(audio) {
    Load();
}

CGameSounds::~CGameSounds() {
    // The voices live on the manager's output: free them while it is still there.
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& e : m_effects) e.reset();
    for (auto& l : m_loops) l.reset();
}

void CGameSounds::Load() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_audio) return;
    auto audioLock = m_audio->Lock();
    for (int i = 0; i < 8; ++i) {
        m_effects[i] = std::make_unique<CSoundSegment>(kEffects[i].voices, SOUND_MODE_ROUND_ROBIN);
        CSoundSegment* s = m_effects[i].get();
        m_audio->LoadSound(kEffects[i].file, s);
        // Each pass advances to another voice, so two or three passes set up all the voices of the
        // effect although the voice argument stays 0.
        for (DWORD v = 0; v < kEffects[i].voices; ++v) {
            m_audio->AdvanceRoundRobin(s);
            m_audio->SetSoundDistances(kEffects[i].minDistance, kMaxDistance, s, 0);
            m_audio->SetSoundVelocity(0.0f, 0.0f, 0.0f, s, 0);
        }
    }
    m_loops[0] = std::make_unique<CSoundSegment>(kEngineVoices, SOUND_MODE_CALLER);
    CSoundSegment* engine = m_loops[0].get();
    m_audio->LoadSound(kEngineFile, engine);
    for (DWORD v = 0; v < kEngineVoices; ++v) {
        m_audio->SetSoundVelocity(0.0f, 0.0f, 0.0f, engine, v);
        m_audio->SetSoundDistances(kEngineMinDistance, kMaxDistance, engine, v);
    }
}

HRESULT CGameSounds::PlayAt(float x, float y, float z, int effect) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_audio || effect < 0 || effect >= kEffectSlots) return E_INVALIDARG;
    CSoundSegment* s = m_effects[effect].get();
    auto audioLock = m_audio->Lock();
    // Advancing before the position is set leaves the shot played last where it was. With 2
    // voices, the third shot takes the first voice again.
    if (s && s->GetSelectionMode() == SOUND_MODE_ROUND_ROBIN) m_audio->AdvanceRoundRobin(s);
    m_audio->SetSoundPosition(x, y, z, s, 0);
    return m_audio->PlayOnVoice(s, 0, SOUND_REPEAT_KEEP);
}

HRESULT CGameSounds::StartEngine(float x, float y, float z, float vx, float vy, float vz, int loop, DWORD voice) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_audio || loop < 0 || loop >= kLoopSlots) return E_INVALIDARG;
    CSoundSegment* s = m_loops[loop].get();
    auto audioLock = m_audio->Lock();
    // The old run stops before the voice moves, so it is not heard at the new place; position and
    // velocity are set before the new run begins.
    m_audio->StopVoice(s, voice);
    m_audio->SetSoundPosition(x, y, z, s, voice);
    m_audio->SetSoundVelocity(vx, vy, vz, s, voice);
    return m_audio->PlayOnVoice(s, voice, SOUND_REPEAT_FOREVER);
}

HRESULT CGameSounds::StopEngine(int loop, DWORD voice) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_audio || loop < 0 || loop >= kLoopSlots) return E_INVALIDARG;
    return m_audio->StopVoice(m_loops[loop].get(), voice);
}

// Changes a voice's place and speed without starting or stopping it. The manager's lock spans both
// calls, so they take effect as a pair.
HRESULT CGameSounds::MoveEngine(float x, float y, float z, float vx, float vy, float vz, int loop, DWORD voice) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_audio || loop < 0 || loop >= kLoopSlots) return E_INVALIDARG;
    CSoundSegment* s = m_loops[loop].get();
    auto audioLock = m_audio->Lock();
    m_audio->SetSoundPosition(x, y, z, s, voice);
    return m_audio->SetSoundVelocity(vx, vy, vz, s, voice);
}

CSoundSegment* CGameSounds::GetEffect(int effect) const {
    return effect >= 0 && effect < kEffectSlots ? m_effects[effect].get() : nullptr;
}

CSoundSegment* CGameSounds::GetLoop(int loop) const {
    return loop >= 0 && loop < kLoopSlots ? m_loops[loop].get() : nullptr;
}
