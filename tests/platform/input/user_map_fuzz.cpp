// Stored input mappings come from a file the user may edit: any text parses without harm, and what
// it yields survives a write and a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/input/Input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::UserMap map = plat::ParseUserMap(std::string_view(reinterpret_cast<const char*>(data), size));
    plat::UserMap again = plat::ParseUserMap(plat::FormatUserMap(map));
    if (again.size() != map.size()) std::abort();
    for (const auto& [index, e] : map) {
        auto it = again.find(index);
        if (it == again.end() || it->second.semantic != e.semantic || it->second.control != e.control) std::abort();
    }
    return 0;
}
