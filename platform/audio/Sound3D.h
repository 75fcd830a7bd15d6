// 3D sound on OpenAL: sound buffers, voices (one source each) and the listener.
//
// Positions, velocities and directions are given in the game's left-handed coordinates and reach
// OpenAL's right-handed ones with z negated. 3D settings of voices and of the listener are held back
// until Commit, so that everything set during a frame takes effect together. Distances follow the
// inverse-distance-clamped model: full level up to the minimum distance, then halving with each
// doubling of the distance, held from the maximum distance on.
//
// Every call needs the shared output's context current (plat::AudioOutput). No locking here; the
// owner serialises calls on one voice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/Wav.h"

namespace plat {

// One mono sound in the output's memory.
class SoundBuffer {
public:
    SoundBuffer() = default;
    ~SoundBuffer();
    SoundBuffer(const SoundBuffer&) = delete;
    SoundBuffer& operator=(const SoundBuffer&) = delete;

    bool Create(const WavSound& sound, std::string* error);
    uint32_t id() const { return id_; }
    // Length in seconds.
    double Seconds() const { return seconds_; }

private:
    uint32_t id_ = 0;
    double seconds_ = 0.0;
};

struct SoundVec {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// A voice is one place in the world where a sound plays. A new play while an earlier one still
// sounds joins it at the same place instead of cutting it off (up to kMaxInstances at once; then the
// oldest gives way).
class SoundVoice {
public:
    // Plays forever when given as the repeat count.
    static constexpr uint32_t kRepeatForever = 0xFFFFFFFFu;
    static constexpr int kMaxInstances = 4;

    SoundVoice() = default;
    ~SoundVoice();
    SoundVoice(const SoundVoice&) = delete;
    SoundVoice& operator=(const SoundVoice&) = delete;

    bool Create(std::string* error);
    bool valid() const { return count_ > 0; }

    // Held until Commit.
    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetDistances(float minimum, float maximum);
    void SetConeAngles(float insideDegrees, float outsideDegrees);
    // Position relative to the listener (head-relative) or in the world (normal).
    void SetHeadRelative(bool relative);
    void Commit();

    // At once.
    void SetRolloff(float factor);
    // Plays buffer from its start, once and then repeats more times (kRepeatForever: until stopped).
    bool Play(const SoundBuffer& buffer, uint32_t repeats);
    // Stops every instance and lets go of the sound.
    void Stop();
    bool IsPlaying() const;

private:
    struct Settings {
        SoundVec position, velocity;
        float minimum = 1.0f, maximum = 1.0e9f;
        float inside = 360.0f, outside = 360.0f;
        bool relative = false;
    };
    enum : unsigned { kPosition = 1, kVelocity = 2, kDistances = 4, kCone = 8, kMode = 16 };

    void Apply(uint32_t id, const Settings& s, unsigned what);

    uint32_t ids_[kMaxInstances] = {};
    int count_ = 0;
    uint64_t started_[kMaxInstances] = {};  // play order, so that a full voice gives up its oldest
    uint64_t plays_ = 0;
    float rolloff_ = 1.0f;
    Settings pending_, committed_;
    unsigned dirty_ = 0;
};

// The one listener of the output.
class SoundListener {
public:
    // Held until Commit.
    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ);
    void Commit();

    // At once. Doppler factor 0 turns pitch shifts off; the distance factor is metres per unit.
    static void SetDopplerFactor(float factor);
    static void SetDistanceFactor(float metresPerUnit);
    // Level of the whole output, 1.0 = no attenuation.
    static void SetGain(float gain);
    // The inverse-distance-clamped model for every voice.
    static void UseClampedInverseDistance();

private:
    SoundVec position_, velocity_;
    SoundVec front_{0.0f, 0.0f, 1.0f}, top_{0.0f, 1.0f, 0.0f};
    unsigned dirty_ = 0;
};

}  // namespace plat
