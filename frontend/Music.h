// The launcher's background music player.
#pragma once

#include <memory>

#include "frontend/VoltrixFrontEnd.h"

namespace frontend {

// The music stream of the platform's media layer behind the main form's player.
std::unique_ptr<MusicPlayer> CreateMusicPlayer();

}  // namespace frontend
