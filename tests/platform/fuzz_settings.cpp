// The settings store on any file: a key path and a value name from the front of the input, the rest
// as the user's file. Reading never fails hard, and writing another value into that file keeps the
// value read before as it was.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "support/TempDir.h"

namespace {

std::string Take(const uint8_t*& p, size_t& n, size_t limit) {
    size_t k = n ? *p % (limit + 1) : 0;
    if (n) ++p, --n;
    if (k > n) k = n;
    std::string out(reinterpret_cast<const char*>(p), k);
    p += k, n -= k;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testsupport::TempDir dir;
    static const std::string file = dir.file("settings.ini");
    const std::string path = Take(data, size, 40);
    const std::string name = Take(data, size, 24);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
    plat::SetSettingsFilesForTesting(file, dir.file("none.ini"));

    HKEY key = nullptr;
    if (plat::OpenSettingsKey(HKEY_CURRENT_USER, path, true, &key) != S_OK) return 0;
    plat::ValueType type{}, typeAfter{};
    std::vector<uint8_t> before, after;
    const bool had = plat::ReadSettingsValue(key, name, &type, &before);
    const uint32_t probe = 7;
    if (!plat::WriteSettingsValue(key, "fuzz probe", plat::ValueType::Dword, &probe, sizeof probe)) std::abort();
    plat::ValueType probeType{};
    std::vector<uint8_t> probeData;
    if (!plat::ReadSettingsValue(key, "Fuzz Probe", &probeType, &probeData) || probeType != plat::ValueType::Dword ||
        probeData != std::vector<uint8_t>{7, 0, 0, 0})
        std::abort();
    std::string lowered = name;
    for (auto& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lowered != "fuzz probe") {
        const bool has = plat::ReadSettingsValue(key, name, &typeAfter, &after);
        if (has != had || (had && (type != typeAfter || before != after))) std::abort();
    }
    plat::CloseSettingsKey(key);
    return 0;
}
