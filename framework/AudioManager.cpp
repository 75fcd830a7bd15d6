/*
 * Loads WAV files into sound segments and plays them on each segment's own voices, placed around
 * one listener. Init must obtain the output first; LoadSound then ties a segment to this manager
 * and gives it a sound and voices, and the play, stop and placement calls pick a voice by the
 * segment's selection mode. Segment and manager point at each other, so whichever is destroyed
 * first undoes the link. The manager's lock guards this shared state: public calls take it, while
 * the private helpers rely on their caller holding it.
 */
#include "framework/AudioManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/audio/AudioOutput.h"
#include "platform/audio/Sound3D.h"
#include "platform/audio/Wav.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// The longest sound file path; a longer one is refused rather than cut to a different file.
constexpr size_t kMaxSoundPath = 255;

// DirectSound-style limits of the listener's factors.
constexpr float kMaxDoppler = 10.0f;
constexpr float kMaxRolloff = 10.0f;

// No device gives this, as the sound system of old did.
constexpr HRESULT AUDIO_E_NO_DEVICE = MakeHresult(0x88780078u);

// Range tests alone would let a NaN through, as its comparisons are false, so the setters ask this
// before passing a value on.
bool Finite(float a) {
    return std::isfinite(a);
}

}  // namespace

// At least one voice, so that m_voiceCount - 1 cannot wrap, and no more than the voice array
// holds. A request for 0 gives 1.
CSoundSegment::CSoundSegment(DWORD voiceCount, int selectionMode)
    : m_selectionMode(selectionMode), m_voiceCount(std::clamp<DWORD>(voiceCount, 1, MAX_SOUND_VOICES)) {}

// A segment without an owner was never attached or was already emptied by its manager, so there is
// nothing to undo.
CSoundSegment::~CSoundSegment() {
    if (CAudioManager* owner = m_owner) {
        auto lock = owner->Lock();
        owner->ReleaseSegment(this);
        owner->Forget(this);
    }
}

DWORD CSoundSegment::GetCurrentVoice() const {
    if (!m_owner) return m_currentVoice;
    auto lock = m_owner->Lock();
    return m_currentVoice;
}

bool CSoundSegment::HasSound() const {
    return m_sound != nullptr;
}

// The range test comes first, as it protects the array access. A voice in range can still be
// missing until LoadSound has created it.
bool CSoundSegment::HasVoice(DWORD voice) const {
    return voice < MAX_SOUND_VOICES && m_voices[voice];
}

bool CSoundSegment::IsVoicePlaying(DWORD voice) const {
    if (!m_owner || !HasVoice(voice)) return false;
    auto lock = m_owner->Lock();
    return m_voices[voice]->IsPlaying();
}

CAudioManager::CAudioManager() = default;

CAudioManager::~CAudioManager() {
    auto lock = Lock();
    // The segments may outlive the manager (the sound set keeps its own until the process ends):
    // their sounds and voices go now, while the output is still there, and they are left empty.
    for (CSoundSegment* segment : m_segments) {
        ReleaseSegment(segment);
        // Cleared directly, because Forget would erase from the list this loop is walking.
        segment->m_owner = nullptr;
    }
    m_segments.clear();
    m_listener.reset();
    m_output.reset();
    m_initialised = false;
}

HRESULT CAudioManager::Init() {
    auto lock = Lock();
    if (m_output) return S_OK;
    // Set before the output is tried, so that after a failure LoadSound reports a missing
    // performance and not a missing loader. Init can be called again then, as m_output is still
    // null.
    m_initialised = true;
    std::string error;
    m_output = plat::AudioOutput::Acquire(&error);
    if (!m_output) return AUDIO_E_NO_DEVICE;
    m_listener = std::make_unique<plat::SoundListener>();
    plat::SoundListener::SetGain(1.0f);
    plat::SoundListener::UseClampedInverseDistance();
    return S_OK;
}

// The voices go before the sound they may still be playing. The segment stays in the manager's
// list until Forget takes it out.
void CAudioManager::ReleaseSegment(CSoundSegment* segment) {
    for (auto& voice : segment->m_voices) voice.reset();
    segment->m_sound.reset();
}

void CAudioManager::Forget(CSoundSegment* segment) {
    m_segments.erase(std::remove(m_segments.begin(), m_segments.end(), segment), m_segments.end());
    segment->m_owner = nullptr;
}

// The old sound is dropped before the new file is read, so a failed load leaves the segment
// attached but without a sound, and PlayOnVoice then returns AUDIO_E_NO_SOUND. A path of 255 bytes
// is accepted and one of 256 refused, counted before the conversion to UTF-8.
HRESULT CAudioManager::LoadSound(const char* path, CSoundSegment* segment) {
    if (!path || !segment || std::strlen(path) > kMaxSoundPath) return E_INVALIDARG;
    auto lock = Lock();
    if (!m_initialised) return AUDIO_E_NO_LOADER;
    if (!m_output) return AUDIO_E_NO_PERFORMANCE;

    if (segment->m_owner && segment->m_owner != this) {
        // Loaded by another manager before: its objects go with that manager's output.
        CAudioManager* other = segment->m_owner;
        auto otherLock = other->Lock();
        other->ReleaseSegment(segment);
        other->Forget(segment);
    }
    if (segment->m_sound) {
        for (auto& voice : segment->m_voices)
            if (voice) voice->Stop();  // also lets go of the old sound
        segment->m_sound.reset();
    }
    // The owner and the list entry are set together, so loading the same segment again does not
    // list it twice.
    if (!segment->m_owner) {
        segment->m_owner = this;
        m_segments.push_back(segment);
    }

    plat::WavSound sound;
    std::string error;
    HRESULT hr = plat::LoadWavFile(plat::ToNativeSeparators(plat::Cp1252ToUtf8(path)), &sound, &error);
    if (FAILED(hr)) return hr;

    // A reload keeps the voices it already has.
    for (DWORD i = 0; i < segment->m_voiceCount; ++i) {
        // Voices made before a failed load are kept too, and the next load only fills the gaps.
        if (segment->m_voices[i]) continue;
        auto voice = std::make_unique<plat::SoundVoice>();
        if (!voice->Create(&error)) return E_OUTOFMEMORY;
        // SetListenerFactors reaches only voices that exist when it is called, so a new one takes
        // the stored factor here.
        voice->SetRolloff(m_rolloff);
        segment->m_voices[i] = std::move(voice);
    }

    auto buffer = std::make_unique<plat::SoundBuffer>();
    if (!buffer->Create(sound, &error)) return E_OUTOFMEMORY;
    segment->m_sound = std::move(buffer);
    segment->m_repeats = 0;
    return S_OK;
}

// The voice argument counts only in SOUND_MODE_CALLER. Round robin does not advance here, so
// placing and playing a sound reach the same voice until AdvanceRoundRobin is called. On failure
// *out is left untouched.
HRESULT CAudioManager::SelectVoice(CSoundSegment* segment, DWORD voice, plat::SoundVoice** out) const {
    if (!segment) return E_INVALIDARG;
    DWORD index;
    switch (segment->m_selectionMode) {
        case SOUND_MODE_CURRENT:
        case SOUND_MODE_ROUND_ROBIN:
            index = segment->m_currentVoice;
            break;
        case SOUND_MODE_CALLER:
            index = voice;
            break;
        default:
            return AUDIO_E_BAD_MODE;
    }
    if (index >= segment->m_voiceCount || !segment->m_voices[index]) return E_INVALIDARG;
    *out = segment->m_voices[index].get();
    return S_OK;
}

// Round robin takes in all the voices, so one call sets the distances for whichever voice comes
// next: with 4 voices the range is 0 to 3. The other modes give a single voice.
HRESULT CAudioManager::VoicesForDistance(CSoundSegment* segment, DWORD voice, DWORD* first, DWORD* last) const {
    if (!segment) return E_INVALIDARG;
    switch (segment->m_selectionMode) {
        case SOUND_MODE_CURRENT:
            *first = *last = segment->m_currentVoice;
            break;
        case SOUND_MODE_ROUND_ROBIN:
            *first = 0;
            *last = segment->m_voiceCount - 1;
            break;
        case SOUND_MODE_CALLER:
            *first = *last = voice;
            break;
        default:
            return AUDIO_E_BAD_MODE;
    }
    if (*last >= segment->m_voiceCount) return E_INVALIDARG;
    return S_OK;
}

HRESULT CAudioManager::SetSoundDistances(float minimum, float maximum, CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    DWORD first = 0, last = 0;
    HRESULT hr = VoicesForDistance(segment, voice, &first, &last);
    if (FAILED(hr)) return hr;
    if (!Finite(minimum) || !Finite(maximum) || minimum < 0.0f || maximum < 0.0f) return E_INVALIDARG;
    for (DWORD i = first; i <= last; ++i) {
        plat::SoundVoice* v = segment->m_voices[i].get();
        if (!v) return E_INVALIDARG;
        v->SetDistances(minimum, maximum);
        // Positions are then world coordinates and not offsets from the listener.
        v->SetHeadRelative(false);
    }
    return S_OK;
}

HRESULT CAudioManager::SetSoundPosition(float x, float y, float z, CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
    v->SetPosition(x, y, z);
    return S_OK;
}

HRESULT CAudioManager::SetSoundVelocity(float x, float y, float z, CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
    v->SetVelocity(x, y, z);
    return S_OK;
}

HRESULT CAudioManager::SetSoundConeAngles(CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    // A full circle inside and outside means the sound is equally loud in all directions.
    v->SetConeAngles(360.0f, 360.0f);
    return S_OK;
}

void CAudioManager::ResetRoundRobin(CSoundSegment* segment) {
    auto lock = Lock();
    if (segment && segment->m_selectionMode == SOUND_MODE_ROUND_ROBIN) segment->m_currentVoice = 0;
}

// Steps to the next voice and wraps at the count: with 3 voices the order is 0, 1, 2, 0.
void CAudioManager::AdvanceRoundRobin(CSoundSegment* segment) {
    auto lock = Lock();
    if (!segment || segment->m_selectionMode != SOUND_MODE_ROUND_ROBIN) return;
    DWORD next = segment->m_currentVoice + 1;
    segment->m_currentVoice = next >= segment->m_voiceCount ? 0 : next;
}

HRESULT CAudioManager::PlayOnVoice(CSoundSegment* segment, DWORD voice, DWORD repeatCode) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    if (!m_output) return AUDIO_E_NO_PERFORMANCE;
    if (!segment->m_sound) return AUDIO_E_NO_SOUND;
    // The count is stored per segment, not per voice. SOUND_REPEAT_KEEP plays with whatever was
    // stored last: the previous play's count, 1 after StopVoice or 0 after a load.
    if (repeatCode == SOUND_REPEAT_FOREVER)
        segment->m_repeats = plat::SoundVoice::kRepeatForever;
    else if (repeatCode != SOUND_REPEAT_KEEP)
        segment->m_repeats = repeatCode;
    return v->Play(*segment->m_sound, segment->m_repeats) ? S_OK : E_FAIL;
}

HRESULT CAudioManager::StopVoice(CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    if (!m_output) return AUDIO_E_NO_PERFORMANCE;
    if (!segment->m_sound) return AUDIO_E_NO_SOUND;
    segment->m_repeats = 1;
    v->Stop();
    return S_OK;
}

// The current voice is only tested to see that the segment has voices; all of them are then
// stopped, whatever the selection mode. Unlike StopVoice, this leaves the stored repeat count
// alone.
HRESULT CAudioManager::StopSound(CSoundSegment* segment) {
    auto lock = Lock();
    if (!segment) return E_INVALIDARG;
    if (!m_output) return AUDIO_E_NO_PERFORMANCE;
    if (segment->m_currentVoice >= MAX_SOUND_VOICES || !segment->m_voices[segment->m_currentVoice])
        return AUDIO_E_NO_VOICE_PATH;
    if (!segment->m_sound) return AUDIO_E_NO_SOUND;
    for (auto& v : segment->m_voices)
        if (v) v->Stop();
    return S_OK;
}

HRESULT CAudioManager::SetListenerFactors(float doppler, float rolloff, float distance) {
    auto lock = Lock();
    if (!m_listener) return E_INVALIDARG;
    // Everything is tested before the first change, so a refused call alters nothing. Doppler and
    // rolloff may be 0 to 10 inclusive, but the distance factor must be above zero.
    if (!Finite(doppler) || !Finite(rolloff) || !Finite(distance) || doppler < 0.0f || doppler > kMaxDoppler ||
        rolloff < 0.0f || rolloff > kMaxRolloff || distance <= 0.0f)
        return E_INVALIDARG;
    plat::SoundListener::SetDopplerFactor(doppler);
    plat::SoundListener::SetDistanceFactor(distance);
    // Rolloff belongs to each voice and not to the listener, so it is stored for later voices and
    // passed to the present ones.
    m_rolloff = rolloff;
    for (CSoundSegment* segment : m_segments)
        for (auto& v : segment->m_voices)
            if (v) v->SetRolloff(rolloff);
    return S_OK;
}

HRESULT CAudioManager::SetListenerOrientation(float frontX, float frontY, float frontZ, float topX, float topY,
                                              float topZ) {
    auto lock = Lock();
    // There is no listener until Init has obtained an output, so the listener calls fail without a
    // device.
    if (!m_listener) return E_INVALIDARG;
    for (float f : {frontX, frontY, frontZ, topX, topY, topZ})
        if (!Finite(f)) return E_INVALIDARG;
    m_listener->SetOrientation(frontX, frontY, frontZ, topX, topY, topZ);
    return S_OK;
}

HRESULT CAudioManager::SetListenerVelocity(float x, float y, float z) {
    auto lock = Lock();
    if (!m_listener) return E_INVALIDARG;
    if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
    m_listener->SetVelocity(x, y, z);
    return S_OK;
}

HRESULT CAudioManager::SetListenerPosition(float x, float y, float z) {
    auto lock = Lock();
    if (!m_listener) return E_INVALIDARG;
    if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
    m_listener->SetPosition(x, y, z);
    m_listener->Commit();
    // Commits the voices of all attached segments, moved or not, right after the listener. Calls
    // that place sounds for the same update therefore belong before this one.
    for (CSoundSegment* segment : m_segments)
        for (auto& v : segment->m_voices)
            if (v) v->Commit();
    return S_OK;
}
