/*
 * Plays mono sounds through OpenAL sources placed around one listener. WAV samples go into a
 * SoundBuffer, and a SoundVoice, once created, plays that buffer on one of its sources. The
 * voice's setters write to pending_ and mark a bit in dirty_; Commit sends the marked groups to
 * every source and copies them to committed_, from which sources added later by Play take their
 * place. The listener keeps its own marks and commits in the same way, while rolloff, gain and the
 * Doppler settings go straight to OpenAL.
 */
#include "platform/audio/Sound3D.h"

#include <AL/al.h>

#include <vector>

#include "platform/audio/AudioOutput.h"

namespace plat {

namespace {

// A counted repeat queues the sound once per play; beyond this many plays it simply loops.
constexpr uint32_t kMaxQueuedPlays = 65536;

}  // namespace

// OpenAL refuses to delete a buffer that is still attached to a source, so voices playing this
// sound must be stopped or destroyed first.
SoundBuffer::~SoundBuffer() {
    if (id_) {
        ALuint id = id_;
        alDeleteBuffers(1, &id);
        TakeAlError();
    }
}

bool SoundBuffer::Create(const WavSound& sound, std::string* error) {
    TakeAlError();
    ALuint id = 0;
    alGenBuffers(1, &id);
    if (!id || !alIsBuffer(id)) {
        if (error) *error = "no sound buffer available";
        return false;
    }
    alBufferData(id, AL_FORMAT_MONO16, sound.mono.data(), static_cast<ALsizei>(sound.mono.size() * sizeof(int16_t)),
                 sound.sampleRate);
    // Checked by its result: the error state is shared with every thread on the context.
    ALint bytes = 0;
    alGetBufferi(id, AL_SIZE, &bytes);
    // A sound without samples ends here as well, since its size is 0. id_ is set only after this
    // check, so a failed Create leaves the buffer without an id and Play refuses it.
    if (bytes <= 0) {
        alDeleteBuffers(1, &id);
        TakeAlError();
        if (error) *error = "the sound does not fit the output";
        return false;
    }
    id_ = id;
    // 11025 samples at 22050 a second give 0.5. The sample rate must not be 0.
    seconds_ = static_cast<double>(sound.mono.size()) / sound.sampleRate;
    return true;
}

SoundVoice::~SoundVoice() {
    for (int i = 0; i < count_; ++i) {
        ALuint id = ids_[i];
        alSourceStop(id);
        alSourcei(id, AL_BUFFER, 0);
        alDeleteSources(1, &id);
    }
    TakeAlError();
}

// A second call keeps the voice as it is. The first one resets pending_ and dirty_, so positions,
// distances, cones and modes set before it are dropped.
bool SoundVoice::Create(std::string* error) {
    if (count_ > 0) return true;
    TakeAlError();
    ALuint id = 0;
    alGenSources(1, &id);
    if (!id || !alIsSource(id)) {
        if (error) *error = "no sound source available";
        return false;
    }
    ids_[0] = id;
    count_ = 1;
    pending_ = Settings();
    dirty_ = 0;
    committed_ = pending_;
    Apply(id, committed_, kPosition | kVelocity | kDistances | kCone | kMode);
    alSourcef(id, AL_GAIN, 1.0f);
    TakeAlError();
    return true;
}

void SoundVoice::SetPosition(float x, float y, float z) {
    pending_.position = {x, y, z};
    // The bits add up until Commit: a new position and new cone angles give 1 | 8 = 9, and just
    // those two groups are sent.
    dirty_ |= kPosition;
}

void SoundVoice::SetVelocity(float x, float y, float z) {
    pending_.velocity = {x, y, z};
    dirty_ |= kVelocity;
}

void SoundVoice::SetDistances(float minimum, float maximum) {
    pending_.minimum = minimum;
    pending_.maximum = maximum;
    dirty_ |= kDistances;
}

void SoundVoice::SetConeAngles(float insideDegrees, float outsideDegrees) {
    pending_.inside = insideDegrees;
    pending_.outside = outsideDegrees;
    dirty_ |= kCone;
}

void SoundVoice::SetHeadRelative(bool relative) {
    pending_.relative = relative;
    dirty_ |= kMode;
}

// Sends the groups named in what to one source. The game's (1, 2, 3) reaches OpenAL as (1, 2, -3);
// velocity is mirrored the same way so that Doppler shifts agree with the movement.
void SoundVoice::Apply(uint32_t id, const Settings& s, unsigned what) {
    if (what & kPosition) alSource3f(id, AL_POSITION, s.position.x, s.position.y, -s.position.z);
    if (what & kVelocity) alSource3f(id, AL_VELOCITY, s.velocity.x, s.velocity.y, -s.velocity.z);
    if (what & kDistances) {
        alSourcef(id, AL_REFERENCE_DISTANCE, s.minimum);
        alSourcef(id, AL_MAX_DISTANCE, s.maximum);
    }
    if (what & kCone) {
        alSourcef(id, AL_CONE_INNER_ANGLE, s.inside);
        alSourcef(id, AL_CONE_OUTER_ANGLE, s.outside);
    }
    if (what & kMode) alSourcei(id, AL_SOURCE_RELATIVE, s.relative ? AL_TRUE : AL_FALSE);
}

void SoundVoice::Commit() {
    if (!count_ || !dirty_) return;
    for (int i = 0; i < count_; ++i) Apply(ids_[i], pending_, dirty_);
    TakeAlError();
    // Unmarked groups were already equal, so after this the two sets match.
    committed_ = pending_;
    dirty_ = 0;
}

// The factor is remembered because Play gives it to sources it creates later.
void SoundVoice::SetRolloff(float factor) {
    rolloff_ = factor;
    for (int i = 0; i < count_; ++i) alSourcef(ids_[i], AL_ROLLOFF_FACTOR, factor);
    TakeAlError();
}

bool SoundVoice::Play(const SoundBuffer& buffer, uint32_t repeats) {
    if (!count_ || !buffer.id()) return false;
    TakeAlError();
    // A quiet instance if there is one, else a new one, else the oldest.
    int pick = -1;
    for (int i = 0; i < count_ && pick < 0; ++i) {
        ALint state = 0;
        alGetSourcei(ids_[i], AL_SOURCE_STATE, &state);
        // A paused source counts as busy, so it is not taken over while another choice remains.
        if (state != AL_PLAYING && state != AL_PAUSED) pick = i;
    }
    // Sources are added as overlapping plays need them. If OpenAL has none left, pick stays -1 and
    // the oldest instance is reused instead.
    if (pick < 0 && count_ < kMaxInstances) {
        ALuint id = 0;
        alGenSources(1, &id);
        if (id && alIsSource(id)) {
            // It joins at the voice's present place, as the others hear it.
            Apply(id, committed_, kPosition | kVelocity | kDistances | kCone | kMode);
            alSourcef(id, AL_GAIN, 1.0f);
            alSourcef(id, AL_ROLLOFF_FACTOR, rolloff_);
            ids_[count_] = id;
            pick = count_++;
        }
    }
    // The lowest play number is the oldest: with started_ at 5, 2, 7, 4 the second instance is
    // picked.
    if (pick < 0) {
        pick = 0;
        for (int i = 1; i < count_; ++i)
            if (started_[i] < started_[pick]) pick = i;
    }
    started_[pick] = ++plays_;
    ALuint id = ids_[pick];
    // OpenAL does not let the buffer of a playing source be changed, and detaching also empties an
    // earlier queue, so both steps precede the new sound.
    alSourceStop(id);
    alSourcei(id, AL_BUFFER, 0);
    // kRepeatForever lies above the limit and so loops; 0 repeats plays the attached buffer once.
    if (repeats == 0 || repeats >= kMaxQueuedPlays) {
        alSourcei(id, AL_LOOPING, repeats == 0 ? AL_FALSE : AL_TRUE);
        alSourcei(id, AL_BUFFER, static_cast<ALint>(buffer.id()));
    } else {
        alSourcei(id, AL_LOOPING, AL_FALSE);
        // The first play counts too: 2 repeats queue the same buffer 3 times. Looping must be off,
        // or the whole queue would start over.
        std::vector<ALuint> queue(static_cast<size_t>(repeats) + 1, buffer.id());
        alSourceQueueBuffers(id, static_cast<ALsizei>(queue.size()), queue.data());
    }
    alSourcePlay(id);
    TakeAlError();
    ALint state = 0;
    alGetSourcei(id, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

// The sources stay with the voice for the next Play; detaching them allows the buffer to be
// deleted.
void SoundVoice::Stop() {
    for (int i = 0; i < count_; ++i) {
        alSourceStop(ids_[i]);
        alSourcei(ids_[i], AL_BUFFER, 0);
    }
    TakeAlError();
}

bool SoundVoice::IsPlaying() const {
    for (int i = 0; i < count_; ++i) {
        ALint state = 0;
        alGetSourcei(ids_[i], AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) return true;
    }
    return false;
}

void SoundListener::SetPosition(float x, float y, float z) {
    position_ = {x, y, z};
    dirty_ |= 1;
}

void SoundListener::SetVelocity(float x, float y, float z) {
    velocity_ = {x, y, z};
    dirty_ |= 2;
}

void SoundListener::SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ) {
    front_ = {frontX, frontY, frontZ};
    top_ = {topX, topY, topZ};
    // Front and top share one mark because OpenAL takes both in a single call of six floats.
    dirty_ |= 4;
}

// The default front (0, 0, 1) becomes (0, 0, -1), which is OpenAL's own default, so an orientation
// that was never set needs no sending.
void SoundListener::Commit() {
    if (dirty_ & 1) alListener3f(AL_POSITION, position_.x, position_.y, -position_.z);
    if (dirty_ & 2) alListener3f(AL_VELOCITY, velocity_.x, velocity_.y, -velocity_.z);
    if (dirty_ & 4) {
        const ALfloat at[6] = {front_.x, front_.y, -front_.z, top_.x, top_.y, -top_.z};
        alListenerfv(AL_ORIENTATION, at);
    }
    TakeAlError();
    dirty_ = 0;
}

void SoundListener::SetDopplerFactor(float factor) {
    alDopplerFactor(factor);
    TakeAlError();
}

void SoundListener::SetDistanceFactor(float metresPerUnit) {
    // Sound covers 343.3 m a second; in world units that is 343.3 / (metres per unit).
    if (metresPerUnit > 0.0f) alSpeedOfSound(343.3f / metresPerUnit);
    TakeAlError();
}

// With minimum 10 and rolloff 1, a source at 20 has gain 10 / (10 + 1 * (20 - 10)) = 0.5; rolloff
// 2 gives 10 / 30, about 0.33.
void SoundListener::UseClampedInverseDistance() {
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    TakeAlError();
}

void SoundListener::SetGain(float gain) {
    alListenerf(AL_GAIN, gain);
    TakeAlError();
}

}  // namespace plat
