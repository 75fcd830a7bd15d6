// The pictures built into the launcher: the logo above the form and the "HARVANE" animation. They are
// drawn in code when first asked for, so the program carries no picture files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top row first
};

struct AnimationClip {
    int width = 0;
    int height = 0;
    double framesPerSecond = 0.0;
    std::vector<Picture> frames;
};

// The 500 x 88 logo.
const Picture& LogoPicture();

// An animation of the program's resources by name (the case does not matter, as with resource names);
// null when there is none. "HARVANE" is the 201 x 121 ship clip of the main form.
const AnimationClip* FindAviResource(const std::string& name);

}  // namespace frontend
