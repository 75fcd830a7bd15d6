// The sound manager on OpenAL Soft's loopback output, opened once for a fuzz target's whole run.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/AudioManager.h"
#include "platform/audio/AudioOutput.h"

namespace fuzzsupport {

struct LoopbackAudio {
    std::shared_ptr<plat::AudioOutput> out;
    CAudioManager audio;
    LoopbackAudio() {
        std::string error;
        out = plat::AudioOutput::OpenLoopback(44100, &error);
        if (!out || audio.Init() != S_OK) std::abort();
    }
};

}  // namespace fuzzsupport
