// OpenAL Soft's loopback device as the process's sound output, rendered on demand in tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioOutput.h"

namespace testsupport {

class Loopback {
public:
    static constexpr int kRate = 44100;

    Loopback() {
        std::string error;
        output_ = plat::AudioOutput::OpenLoopback(kRate, &error);
        EXPECT_TRUE(output_) << error;
    }
    bool ok() const { return output_ != nullptr; }

    // Renders frames of stereo into the recording and returns their start index.
    size_t Render(size_t frames) {
        size_t start = recorded_.size() / 2;
        recorded_.resize(recorded_.size() + 2 * frames);
        if (output_) output_->Render(recorded_.data() + 2 * start, static_cast<int>(frames));
        return start;
    }

    // Renders in small pieces, giving streaming threads time to refill between them, until done()
    // or frames have been rendered. Returns the frames rendered.
    size_t RenderPaced(size_t frames, const std::function<bool()>& done = nullptr) {
        size_t rendered = 0;
        while (rendered < frames && !(done && done())) {
            size_t n = std::min<size_t>(1024, frames - rendered);
            Render(n);
            rendered += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return rendered;
    }

    const std::vector<float>& recorded() const { return recorded_; }
    size_t frames() const { return recorded_.size() / 2; }
    void Clear() { recorded_.clear(); }

private:
    std::shared_ptr<plat::AudioOutput> output_;
    std::vector<float> recorded_;
};

}  // namespace testsupport
