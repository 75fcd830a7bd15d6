/*
 * Turns pictures, sound samples and meshes held in memory into the bytes of BMP, TGA, WAV and X
 * files, and writes bytes to disk. The encoders build a complete file in memory and touch no disk,
 * so a caller passes their result to WriteFile, which reports failure through its return value and
 * error string. Binary output goes through Put16 and Put32, which fix the byte order whatever the
 * host uses. The noise functions rest on Hash and Lattice and keep no state, so equal coordinates
 * and seeds give equal values in whatever order they are asked for.
 */
#include "tools/assetgen/Content.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace assetgen {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::error_code ec;
    const std::filesystem::path p(path);
    // A bare file name has no parent, and the folder step is skipped for it. Folders that already
    // exist are not an error, so ec is set only by a real failure.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) {
        *error = "cannot create the folder of " + path + ": " + ec.message();
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the test below also catches errors that show up only then,
    // such as a full disk. It covers a failed open and a failed write as well, since the stream
    // keeps its error state.
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// The text goes out byte for byte, since WriteFile opens in binary mode: a CR LF in the string
// stays exactly that on every platform.
bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

// Adds a slash only where a lacks one: "Gfx" and "Gfx/" joined with "x.bmp" both give "Gfx/x.bmp".
// An empty a leaves b as it is, rather than turning it into an absolute path.
std::string PathJoin(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a.back() == '/' ? a + b : a + "/" + b;
}

float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
// Eases from 0 at e0 to 1 at e1 with a level slope at both ends. The edges must differ, because
// their distance is the divisor. With edges 0 and 0.25, x = 0.125 gives t = 0.5 and the result
// 0.5.
float Smooth(float e0, float e1, float x) {
    const float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
float Mix(float a, float b, float t) {
    return a + (b - a) * t;
}

uint32_t Rgb(float r, float g, float b) {
    // Rounds to the nearest step instead of cutting off: 0.5 becomes 127.5 and then 128.
    auto ch = [](float v) { return uint32_t(std::lround(Clamp01(v) * 255.f)); };
    return 0xFF000000u | ch(r) << 16 | ch(g) << 8 | ch(b);
}

uint32_t RgbNotBlack(float r, float g, float b) {
    const uint32_t c = Rgb(r, g, b);
    return (c & 0xFFFFFFu) == 0 ? 0xFF010101u : c;
}

namespace {
// Low byte first, as BMP, TGA, WAV and binary X files want it. Bits above the lowest 16 are
// dropped, so the caller must pass a value that fits.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
}  // namespace

std::vector<uint8_t> EncodeBmp24(const Picture& p) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    // File size, image size and the padding loop below all rely on this value.
    const uint32_t row = uint32_t((p.w * 3 + 3) & ~3);
    std::vector<uint8_t> b = {'B', 'M'};
    Put32(b, 54 + row * p.h);
    Put32(b, 0);
    // Pixels start after the 14-byte file header and the 40-byte info header. Adding or dropping a
    // header field means changing both 54s.
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, uint32_t(p.w));
    // A positive height tells readers that the bottom row comes first, which is why the pixel loop
    // runs from the last row up.
    Put32(b, uint32_t(p.h));
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, row * p.h);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (int y = p.h - 1; y >= 0; --y) {
        for (int x = 0; x < p.w; ++x) {
            const uint32_t c = p.argb[size_t(y) * p.w + x];
            // The low byte of 0xAARRGGBB is blue, so shifting by 0, 8 and 16 gives the blue,
            // green, red order of the format; alpha is left out.
            b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16));
        }
        for (uint32_t k = uint32_t(p.w * 3); k < row; ++k) b.push_back(0);
    }
    return b;
}

std::vector<uint8_t> EncodeTga24(const Picture& p) {
    // Twelve bytes here, then width, height, depth and descriptor, make up the 18-byte TGA header.
    // Unlike BMP, the rows that follow have no padding.
    std::vector<uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, uint32_t(p.w));
    Put16(b, uint32_t(p.h));
    b.push_back(24);
    b.push_back(0);  // bottom-left origin, no alpha bits
    for (int y = p.h - 1; y >= 0; --y) {
        for (int x = 0; x < p.w; ++x) {
            const uint32_t c = p.argb[size_t(y) * p.w + x];
            b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16));
        }
    }
    return b;
}

std::vector<uint8_t> EncodeWav16(const std::vector<float>& s, int rate) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    const uint32_t data = uint32_t(s.size() * 2);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header, then the samples.
    Put32(b, 36 + data);
    for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
    Put32(b, 16);
    Put16(b, 1);  // PCM
    Put16(b, 1);  // mono
    Put32(b, uint32_t(rate));
    // Bytes per second: one channel of two bytes per sample. This, the block size of 2 and the 16
    // bits must change together if the sample format does.
    Put32(b, uint32_t(rate) * 2);
    Put16(b, 2);
    Put16(b, 16);
    for (char c : std::string("data")) b.push_back(uint8_t(c));
    Put32(b, data);
    for (float v : s) {
        const float c = v < -1 ? -1 : (v > 1 ? 1 : v);
        // Scaling by 32767 keeps both ends in range: 1 becomes 32767 and -1 becomes -32767. Going
        // through int16_t and uint16_t keeps the two's complement bits, so -32767 is stored as
        // 0x8001.
        Put16(b, uint32_t(uint16_t(int16_t(std::lround(c * 32767.f)))));
    }
    return b;
}

namespace {
// Each step can be undone (a shift folded in by xor, or a product with an odd number), so
// different inputs give different outputs. Zero maps to zero.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}
// Nesting the hashes makes the order of the coordinates count, so (1, 2) and (2, 1) are unrelated
// points. The top 24 bits fit a float exactly, which keeps the result below 1.
float Lattice(int x, int y, int z, uint32_t seed) {
    const uint32_t h =
        Hash(uint32_t(x) * 0x8DA6B343u ^ Hash(uint32_t(y) * 0xD8163841u ^ Hash(uint32_t(z) * 0xCB1AB31Fu ^ seed)));
    return float(h >> 8) * (1.0f / 16777216.0f);
}
float Fade(float t) {
    return t * t * (3 - 2 * t);
}
// Brings a negative remainder back into range: -1 with period 4 gives 3. A period of zero or less
// turns wrapping off.
int Wrap(int v, int period) {
    if (period <= 0) return v;
    const int m = v % period;
    return m < 0 ? m + period : m;
}
}  // namespace

float Noise2(float x, float y, int period, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const float tx = Fade(x - fx), ty = Fade(y - fy);
    // The right and lower neighbours are wrapped too: with period 4, cell 3 blends towards column
    // 0, and that closes the seam when the pattern is tiled.
    const int x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period), y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
    const float a = Lattice(x0, y0, 0, seed), b = Lattice(x1, y0, 0, seed);
    const float c = Lattice(x0, y1, 0, seed), d = Lattice(x1, y1, 0, seed);
    return Mix(Mix(a, b, tx), Mix(c, d, tx), ty);
}

float Fbm2(float x, float y, int period, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * Noise2(x, y, period, seed + uint32_t(o) * 101u);
        norm += amp;
        x *= 2, y *= 2, period *= 2, amp *= 0.5f;
    }
    return sum / norm;
}

float Noise3(float x, float y, float z, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int ix = int(fx), iy = int(fy), iz = int(fz);
    const float tx = Fade(x - fx), ty = Fade(y - fy), tz = Fade(z - fz);
    // Indexed z, y, x, the reverse of the argument order. The blends below run along x, then y,
    // then z, and depend on it.
    float c[2][2][2];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) c[k][j][i] = Lattice(ix + i, iy + j, iz + k, seed);
    const float z0 = Mix(Mix(c[0][0][0], c[0][0][1], tx), Mix(c[0][1][0], c[0][1][1], tx), ty);
    const float z1 = Mix(Mix(c[1][0][0], c[1][0][1], tx), Mix(c[1][1][0], c[1][1][1], tx), ty);
    return Mix(z0, z1, tz);
}

float Fbm3(float x, float y, float z, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * Noise3(x, y, z, seed + uint32_t(o) * 101u);
        norm += amp;
        x *= 2, y *= 2, z *= 2, amp *= 0.5f;
    }
    return sum / norm;
}

std::string Num(float v) {
    if (v == 0) return "0";  // also turns -0 into 0
    // Whole numbers take this path to avoid an exponent: to_chars would shorten 100000 to "1e+05".
    if (std::fabs(v) < 1e7f && v == std::floor(v)) return std::to_string(long(v));
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

V3 Add(const V3& a, const V3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V3 Sub(const V3& a, const V3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 Scale(const V3& a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 Normalize(const V3& a) {
    const float l = std::sqrt(Dot(a, a));
    // A zero vector stays zero instead of becoming NaN through the division.
    return l > 0 ? Scale(a, 1 / l) : V3{0, 0, 0};
}

std::string XText(const XMeshData& m, const std::string& name) {
    std::string s = "xof 0303txt 0032\n\n";
    s.reserve(m.pos.size() * 90 + m.tris.size() * 40 + 1024);
    // Written once for the mesh and again for its normals. The same indices serve both because
    // each vertex has its own normal at the same position in the list.
    auto faces = [&](std::string& out) {
        out += " " + std::to_string(m.tris.size()) + ";\n";
        for (size_t i = 0; i < m.tris.size(); ++i) {
            const auto& t = m.tris[i];
            out += " 3;" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]) +
                   (i + 1 < m.tris.size() ? ";,\n" : ";;\n");
        }
    };
    // The separator depends on the position: entries end in ";," and the last in ";;". The vertex
    // {1, 0, 0.5} reads "1;0;0.5;," in the middle of a list.
    auto vecs = [&](std::string& out, const std::vector<V3>& v) {
        out += " " + std::to_string(v.size()) + ";\n";
        for (size_t i = 0; i < v.size(); ++i)
            out += " " + Num(v[i][0]) + ";" + Num(v[i][1]) + ";" + Num(v[i][2]) + (i + 1 < v.size() ? ";,\n" : ";;\n");
    };
    s += "Mesh " + name + " {\n";
    vecs(s, m.pos);
    faces(s);
    s += " MeshNormals {\n";
    vecs(s, m.normal);
    faces(s);
    s += " }\n MeshTextureCoords {\n " + std::to_string(m.uv.size()) + ";\n";
    for (size_t i = 0; i < m.uv.size(); ++i)
        s += " " + Num(m.uv[i][0]) + ";" + Num(m.uv[i][1]) + (i + 1 < m.uv.size() ? ";,\n" : ";;\n");
    // Number of materials, then number of faces, then one material index per face. AddTri keeps
    // triMaterial as long as tris, which the format needs.
    s += " }\n MeshMaterialList {\n " + std::to_string(m.materials.size()) + ";\n " +
         std::to_string(m.triMaterial.size()) + ";\n";
    for (size_t i = 0; i < m.triMaterial.size(); ++i)
        s += " " + std::to_string(m.triMaterial[i]) + (i + 1 < m.triMaterial.size() ? ",\n" : ";;\n");
    for (const auto& mat : m.materials) {
        s += "  Material {\n   " + Num(mat.diffuse[0]) + ";" + Num(mat.diffuse[1]) + ";" + Num(mat.diffuse[2]) + ";" +
             Num(mat.diffuse[3]) + ";;\n   " + Num(mat.power) + ";\n   " + Num(mat.specular[0]) + ";" +
             Num(mat.specular[1]) + ";" + Num(mat.specular[2]) + ";;\n   " + Num(mat.emissive[0]) + ";" +
             Num(mat.emissive[1]) + ";" + Num(mat.emissive[2]) + ";;\n";
        if (!mat.texture.empty()) s += "   TextureFilename {\n    \"" + mat.texture + "\";\n   }\n";
        s += "  }\n";
    }
    s += " }\n}\n";
    return s;
}

namespace {
// Builds the token stream of a binary X file: each item is a 16-bit token, followed by a 32-bit
// count and data where it has any. Open and Close write the braces and must be paired by the
// caller, as nothing here checks nesting.
struct BinOut {
    std::vector<uint8_t> b;
    void Tok(uint16_t t) { Put16(b, t); }
    void Name(const std::string& s) {
        Tok(1), Put32(b, uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void Str(const std::string& s) {
        Tok(2), Put32(b, uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        Tok(20);
    }
    void Ints(const std::vector<uint32_t>& v) {
        Tok(6), Put32(b, uint32_t(v.size()));
        for (uint32_t x : v) Put32(b, x);
    }
    void Floats(const std::vector<float>& v) {
        Tok(7), Put32(b, uint32_t(v.size()));
        for (float f : v) {
            uint32_t u;
            // Copies the bits, not the number: 1.0f becomes 0x3F800000 and is stored low byte
            // first.
            std::memcpy(&u, &f, 4);
            Put32(b, u);
        }
    }
    void Open(const std::string& type, const std::string& name = "") {
        Name(type);
        if (!name.empty()) Name(name);
        Tok(10);
    }
    void Close() { Tok(11); }
};
}  // namespace

std::vector<uint8_t> XBinary(const XMeshData& m, const std::string& name) {
    BinOut w;
    const char* h = "xof 0303bin 0032";
    // The header is exactly 16 characters; copying by length leaves out the string's closing zero.
    w.b.assign(h, h + 16);
    std::vector<uint32_t> faces = {uint32_t(m.tris.size())};
    // All faces form one integer list: the count, then a 3 and three indices for each. Two
    // triangles give 1 + 2 * 4 = 9 integers.
    for (const auto& t : m.tris) faces.insert(faces.end(), {3u, t[0], t[1], t[2]});
    auto flat3 = [](const std::vector<V3>& v) {
        std::vector<float> f;
        for (const auto& x : v) f.insert(f.end(), {x[0], x[1], x[2]});
        return f;
    };
    w.Open("Mesh", name);
    w.Ints({uint32_t(m.pos.size())});
    w.Floats(flat3(m.pos));
    w.Ints(faces);
    w.Open("MeshNormals");
    w.Ints({uint32_t(m.normal.size())});
    w.Floats(flat3(m.normal));
    w.Ints(faces);
    w.Close();
    w.Open("MeshTextureCoords");
    w.Ints({uint32_t(m.uv.size())});
    std::vector<float> uv;
    for (const auto& t : m.uv) uv.insert(uv.end(), {t[0], t[1]});
    w.Floats(uv);
    w.Close();
    w.Open("MeshMaterialList");
    std::vector<uint32_t> list = {uint32_t(m.materials.size()), uint32_t(m.triMaterial.size())};
    list.insert(list.end(), m.triMaterial.begin(), m.triMaterial.end());
    w.Ints(list);
    for (const auto& mat : m.materials) {
        w.Open("Material");
        // Eleven floats in the order XText writes them: four diffuse, power, three specular, three
        // emissive. Readers take them by position.
        w.Floats({mat.diffuse[0], mat.diffuse[1], mat.diffuse[2], mat.diffuse[3], mat.power, mat.specular[0],
                  mat.specular[1], mat.specular[2], mat.emissive[0], mat.emissive[1], mat.emissive[2]});
        if (!mat.texture.empty()) {
            w.Open("TextureFilename");
            w.Str(mat.texture);
            w.Close();
        }
        w.Close();
    }
    w.Close();
    w.Close();
    return w.b;
}

}  // namespace assetgen
