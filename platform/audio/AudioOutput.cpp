/*
 * Opens, shares and closes the process's OpenAL output. Both openers hold g_mutex while they look
 * at g_shared and store their result there as a weak pointer, so the callers' shared pointers
 * decide how long the output lives. Acquire borrows a context that is already current, and the
 * destructor then leaves it open; OpenLoopback refuses in that case. A loopback output has no
 * clock of its own: its sound moves on as Render asks for frames.
 */
#include "platform/audio/AudioOutput.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <mutex>

namespace plat {

namespace {

// Guards g_shared, g_deviceName and the opening and closing of devices. It is not recursive and
// the destructor of an owned output locks it too, so such an output must not be released while it
// is held.
std::mutex g_mutex;
std::weak_ptr<AudioOutput> g_shared;
std::string g_deviceName;

// Enough mono sources for every voice of the game (effects, engines, level sounds), a few stereo ones
// for music.
constexpr ALCint kMonoSources = 256;
constexpr ALCint kStereoSources = 8;

}  // namespace

// alGetError clears what it returns, so this also serves to drop an old error before a new call.
bool TakeAlError() {
    return alGetError() != AL_NO_ERROR;
}

// Takes effect at the next device opening; an output that is already shared keeps its device.
void AudioOutput::SetDeviceNameForTesting(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deviceName = name;
}

std::shared_ptr<AudioOutput> AudioOutput::Acquire(std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Whatever output is alive is returned, a loopback one included, and the device name plays no
    // part.
    if (auto shared = g_shared.lock()) return shared;

    // While owned_ is false the destructor returns before locking. The failure paths below rely on
    // that, since out is destroyed while this function still holds g_mutex.
    std::shared_ptr<AudioOutput> out(new AudioOutput());
    if (ALCcontext* current = alcGetCurrentContext()) {
        // Someone else's context: use it as it is.
        out->context_ = current;
        out->device_ = alcGetContextsDevice(current);
        ALCint rate = 0;
        if (out->device_) alcGetIntegerv(out->device_, ALC_FREQUENCY, 1, &rate);
        out->rate_ = rate;
        g_shared = out;
        return out;
    }

    ALCdevice* device = alcOpenDevice(g_deviceName.empty() ? nullptr : g_deviceName.c_str());
    if (!device) {
        if (error) *error = "no audio output device could be opened";
        return nullptr;
    }
    // The source counts are requests, not guarantees, so creating a source can still fail later.
    const ALCint attrs[] = {ALC_MONO_SOURCES, kMonoSources, ALC_STEREO_SOURCES, kStereoSources, 0};
    ALCcontext* context = alcCreateContext(device, attrs);
    if (!context || !alcMakeContextCurrent(context)) {
        // The context has to go before its device, because OpenAL does not close a device that
        // still has contexts.
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        if (error) *error = "the audio output device has no usable context";
        return nullptr;
    }
    out->device_ = device;
    out->context_ = context;
    out->owned_ = true;
    ALCint rate = 0;
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
    out->rate_ = rate;
    g_shared = out;
    return out;
}

std::shared_ptr<AudioOutput> AudioOutput::OpenLoopback(int rate, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_shared.expired() || alcGetCurrentContext()) {
        if (error) *error = "an audio output is already open";
        return nullptr;
    }
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        if (error) *error = "OpenAL has no loopback device";
        return nullptr;
    }
    auto openLoopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto isSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
        alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    // Kept as an untyped pointer so that the header needs no OpenAL types; Render casts it back.
    void* render = alcGetProcAddress(nullptr, "alcRenderSamplesSOFT");
    if (!openLoopback || !isSupported || !render) {
        if (error) *error = "OpenAL's loopback functions are missing";
        return nullptr;
    }
    ALCdevice* device = openLoopback(nullptr);
    // A rate the device cannot render at is refused here too.
    if (!device || !isSupported(device, rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        if (device) alcCloseDevice(device);
        if (error) *error = "the loopback device cannot render stereo float";
        return nullptr;
    }
    // Plain stereo panning and no limiter, so that levels can be measured.
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT,
                            ALC_STEREO_SOFT,
                            ALC_FORMAT_TYPE_SOFT,
                            ALC_FLOAT_SOFT,
                            ALC_FREQUENCY,
                            rate,
                            ALC_HRTF_SOFT,
                            ALC_FALSE,
                            ALC_OUTPUT_LIMITER_SOFT,
                            ALC_FALSE,
                            ALC_MONO_SOURCES,
                            kMonoSources,
                            ALC_STEREO_SOURCES,
                            kStereoSources,
                            0};
    ALCcontext* context = alcCreateContext(device, attrs);
    if (!context || !alcMakeContextCurrent(context)) {
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        if (error) *error = "the loopback device has no usable context";
        return nullptr;
    }
    std::shared_ptr<AudioOutput> out(new AudioOutput());
    out->device_ = device;
    out->context_ = context;
    out->owned_ = true;
    out->loopback_ = true;
    out->rate_ = rate;
    out->render_ = render;
    g_shared = out;
    return out;
}

AudioOutput::~AudioOutput() {
    if (!owned_) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Another context may have become current meanwhile; it is left in place.
    if (alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
}

// out needs room for 2 * frames floats: 480 frames fill 960 floats and last 10 ms at a rate of
// 48000.
bool AudioOutput::Render(float* out, int frames) {
    if (!loopback_ || !render_ || frames <= 0) return false;
    reinterpret_cast<LPALCRENDERSAMPLESSOFT>(render_)(device_, out, frames);
    return true;
}

}  // namespace plat
