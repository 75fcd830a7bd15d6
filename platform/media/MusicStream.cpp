/*
 * Streams a decoded file to one OpenAL source by cycling a few buffers between an idle list and
 * the source's queue. Open sets up the decoder, the sound output, the source and its buffers, then
 * starts a worker whose Run loop calls Service while the state is Playing. Play, Pause, Stop and
 * Rewind change the state or reset the queue and leave the filling to that worker, which holds the
 * shared mutex except while it waits or runs the end callback. Close joins the worker before it
 * frees the AL objects, the output and the decoder.
 */
#include "platform/media/MusicStream.h"

#include <AL/al.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutput.h"
#include "platform/media/AudioDecoder.h"

namespace plat {

namespace {

// Four buffers of 4096 frames: about 0.37 s queued ahead at 44.1 kHz.
constexpr int kBuffers = 4;
constexpr int kBufferFrames = 4096;
// At 44.1 kHz one buffer lasts 4096 / 44100 s, about 93 ms, so a look every 5 ms finds a played
// buffer long before the other three run out.
constexpr auto kRefillInterval = std::chrono::milliseconds(5);

}  // namespace

struct MusicStream::Impl {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    bool quit = false;
    // Tested in the wait predicates, so a spurious wake-up does not end a wait but a Kick does.
    bool kicked = false;

    std::shared_ptr<AudioOutput> output;
    AudioDecoder decoder;
    ALuint source = 0;
    ALuint buffers[kBuffers] = {};
    // Buffers free to be filled; the others are on the source's queue.
    std::vector<ALuint> idle;
    ALenum format = 0;
    std::vector<int16_t> scratch;

    State state = State::Closed;
    bool looping = false;
    bool eof = false;  // the decoder has handed out the file's last sample
    float gain = 1.0f;
    std::function<void()> onEnd;
    std::atomic<bool> ended{false};

    void Kick() {
        kicked = true;
        wake.notify_all();
    }

    // Stops the source and takes every queued buffer back.
    void Flush() {
        // A stopped source counts its whole queue as processed, which lets the loop below unqueue
        // buffers that have not played yet.
        alSourceStop(source);
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        for (ALint i = 0; i < queued; ++i) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source, 1, &b);
        }
        alSourcei(source, AL_BUFFER, 0);
        TakeAlError();
        // Rebuilt from buffers rather than from what was unqueued, so each buffer is listed once
        // whatever was idle before.
        idle.assign(buffers, buffers + kBuffers);
    }

    // Needs the mutex held while the worker runs, because Service reads from the same decoder and
    // queue.
    void RestartFile() {
        Flush();
        decoder.Rewind(nullptr);
        eof = false;
    }

    // Keeps the queue full while playing; true when the last sample has just played.
    bool Service() {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source, 1, &b);
            if (b) idle.push_back(b);
        }
        // With looping on and a file of no samples, the first Read gives 0, the count goes from 0
        // to 1 and the file is rewound; the second Read gives 0 again, 1 < 1 fails, and the file
        // ends instead of spinning here.
        int emptyRewinds = 0;
        while (!idle.empty() && !eof) {
            int got = decoder.Read(scratch.data(), kBufferFrames);
            if (got > 0) {
                ALuint b = idle.back();
                ALint before = 0, after = 0;
                alGetSourcei(source, AL_BUFFERS_QUEUED, &before);
                alBufferData(b, format, scratch.data(),
                             static_cast<ALsizei>(got * decoder.Channels() * static_cast<int>(sizeof(int16_t))),
                             decoder.SampleRate());
                alSourceQueueBuffers(source, 1, &b);
                // Checked by its result: the error state is shared with every thread on the context.
                alGetSourcei(source, AL_BUFFERS_QUEUED, &after);
                TakeAlError();
                if (after != before + 1) {
                    // A buffer that did not reach the queue ends the file. It is still in idle, as
                    // it is popped only once the count has risen by one.
                    eof = true;
                    break;
                }
                idle.pop_back();
                emptyRewinds = 0;
                continue;
            }
            // A file that yields nothing even right after a rewind ends, looping or not.
            if (got == 0 && looping && emptyRewinds++ < 1 && decoder.Rewind(nullptr)) continue;
            eof = true;
        }
        ALint queued = 0, alState = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(source, AL_SOURCE_STATE, &alState);
        if (queued > 0 && alState != AL_PLAYING) alSourcePlay(source);  // the first start, or after a starved queue
        TakeAlError();
        // The decoder being done is not yet the end: buffers still queued keep the stream Playing
        // until later passes unqueue them, so the last samples are heard.
        if (eof && queued == 0) {
            state = State::Stopped;
            RestartFile();
            return true;
        }
        return false;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit) {
            if (state == State::Playing && Service()) {
                ended = true;
                // Copied under the lock, so SetEndCallback may replace onEnd while the old
                // function is still running.
                auto callback = onEnd;
                lock.unlock();
                if (callback) callback();
                lock.lock();
                continue;
            }
            // Cleared under the lock after the state has been acted on; a Kick from here on ends
            // the coming wait.
            kicked = false;
            if (state == State::Playing)
                wake.wait_for(lock, kRefillInterval, [this] { return quit || kicked; });
            else
                wake.wait(lock, [this] { return quit || kicked; });
        }
    }
};

MusicStream::MusicStream() : impl_(std::make_unique<Impl>()) {}
MusicStream::~MusicStream() {
    Close();
}

bool MusicStream::Open(const std::string& path, std::string* error) {
    Close();
    Impl& d = *impl_;
    if (!d.decoder.Open(path, error)) return false;
    std::string why;
    d.output = AudioOutput::Acquire(&why);
    if (!d.output) {
        if (error) *error = why;
        d.decoder.Close();
        return false;
    }
    alGenSources(1, &d.source);
    // The names themselves are tested, since the AL error state may hold another thread's error.
    bool ok = d.source && alIsSource(d.source);
    if (ok) {
        alGenBuffers(kBuffers, d.buffers);
        for (ALuint b : d.buffers) ok = ok && b && alIsBuffer(b);
        if (!ok) {
            alDeleteSources(1, &d.source);
            alDeleteBuffers(kBuffers, d.buffers);
        }
    }
    TakeAlError();
    if (!ok) {
        d.source = 0;
        d.output.reset();
        d.decoder.Close();
        if (error) *error = "the audio output has no free source for music";
        return false;
    }
    // Music is not placed in the world: at the listener, never attenuated.
    alSourcei(d.source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(d.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(d.source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(d.source, AL_GAIN, d.gain);
    TakeAlError();
    d.idle.assign(d.buffers, d.buffers + kBuffers);
    d.format = d.decoder.Channels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    // The most one Read can write: 4096 frames of stereo are 8192 samples.
    d.scratch.assign(static_cast<size_t>(kBufferFrames) * static_cast<size_t>(d.decoder.Channels()), 0);
    d.state = State::Stopped;
    d.eof = false;
    // Close leaves quit set; without this a reopened stream's worker would return at once.
    d.quit = false;
    d.ended = false;
    d.worker = std::thread([&d] { d.Run(); });
    return true;
}

void MusicStream::Close() {
    Impl& d = *impl_;
    if (d.worker.joinable()) {
        {
            // Setting quit under the lock keeps it from falling between the worker's test and its
            // wait, where the notify would be missed.
            std::lock_guard<std::mutex> lock(d.mutex);
            d.quit = true;
            d.wake.notify_all();
        }
        d.worker.join();
    }
    if (d.source) {
        // The worker is gone, so no lock is needed. The buffers must leave the queue first,
        // because AL refuses to delete a buffer that is in use.
        d.Flush();
        alDeleteSources(1, &d.source);
        alDeleteBuffers(kBuffers, d.buffers);
        TakeAlError();
        d.source = 0;
    }
    d.idle.clear();
    // Released after the last AL call, as the context may go with it.
    d.output.reset();
    d.decoder.Close();
    d.state = State::Closed;
}

bool MusicStream::Play() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.state == State::Closed) return false;
    if (d.state == State::Paused) {
        ALint alState = 0;
        alGetSourcei(d.source, AL_SOURCE_STATE, &alState);
        // Only a source that is really paused resumes here. After a Rewind while paused it is
        // stopped with an empty queue, and Service starts it once it has been refilled.
        if (alState == AL_PAUSED) alSourcePlay(d.source);
        TakeAlError();
    }
    d.state = State::Playing;
    d.Kick();
    return true;
}

void MusicStream::Pause() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.state != State::Playing) return;
    alSourcePause(d.source);
    TakeAlError();
    // No Kick is needed: the worker's next timed look finds the state changed and moves to the
    // untimed wait.
    d.state = State::Paused;
}

void MusicStream::Stop() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.state == State::Closed) return;
    d.RestartFile();
    d.state = State::Stopped;
}

bool MusicStream::Rewind() {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.state == State::Closed) return false;
    d.RestartFile();
    d.Kick();
    return true;
}

void MusicStream::SetLooping(bool loop) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    d.looping = loop;
}

void MusicStream::SetVolume(float gain) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    // AL accepts no negative gain. The value is kept even without a source, and Open applies it.
    d.gain = gain < 0.0f ? 0.0f : gain;
    if (d.source) {
        alSourcef(d.source, AL_GAIN, d.gain);
        TakeAlError();
    }
}

void MusicStream::SetEndCallback(std::function<void()> callback) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mutex);
    d.onEnd = std::move(callback);
}

bool MusicStream::PollEnded() {
    // Lock-free, and clears the flag as it reads it; two ends between two polls give one true.
    return impl_->ended.exchange(false);
}

MusicStream::State MusicStream::GetState() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state;
}

}  // namespace plat
