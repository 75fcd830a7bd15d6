// The game's fixed sound set: eight one-shot effects played at 3D positions, each on its next voice
// in turn, and the looping engine with one voice per player slot. Built on the audio wrapper; the
// segments are freed by the destructor, so the set must go before its audio manager.
//
// Threads: any thread may call; the set's own lock makes each operation whole (advance, place and
// play of an effect; stop, place and play of an engine), with the manager's lock taken inside it.
#pragma once

#include <memory>
#include <mutex>

#include "framework/AudioManager.h"

class CGameSounds {
public:
    static constexpr int kEffectSlots = 20;  // entries 0..7 are loaded
    static constexpr int kLoopSlots = 10;    // entry 0, the engine, is loaded

    explicit CGameSounds(CAudioManager* audio);
    ~CGameSounds();
    CGameSounds(const CGameSounds&) = delete;
    CGameSounds& operator=(const CGameSounds&) = delete;

    void Load();
    HRESULT PlayAt(float x, float y, float z, int effect);
    HRESULT StartEngine(float x, float y, float z, float vx, float vy, float vz, int loop, DWORD voice);
    HRESULT StopEngine(int loop, DWORD voice);
    HRESULT MoveEngine(float x, float y, float z, float vx, float vy, float vz, int loop, DWORD voice);

    // For tests: the segment of an effect or a loop (null when empty or out of range).
    CSoundSegment* GetEffect(int effect) const;
    CSoundSegment* GetLoop(int loop) const;

private:
    std::unique_ptr<CSoundSegment> m_effects[kEffectSlots];
    std::unique_ptr<CSoundSegment> m_loops[kLoopSlots];
    CAudioManager* m_audio;
    std::mutex m_lock;
};
