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

bool Finite(float a) {
    return std::isfinite(a);
}

}  // namespace

CSoundSegment::CSoundSegment(DWORD voiceCount, int selectionMode)
    : m_iSelectionMode(selectionMode), m_dwVoiceCount(std::clamp<DWORD>(voiceCount, 1, MAX_SOUND_VOICES)) {}

CSoundSegment::~CSoundSegment() {
    if (CAudioManager* owner = m_pOwner) {
        auto lock = owner->Lock();
        owner->ReleaseSegment(this);
        owner->Forget(this);
    }
}

DWORD CSoundSegment::GetCurrentVoice() const {
    if (!m_pOwner) return m_dwCurrentVoice;
    auto lock = m_pOwner->Lock();
    return m_dwCurrentVoice;
}

bool CSoundSegment::HasSound() const {
    return m_pSegment != nullptr;
}

bool CSoundSegment::HasVoice(DWORD voice) const {
    return voice < MAX_SOUND_VOICES && m_pVoices[voice];
}

bool CSoundSegment::IsVoicePlaying(DWORD voice) const {
    if (!m_pOwner || !HasVoice(voice)) return false;
    auto lock = m_pOwner->Lock();
    return m_pVoices[voice]->IsPlaying();
}

CAudioManager::CAudioManager() = default;

CAudioManager::~CAudioManager() {
    auto lock = Lock();
    // The segments may outlive the manager (the sound set keeps its own until the process ends):
    // their sounds and voices go now, while the output is still there, and they are left empty.
    for (CSoundSegment* segment : m_segments) {
        ReleaseSegment(segment);
        segment->m_pOwner = nullptr;
    }
    m_segments.clear();
    m_pDefaultPath.reset();
    m_pPerformance.reset();
    m_bLoader = false;
}

HRESULT CAudioManager::Init() {
    auto lock = Lock();
    if (m_pPerformance) return S_OK;
    m_bLoader = true;
    std::string error;
    m_pPerformance = plat::AudioOutput::Acquire(&error);
    if (!m_pPerformance) return AUDIO_E_NO_DEVICE;
    m_pDefaultPath = std::make_unique<plat::SoundListener>();
    plat::SoundListener::SetGain(1.0f);
    plat::SoundListener::UseClampedInverseDistance();
    return S_OK;
}

void CAudioManager::ReleaseSegment(CSoundSegment* segment) {
    for (auto& voice : segment->m_pVoices) voice.reset();
    segment->m_pSegment.reset();
}

void CAudioManager::Forget(CSoundSegment* segment) {
    m_segments.erase(std::remove(m_segments.begin(), m_segments.end(), segment), m_segments.end());
    segment->m_pOwner = nullptr;
}

HRESULT CAudioManager::LoadSound(const char* path, CSoundSegment* segment) {
    if (!path || !segment || std::strlen(path) > kMaxSoundPath) return E_INVALIDARG;
    auto lock = Lock();
    if (!m_bLoader) return AUDIO_E_NO_LOADER;
    if (!m_pPerformance) return AUDIO_E_NO_PERFORMANCE;

    if (segment->m_pOwner && segment->m_pOwner != this) {
        // Loaded by another manager before: its objects go with that manager's output.
        CAudioManager* other = segment->m_pOwner;
        auto otherLock = other->Lock();
        other->ReleaseSegment(segment);
        other->Forget(segment);
    }
    if (segment->m_pSegment) {
        for (auto& voice : segment->m_pVoices)
            if (voice) voice->Stop();  // also lets go of the old sound
        segment->m_pSegment.reset();
    }
    if (!segment->m_pOwner) {
        segment->m_pOwner = this;
        m_segments.push_back(segment);
    }

    plat::WavSound sound;
    std::string error;
    HRESULT hr = plat::LoadWavFile(plat::ToNativeSeparators(plat::Cp1252ToUtf8(path)), &sound, &error);
    if (FAILED(hr)) return hr;

    // A reload keeps the voices it already has.
    for (DWORD i = 0; i < segment->m_dwVoiceCount; ++i) {
        if (segment->m_pVoices[i]) continue;
        auto voice = std::make_unique<plat::SoundVoice>();
        if (!voice->Create(&error)) return E_OUTOFMEMORY;
        voice->SetRolloff(m_fRolloff);
        segment->m_pVoices[i] = std::move(voice);
    }

    auto buffer = std::make_unique<plat::SoundBuffer>();
    if (!buffer->Create(sound, &error)) return E_OUTOFMEMORY;
    segment->m_pSegment = std::move(buffer);
    segment->m_dwRepeats = 0;
    return S_OK;
}

HRESULT CAudioManager::SelectVoice(CSoundSegment* segment, DWORD voice, plat::SoundVoice** out) const {
    if (!segment) return E_INVALIDARG;
    DWORD index;
    switch (segment->m_iSelectionMode) {
        case SOUND_MODE_CURRENT:
        case SOUND_MODE_ROUND_ROBIN:
            index = segment->m_dwCurrentVoice;
            break;
        case SOUND_MODE_CALLER:
            index = voice;
            break;
        default:
            return AUDIO_E_BAD_MODE;
    }
    if (index >= segment->m_dwVoiceCount || !segment->m_pVoices[index]) return E_INVALIDARG;
    *out = segment->m_pVoices[index].get();
    return S_OK;
}

HRESULT CAudioManager::VoicesForDistance(CSoundSegment* segment, DWORD voice, DWORD* first, DWORD* last) const {
    if (!segment) return E_INVALIDARG;
    switch (segment->m_iSelectionMode) {
        case SOUND_MODE_CURRENT:
            *first = *last = segment->m_dwCurrentVoice;
            break;
        case SOUND_MODE_ROUND_ROBIN:
            *first = 0;
            *last = segment->m_dwVoiceCount - 1;
            break;
        case SOUND_MODE_CALLER:
            *first = *last = voice;
            break;
        default:
            return AUDIO_E_BAD_MODE;
    }
    if (*last >= segment->m_dwVoiceCount) return E_INVALIDARG;
    return S_OK;
}

HRESULT CAudioManager::SetSoundDistances(float minimum, float maximum, CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    DWORD first = 0, last = 0;
    HRESULT hr = VoicesForDistance(segment, voice, &first, &last);
    if (FAILED(hr)) return hr;
    if (!Finite(minimum) || !Finite(maximum) || minimum < 0.0f || maximum < 0.0f) return E_INVALIDARG;
    for (DWORD i = first; i <= last; ++i) {
        plat::SoundVoice* v = segment->m_pVoices[i].get();
        if (!v) return E_INVALIDARG;
        v->SetDistances(minimum, maximum);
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
    v->SetConeAngles(360.0f, 360.0f);
    return S_OK;
}

void CAudioManager::ResetRoundRobin(CSoundSegment* segment) {
    auto lock = Lock();
    if (segment && segment->m_iSelectionMode == SOUND_MODE_ROUND_ROBIN) segment->m_dwCurrentVoice = 0;
}

void CAudioManager::AdvanceRoundRobin(CSoundSegment* segment) {
    auto lock = Lock();
    if (!segment || segment->m_iSelectionMode != SOUND_MODE_ROUND_ROBIN) return;
    DWORD next = segment->m_dwCurrentVoice + 1;
    segment->m_dwCurrentVoice = next >= segment->m_dwVoiceCount ? 0 : next;
}

HRESULT CAudioManager::PlayOnVoice(CSoundSegment* segment, DWORD voice, DWORD repeatCode) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    if (!m_pPerformance) return AUDIO_E_NO_PERFORMANCE;
    if (!segment->m_pSegment) return AUDIO_E_NO_SOUND;
    if (repeatCode == SOUND_REPEAT_FOREVER)
        segment->m_dwRepeats = plat::SoundVoice::kRepeatForever;
    else if (repeatCode != SOUND_REPEAT_KEEP)
        segment->m_dwRepeats = repeatCode;
    return v->Play(*segment->m_pSegment, segment->m_dwRepeats) ? S_OK : E_FAIL;
}

HRESULT CAudioManager::StopVoice(CSoundSegment* segment, DWORD voice) {
    auto lock = Lock();
    plat::SoundVoice* v = nullptr;
    HRESULT hr = SelectVoice(segment, voice, &v);
    if (FAILED(hr)) return hr;
    if (!m_pPerformance) return AUDIO_E_NO_PERFORMANCE;
    if (!segment->m_pSegment) return AUDIO_E_NO_SOUND;
    segment->m_dwRepeats = 1;
    v->Stop();
    return S_OK;
}

HRESULT CAudioManager::StopSound(CSoundSegment* segment) {
    auto lock = Lock();
    if (!segment) return E_INVALIDARG;
    if (!m_pPerformance) return AUDIO_E_NO_PERFORMANCE;
    if (segment->m_dwCurrentVoice >= MAX_SOUND_VOICES || !segment->m_pVoices[segment->m_dwCurrentVoice])
        return AUDIO_E_NO_VOICE_PATH;
    if (!segment->m_pSegment) return AUDIO_E_NO_SOUND;
    for (auto& v : segment->m_pVoices)
        if (v) v->Stop();
    return S_OK;
}

HRESULT CAudioManager::SetListenerFactors(float doppler, float rolloff, float distance) {
    auto lock = Lock();
    if (!m_pDefaultPath) return E_INVALIDARG;
    if (!Finite(doppler) || !Finite(rolloff) || !Finite(distance) || doppler < 0.0f || doppler > kMaxDoppler ||
        rolloff < 0.0f || rolloff > kMaxRolloff || distance <= 0.0f)
        return E_INVALIDARG;
    plat::SoundListener::SetDopplerFactor(doppler);
    plat::SoundListener::SetDistanceFactor(distance);
    m_fRolloff = rolloff;
    for (CSoundSegment* segment : m_segments)
        for (auto& v : segment->m_pVoices)
            if (v) v->SetRolloff(rolloff);
    return S_OK;
}

HRESULT CAudioManager::SetListenerOrientation(float frontX, float frontY, float frontZ, float topX, float topY,
                                              float topZ) {
    auto lock = Lock();
    if (!m_pDefaultPath) return E_INVALIDARG;
    for (float f : {frontX, frontY, frontZ, topX, topY, topZ})
        if (!Finite(f)) return E_INVALIDARG;
    m_pDefaultPath->SetOrientation(frontX, frontY, frontZ, topX, topY, topZ);
    return S_OK;
}

HRESULT CAudioManager::SetListenerVelocity(float x, float y, float z) {
    auto lock = Lock();
    if (!m_pDefaultPath) return E_INVALIDARG;
    if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
    m_pDefaultPath->SetVelocity(x, y, z);
    return S_OK;
}

HRESULT CAudioManager::SetListenerPosition(float x, float y, float z) {
    auto lock = Lock();
    if (!m_pDefaultPath) return E_INVALIDARG;
    if (!Finite(x) || !Finite(y) || !Finite(z)) return E_INVALIDARG;
    m_pDefaultPath->SetPosition(x, y, z);
    m_pDefaultPath->Commit();
    for (CSoundSegment* segment : m_segments)
        for (auto& v : segment->m_pVoices)
            if (v) v->Commit();
    return S_OK;
}
