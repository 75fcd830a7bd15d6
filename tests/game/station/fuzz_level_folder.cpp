// A whole level folder through the real loader: the input, cut at each "\n@@\n", is the scene
// description, the two cell files, the sound configuration and the spawn points. The load either
// fails cleanly or loads what it can; both grids are handed out, the working directory comes back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/LoopbackAudio.h"
#include "game/ChaseCamera.h"
#include "game/Level.h"
#include "game/PlayerTable.h"
#include "support/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::LoopbackAudio sound;
    static testsupport::TempDir dir;
    static const char* const kFiles[] = {"SceneInfo.txt", "CollisionCubes.dat", "GraphicCubes.dat", "sounds/sounds.cfg",
                                         "Respawns.txt"};
    const std::string folder = dir.file("level");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/sounds");
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (const char* name : kFiles) {
        const size_t cut = rest.find("\n@@\n");
        const std::string_view part = rest.substr(0, cut);
        std::ofstream(folder + "/" + name, std::ios::binary).write(part.data(), long(part.size()));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 4);
    }

    const auto cwd = std::filesystem::current_path();
    CChaseCamera camera;
    CPlayerTable players(nullptr, &camera);
    CCellGrid* collision = nullptr;
    CCellGrid* drawing = nullptr;
    {
        CLevel level(nullptr);
        level.SetAudioAndPlayers(&sound.audio, &players);
        level.Load(folder.c_str(), &collision, &drawing);
        if (!collision || !drawing || std::filesystem::current_path() != cwd) std::abort();
        level.StartSounds();
    }
    for (CCellGrid* g : {collision, drawing}) {
        g->Destroy();
        delete g;
    }
    return 0;
}
