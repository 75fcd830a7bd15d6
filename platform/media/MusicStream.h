// Music played from a file through one OpenAL streaming source.
//
// A stream decodes its file (any format ffmpeg reads: MP3, MP2, OGG, WAV...) on a thread of its own
// and keeps a few buffers queued on a non-positional source, so no call here waits for decoding and
// a UI loop never stalls. It plays on the process's shared sound output (plat::AudioOutput): when
// nothing has opened one yet, the stream opens the default device and context itself and closes
// them when the last user is gone, so it works in a program that has no 3D sound manager.
//
// Typical use (a launcher's endless background music):
//
//     plat::MusicStream music;
//     std::string error;
//     if (music.Open(path, &error)) {
//         music.SetLooping(true);
//         music.Play();
//     } else {
//         // no such file, not a sound file, or no sound device: run silent, show error if wanted
//     }
//
// Without looping, the stream stops at the end of the file and reports it: the end callback runs
// once (on the stream's thread), and PollEnded() turns true once, for a loop that polls instead.
// Play() after the end (or after Rewind()) starts again from the beginning.
//
// All methods are for one owner thread. Destroying the stream (or Close) stops the sound and ends
// its thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plat {

class MusicStream {
public:
    enum class State { Closed, Stopped, Playing, Paused };

    MusicStream();
    ~MusicStream();
    MusicStream(const MusicStream&) = delete;
    MusicStream& operator=(const MusicStream&) = delete;

    // Opens the file and the sound output; the stream is then Stopped at the start. False with a
    // reason ("cannot open ...", "... holds no sound ...", "no audio output device ...") and the
    // stream Closed, without waiting for anything, when either is missing.
    bool Open(const std::string& path, std::string* error);
    void Close();

    // Starts or resumes playing. False when nothing is open.
    bool Play();
    // Halts, keeping the position; Play resumes there.
    void Pause();
    // Halts and goes back to the start.
    void Stop();
    // Goes back to the start, keeping the state: a playing stream plays on from the start.
    bool Rewind();

    // With looping the file plays again from its start at its end, without a gap and without an
    // end report. Off by default.
    void SetLooping(bool loop);
    // 1.0 is the file's own level.
    void SetVolume(float gain);

    // Called once at each end of the file (not while looping), on the stream's own thread, after the
    // last sample has played; the state is Stopped by then. It must not call this stream; it may
    // post a message to a window or set a flag.
    void SetEndCallback(std::function<void()> callback);
    // True once after each end of the file.
    bool PollEnded();

    State GetState() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
