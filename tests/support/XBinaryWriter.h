// Writes binary X files token by token, for tests that need the binary form of a scene.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Builds a binary X file in memory. The constructor lays down the 16-byte header, and later calls
// append tokens to the same byte vector, low byte first, so the order of calls is the order in the
// file. Callers pair each Open with a Close.
struct XBinaryWriter {
    std::vector<uint8_t> b;
    int floatBits = 32;
    explicit XBinaryWriter(int bits) : floatBits(bits) {
        const char* h = bits == 64 ? "xof 0303bin 0064" : "xof 0303bin 0032";
        b.assign(h, h + 16);
    }
    void U16(uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
    void Tok(uint16_t t) { U16(t); }
    void Name(const std::string& s) {
        Tok(1), U32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void Str(const std::string& s) {
        Tok(2), U32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        Tok(20);
    }
    void Ints(std::vector<uint32_t> v) {
        Tok(6), U32(uint32_t(v.size()));
        for (auto x : v) U32(x);
    }
    // The constructor's bits choose both the header text and the width used here, so the two agree
    // as long as floatBits is left alone. At 64 a double goes out whole, low half first; otherwise
    // it is narrowed to a 4-byte float.
    void Floats(std::vector<double> v) {
        Tok(7), U32(uint32_t(v.size()));
        for (double x : v) {
            if (floatBits == 64) {
                uint64_t u;
                std::memcpy(&u, &x, 8);
                U32(uint32_t(u)), U32(uint32_t(u >> 32));
            } else {
                float f = float(x);
                uint32_t u;
                std::memcpy(&u, &f, 4);
                U32(u);
            }
        }
    }
    void Open(const std::string& type, const std::string& name = "") {
        Name(type);
        if (!name.empty()) Name(name);
        Tok(10);
    }
    void Close() { Tok(11); }
};

}  // namespace testsupport
