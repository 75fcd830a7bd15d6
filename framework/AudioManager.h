// Positional sound for the client: sounds loaded from WAV files into segments, each with up to 40
// voices on which copies of the sound play at their own places, and the 3D listener.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"
#include "platform/window/Window.h"

namespace plat {
class AudioOutput;
class SoundBuffer;
class SoundListener;
class SoundVoice;
}  // namespace plat

// The wrapper's own failure codes.
constexpr HRESULT AUDIO_E_NO_LOADER = MakeHresult(0x85000001u);       // not initialised
constexpr HRESULT AUDIO_E_NO_PERFORMANCE = MakeHresult(0x85000002u);  // not initialised, or no sound device
constexpr HRESULT AUDIO_E_NO_SOUND = MakeHresult(0x85000008u);        // the segment holds no loaded sound
constexpr HRESULT AUDIO_E_NO_VOICE_PATH = MakeHresult(0x85000010u);   // the current voice has no audio path
constexpr HRESULT AUDIO_E_BAD_MODE = MakeHresult(0x85000011u);        // selection mode not 1, 2 or 3

// Voice-selection modes of a segment.
constexpr int SOUND_MODE_CURRENT = 1;      // the current voice, which stays 0
constexpr int SOUND_MODE_ROUND_ROBIN = 2;  // the current voice, advanced by the owner before each use
constexpr int SOUND_MODE_CALLER = 3;       // the voice the caller names

// Repeat codes of PlayOnVoice; any other value becomes the segment's repeat count.
constexpr DWORD SOUND_REPEAT_KEEP = 100000;     // keep the segment's count (0 after a load: play once)
constexpr DWORD SOUND_REPEAT_FOREVER = 100001;  // until the voice is stopped

constexpr DWORD MAX_SOUND_VOICES = 40;

class CAudioManager;

class CSoundSegment {
public:
    // voiceCount is held to 1..40.
    CSoundSegment(DWORD voiceCount, int selectionMode);
    ~CSoundSegment();
    CSoundSegment(const CSoundSegment&) = delete;
    CSoundSegment& operator=(const CSoundSegment&) = delete;

    int GetSelectionMode() const { return m_selectionMode; }
    DWORD GetVoiceCount() const { return m_voiceCount; }
    DWORD GetCurrentVoice() const;
    bool HasSound() const;
    bool HasVoice(DWORD voice) const;
    bool IsVoicePlaying(DWORD voice) const;

private:
    friend class CAudioManager;

    std::unique_ptr<plat::SoundBuffer> m_sound;
    std::unique_ptr<plat::SoundVoice> m_voices[MAX_SOUND_VOICES];
    int m_selectionMode;
    DWORD m_voiceCount;
    DWORD m_currentVoice = 0;
    DWORD m_repeats = 0;
    CAudioManager* m_owner = nullptr;  // the manager whose output holds the sound and the voices
};

// Every operation returns an HRESULT and shows nothing. Operations that take a segment and a voice
// address the voice that the segment's selection mode picks.
//
// All operations may be called from any thread; each holds the manager's lock. A caller that needs
// several to act as one step (advance the round robin, place the voice and play it) holds Lock()
// around them.
class CAudioManager {
public:
    CAudioManager();
    ~CAudioManager();
    CAudioManager(const CAudioManager&) = delete;
    CAudioManager& operator=(const CAudioManager&) = delete;

    // Opens the player's default sound output. Fails, leaving the manager silent, without a device.
    HRESULT Init();
    // path: ANSI, '\' or '/', at most 255 characters.
    HRESULT LoadSound(const char* path, CSoundSegment* segment);

    HRESULT SetSoundDistances(float minimum, float maximum, CSoundSegment* segment, DWORD voice);
    HRESULT SetSoundPosition(float x, float y, float z, CSoundSegment* segment, DWORD voice);
    HRESULT SetSoundVelocity(float x, float y, float z, CSoundSegment* segment, DWORD voice);
    HRESULT SetSoundConeAngles(CSoundSegment* segment, DWORD voice);

    void ResetRoundRobin(CSoundSegment* segment);
    void AdvanceRoundRobin(CSoundSegment* segment);

    HRESULT PlayOnVoice(CSoundSegment* segment, DWORD voice, DWORD repeatCode);
    HRESULT StopVoice(CSoundSegment* segment, DWORD voice);
    HRESULT StopSound(CSoundSegment* segment);

    HRESULT SetListenerFactors(float doppler, float rolloff, float distance);
    HRESULT SetListenerOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ);
    HRESULT SetListenerVelocity(float x, float y, float z);
    // Also commits every deferred 3D setting of the listener and of every voice.
    HRESULT SetListenerPosition(float x, float y, float z);

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_lock); }

    // The owner window; nothing here draws into it.
    HWND m_window = nullptr;

private:
    friend class CSoundSegment;

    HRESULT SelectVoice(CSoundSegment* segment, DWORD voice, plat::SoundVoice** out) const;
    HRESULT VoicesForDistance(CSoundSegment* segment, DWORD voice, DWORD* first, DWORD* last) const;
    void ReleaseSegment(CSoundSegment* segment);
    void Forget(CSoundSegment* segment);

    mutable std::recursive_mutex m_lock;
    bool m_initialised = false;
    std::shared_ptr<plat::AudioOutput> m_output;
    std::unique_ptr<plat::SoundListener> m_listener;
    std::vector<CSoundSegment*> m_segments;  // every segment whose sound or voices live on the output
    float m_rolloff = 1.0f;
};
