// Any byte stream, cut at any place: the frame reader never reads out of bounds and hands out only
// frames within the limit, the same frames however the stream is cut.
#include <vector>

#include "platform/net/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t cut = data[0] % (size);
    const uint8_t* stream = data + 1;
    size_t n = size - 1;
    auto collect = [](std::vector<std::vector<uint8_t>>* out) {
        return [out](uint8_t kind, const uint8_t* p, size_t sz) {
            if (sz > 300) __builtin_trap();
            std::vector<uint8_t> f{kind};
            f.insert(f.end(), p, p + sz);
            out->push_back(std::move(f));
            return true;
        };
    };
    std::vector<std::vector<uint8_t>> whole, pieces;
    plat::net::FrameReader a(300), b(300);
    auto sa = a.Feed(stream, n, collect(&whole));
    if (cut > n) cut = n;
    auto sb = b.Feed(stream, cut, collect(&pieces));
    if (sb == plat::net::FrameReader::Status::Ok) sb = b.Feed(stream + cut, n - cut, collect(&pieces));
    if (sa != sb || whole != pieces) __builtin_trap();
    return 0;
}
