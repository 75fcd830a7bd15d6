// The level's readers on any bytes: the cell-file walker stays inside the data, the text readers keep
// their limits and give finite numbers, and grid lookups of any floats stay defined.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/CellGrid.h"
#include "game/LevelFiles.h"

namespace {

// Receives everything ReadSoundConfig reports and checks it on the spot. A broken rule ends in
// abort(), which the fuzzer sees as a crash and keeps the input for; the sound count is not
// checked.
struct Checker : SoundConfigSink {
    void NewSound(int32_t, const std::string& file) override { Line(file); }
    void Position(float x, float y, float z) override { Finite(x), Finite(y), Finite(z); }
    void Velocity(float x, float y, float z) override { Finite(x), Finite(y), Finite(z); }
    void Distances(float a, float b) override { Finite(a), Finite(b); }
    void NextInstance() override {}
    static void Finite(float v) {
        if (!std::isfinite(v)) std::abort();
    }
    static void Line(const std::string& l) {
        if (l.empty() || l.size() > kLevelMaxLine || l.find('\n') != std::string::npos) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t covered = 0;
    ReadCellRecords(data, size, [&](const CellFileRecord& r) {
        // The end of the record's indices as an offset into the data. It must not pass size, and
        // it must lie beyond the previous record's end, so the walker moves forward without
        // overlap.
        const size_t end = size_t(r.indexBytes - data) + 2 * size_t(r.indexCount);
        if (r.indexBytes < data || end > size || end <= covered) std::abort();
        // Reading each index touches its bytes, so a sanitizer build reports one outside the data;
        // the total itself is not needed.
        uint32_t sum = 0;
        for (uint32_t k = 0; k < r.indexCount; ++k) sum += r.Index(k);
        (void)sum;
        covered = end;
    });

    const std::string text(reinterpret_cast<const char*>(data), size);
    SceneInfo scene;
    if (ReadSceneInfo(text, &scene)) {
        for (const auto& m : scene.models)
            if (m.file.size() > kLevelMaxPath || (m.tooLong && !m.file.empty())) std::abort();
    }
    const auto lines = ReadLevelLines(text);
    Checker checker;
    for (const auto& l : lines) {
        Checker::Line(l);
        Checker::Finite(ReadLevelNumber(l));
        ReadLevelCount(l);
    }
    ReadSoundConfig(lines, &checker);
    if (ReadSpawnPoints(lines, 8).size() > 8) std::abort();

    // Grid lookups of any floats the data holds.
    static const CCellGrid grid(nullptr, 100, 8000, 2000, 8000, 1);
    // Each 16 bytes give a position and a radius, and a shorter tail is ignored: 40 bytes give two
    // rounds, at offsets 0 and 16. The copy avoids reading floats through an unaligned pointer.
    for (size_t off = 0; off + 16 <= size; off += 16) {
        float f[4];
        std::memcpy(f, data + off, sizeof f);
        int c[3];
        grid.CellOfPosition(f[0], f[1], f[2], c);
        grid.SphereTouchesFaces(f[0], f[1], f[2], f[3], c[0], c[1], c[2]);
        // No node is ever put into this grid, so a list found for whatever cell came out means a
        // lookup outside the table.
        if (grid.GetCellList(c[0], c[1], c[2]) != nullptr) std::abort();
        grid.CellListAtPosition(f[0], f[1], f[2]);
    }
    return 0;
}
