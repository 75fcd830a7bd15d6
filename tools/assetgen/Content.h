// Shared pieces of the content generators: file output, image and sound encoders, noise, X-file meshes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

// Writes the bytes, creating the folders on the way. Identical input gives identical files.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool WriteText(const std::string& path, const std::string& text, std::string* error);
std::string PathJoin(const std::string& a, const std::string& b);

// A picture, top row first, 0xAARRGGBB.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> argb;
    Picture(int width, int height) : w(width), h(height), argb(size_t(width) * height, 0xFF000000u) {}
    uint32_t& at(int x, int y) { return argb[size_t(y) * w + x]; }
};
uint32_t Rgb(float r, float g, float b);  // 0..1 each, clamped, opaque
// Like Rgb, but never exact black (which the effects' colour key would cut out).
uint32_t RgbNotBlack(float r, float g, float b);

std::vector<uint8_t> EncodeBmp24(const Picture& p);                             // BI_RGB, bottom-up rows
std::vector<uint8_t> EncodeTga24(const Picture& p);                             // type 2, bottom-left origin
std::vector<uint8_t> EncodeWav16(const std::vector<float>& samples, int rate);  // mono PCM, -1..1 clamped

// Deterministic random numbers (xorshift64*), the same on every run and machine.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return uint32_t((s_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    float Uniform() { return float(Next() >> 8) * (1.0f / 16777216.0f); }  // [0, 1)
    float Range(float a, float b) { return a + (b - a) * Uniform(); }

private:
    uint64_t s_;
};

// Smooth value noise in 0..1, periodic in x and y with the given period (in lattice cells).
float Noise2(float x, float y, int period, uint32_t seed);
// Fractal sum of octaves of Noise2, 0..1; the period doubles with each octave so tiling holds.
float Fbm2(float x, float y, int period, int octaves, uint32_t seed);
float Noise3(float x, float y, float z, uint32_t seed);
float Fbm3(float x, float y, float z, int octaves, uint32_t seed);

float Clamp01(float v);
float Smooth(float e0, float e1, float x);
float Mix(float a, float b, float t);

// Locale-free shortest text form of a number.
std::string Num(float v);

using V3 = std::array<float, 3>;
using V2 = std::array<float, 2>;

struct XMaterial {
    float diffuse[4] = {0.6f, 0.6f, 0.6f, 1};
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string texture;  // file name next to the model, empty for none
};

// One mesh with position, normal and one texture coordinate per vertex (the 32-byte vertex), triangles only.
struct XMeshData {
    std::vector<V3> pos, normal;
    std::vector<V2> uv;
    std::vector<std::array<uint32_t, 3>> tris;
    std::vector<uint32_t> triMaterial;
    std::vector<XMaterial> materials;

    uint32_t AddVertex(const V3& p, const V3& n, const V2& t) {
        pos.push_back(p), normal.push_back(n), uv.push_back(t);
        return uint32_t(pos.size() - 1);
    }
    void AddTri(uint32_t a, uint32_t b, uint32_t c, uint32_t material) {
        tris.push_back({a, b, c});
        triMaterial.push_back(material);
    }
};

// Text X file ("xof 0303txt 0032") and binary X file ("xof 0303bin 0032") of one named mesh.
std::string XText(const XMeshData& m, const std::string& name);
std::vector<uint8_t> XBinary(const XMeshData& m, const std::string& name);

// Vector helpers.
V3 Add(const V3& a, const V3& b);
V3 Sub(const V3& a, const V3& b);
V3 Scale(const V3& a, float s);
V3 Cross(const V3& a, const V3& b);
float Dot(const V3& a, const V3& b);
V3 Normalize(const V3& a);

}  // namespace assetgen
