// The process's sound output: one OpenAL device and context, current for the whole process and
// shared by everything that plays sound (the 3D sound manager, music streams).
#pragma once

#include <memory>
#include <string>

struct ALCdevice_struct;
struct ALCcontext_struct;

namespace plat {

class AudioOutput {
public:
    // The shared output. The first caller opens the player's default device (OpenAL Soft picks
    // PipeWire, PulseAudio or ALSA) and makes its context current; later callers share it while any
    // holder keeps it. When some other code already made an OpenAL context current, that context is
    // used and left alone. Null, with a reason, when there is no device.
    static std::shared_ptr<AudioOutput> Acquire(std::string* error);

    // Opens OpenAL Soft's loopback device (stereo, 32-bit float, at rate) as the shared output, for
    // tests that render real samples without a sound card. Fails while another output is shared.
    static std::shared_ptr<AudioOutput> OpenLoopback(int rate, std::string* error);

    // Names the device Acquire opens; empty means the default device. Tests name a missing one.
    static void SetDeviceNameForTesting(const std::string& name);

    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool IsLoopback() const { return loopback_; }
    // The mixing rate in frames a second (0 when unknown).
    int SampleRate() const { return rate_; }

    // Loopback only: mixes the next frames into out (interleaved left, right floats).
    bool Render(float* out, int frames);

private:
    AudioOutput() = default;

    ALCdevice_struct* device_ = nullptr;
    ALCcontext_struct* context_ = nullptr;
    bool owned_ = false;
    bool loopback_ = false;
    int rate_ = 0;
    void* render_ = nullptr;  // alcRenderSamplesSOFT
};

// Clears a pending OpenAL error and tells whether there was one.
bool TakeAlError();

}  // namespace plat
