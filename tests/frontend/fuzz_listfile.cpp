// The list-file reader on any bytes: it never fails, and what it reads writes back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/ListFiles.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto lines = frontend::SplitLines(bytes);
    std::vector<std::string> utf8;
    for (const auto& l : lines) utf8.push_back(plat::Cp1252ToUtf8(l));
    std::vector<std::string> back;
    for (const auto& u : utf8) back.push_back(plat::Utf8ToCp1252(u));
    if (back != lines) std::abort();
    if (frontend::SplitLines(frontend::JoinLines(lines)) != lines) std::abort();
    return 0;
}
