// The station's surface textures, written next to its models.
#pragma once

#include <vector>

#include "tools/assetgen/Content.h"

namespace assetgen {

struct LevelTexture {
    const char* name;
    Picture (*make)();
};
const std::vector<LevelTexture>& LevelTextures();

}  // namespace assetgen
