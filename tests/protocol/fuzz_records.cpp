// Any bytes: decoding never reads out of bounds, and an accepted record re-encodes to a record that
// decodes to the same bytes again.
#include <cstring>
#include <vector>

#include "protocol/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnyRecord rec;
    if (!DecodeAny(data, size, &rec)) return 0;
    std::vector<uint8_t> first, second;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            first.resize(M::kSize);
            m.Encode(first.data());
        },
        rec);
    AnyRecord again;
    if (!DecodeAny(first.data(), first.size(), &again)) __builtin_trap();
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            second.resize(M::kSize);
            m.Encode(second.data());
        },
        again);
    if (first != second) __builtin_trap();
    return 0;
}
