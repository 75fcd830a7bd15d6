// The station's surface textures, written next to its models.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/assetgen/Content.h"

namespace assetgen {

struct LevelTexture {
    std::string name;
    std::function<Picture()> make;
};
const std::vector<LevelTexture>& LevelTextures();

// One part of the station with its own colour scheme: the walls, their kick plates and the running
// lights take its accent, so that a pilot knows from a glance where he is.
struct StationRegion {
    const char* suffix;  // of its model and texture names; empty for the hub
    float accent[3];     // the running lights and the kick plates' band
    float tint[3];       // the wall panels
};
const std::vector<StationRegion>& StationRegions();

}  // namespace assetgen
