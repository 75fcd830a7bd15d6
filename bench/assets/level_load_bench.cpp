// Loading the whole level "Ruvido3" through the readers: its description, every model with its texture, and both
// cell files walked record by record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image/Image.h"
#include "platform/xfile/XMesh.h"

namespace {

// Ends in a slash because the file names read from SceneInfo.txt are appended to it directly.
const std::string kLevel = std::string(VOLTRIX_GAME_DIR) + "/Ruvido3/";

// Counts the records of a cell file. A record is 26 bytes of header, whose last 4 bytes hold a
// count n, followed by n values of 2 bytes, so n = 3 makes 32 bytes. An empty or unreadable file
// gives 0.
size_t WalkCells(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t records = 0;
    for (size_t off = 0; off + 26 <= b.size();) {
        uint32_t n;
        // Copied byte by byte because records have varying lengths and the count need not be
        // aligned.
        std::memcpy(&n, &b[off + 22], 4);
        // Computed in 64 bits so that a huge count cannot wrap to a small size and pass the check
        // below.
        const uint64_t size = 26 + uint64_t(n) * 2;
        // A record that runs past the end stops the walk and is not counted.
        if (size > b.size() - off) break;
        off += size_t(size);
        ++records;
    }
    return records;
}

void BM_LoadLevel(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream scene(kLevel + "SceneInfo.txt");
        int ex = 0, ey = 0, ez = 0;
        // The three leading numbers are read only to reach the model list.
        scene >> ex >> ey >> ez;
        unsigned id;
        int flag;
        std::string word;
        size_t vertices = 0;
        // Ends at the end of the file or at the first entry that does not parse.
        while (scene >> id >> flag >> word) {
            plat::xfile::TriangleMesh mesh;
            std::string error;
            if (!plat::xfile::LoadTriangleMesh(kLevel + word, &mesh, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            vertices += mesh.positions.size();
            for (const auto& m : mesh.materials) {
                plat::Image img;
                if (!plat::LoadImageFile(kLevel + m.textureFile, &img, &error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
            }
        }
        benchmark::DoNotOptimize(vertices);
        benchmark::DoNotOptimize(WalkCells(kLevel + "CollisionCubes.dat") + WalkCells(kLevel + "GraphicCubes.dat"));
    }
}
BENCHMARK(BM_LoadLevel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
