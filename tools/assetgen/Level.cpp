// The station "Ruvido3": a hub hall with pillars, four corridors to four chambers, a ring of corridors
// through four corner halls, lit by light strips; its models, textures, both cell files and spawn points.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "tools/assetgen/Content.h"
#include "tools/assetgen/Generator.h"
#include "tools/assetgen/LevelTextures.h"

namespace assetgen {
namespace {

constexpr int kExtentX = 8000, kExtentY = 2000, kExtentZ = 8000;
constexpr int kHall = 2600;  // the corner halls' centres lie at (+-kHall, +-kHall)
constexpr int kVoxel = 100;
// The voxel grid covers x, z in [-3400, 3400) and y in [-900, 900); everything outside is rock.
constexpr int kGX = 68, kGY = 18, kGZ = 68;
constexpr int kOrgX = -3400, kOrgY = -900, kOrgZ = -3400;

enum Cell : uint8_t { Rock = 0, Open = 1, Frame = 2 };

struct Box {
    int x0, y0, z0, x1, y1, z1;  // world units, multiples of 100
};

class Voxels {
public:
    Voxels() : v_(size_t(kGX) * kGY * kGZ, Rock) {}
    void Fill(const Box& b, Cell c) {
        for (int x = b.x0; x < b.x1; x += kVoxel)
            for (int y = b.y0; y < b.y1; y += kVoxel)
                for (int z = b.z0; z < b.z1; z += kVoxel) {
                    const int i = (x - kOrgX) / kVoxel, j = (y - kOrgY) / kVoxel, k = (z - kOrgZ) / kVoxel;
                    if (i >= 0 && i < kGX && j >= 0 && j < kGY && k >= 0 && k < kGZ) v_[Index(i, j, k)] = c;
                }
    }
    Cell At(int i, int j, int k) const {
        if (i < 0 || i >= kGX || j < 0 || j >= kGY || k < 0 || k >= kGZ) return Rock;
        return Cell(v_[Index(i, j, k)]);
    }

private:
    static size_t Index(int i, int j, int k) { return (size_t(i) * kGY + j) * kGZ + k; }
    std::vector<uint8_t> v_;
};

void Carve(Voxels& v) {
    auto open = [&](Box b) { v.Fill(b, Open); };
    auto frame = [&](Box b) { v.Fill(b, Frame); };
    // The hub hall around the origin, with a raised skylight and a sunken channel.
    open({-800, -400, -800, 800, 400, 800});
    open({-300, 400, -300, 300, 700, 300});
    open({-800, -600, -200, 800, -400, 200});
    // Spokes to the four chambers.
    open({800, -200, -200, 2000, 200, 200});
    open({-2000, -200, -200, -800, 200, 200});
    open({-200, -200, 800, 200, 200, 2000});
    open({-200, -200, -2000, 200, 200, -800});
    // The chambers.
    open({2000, -500, -600, 3200, 500, 600});
    open({-3200, -500, -600, -2000, 500, 600});
    open({-600, -500, 2000, 600, 500, 3200});
    open({-600, -500, -3200, 600, 500, -2000});
    // The ring: from each chamber's side to a corner hall and on to the next chamber.
    for (int sx : {-1, 1}) {
        for (int sz : {-1, 1}) {
            const int cx = 2600 * sx, cz = 2600 * sz;
            open({std::min(cx - 200, cx + 200), -200, std::min(600 * sz, cz), std::max(cx - 200, cx + 200), 200,
                  std::max(600 * sz, cz)});
            open({std::min(600 * sx, cx), -200, cz - 200, std::max(600 * sx, cx), 200, cz + 200});
            open({cx - 400, -300, cz - 400, cx + 400, 400, cz + 400});
            frame({cx - 100, -300, cz - 100, cx + 100, 400, cz + 100});  // a column in each corner hall
        }
    }
    // Structure inside the halls.
    for (int sx : {-1, 1})
        for (int sz : {-1, 1})
            frame({sx > 0 ? 300 : -500, -400, sz > 0 ? 300 : -500, sx > 0 ? 500 : -300, 400,
                   sz > 0 ? 500 : -300});          // hub pillars
    frame({2400, 200, -200, 2800, 500, 200});      // +x: the core hanging from the ceiling
    frame({-2800, -500, -200, -2400, -200, 200});  // -x: a pedestal
    frame({-600, -200, 2900, 600, -100, 3000});    // +z: a catwalk across the chamber
    for (int sx : {-1, 1})
        for (int z0 : {-3100, -2300}) frame({sx > 0 ? 300 : -500, -500, z0, sx > 0 ? 500 : -300, 500, z0 + 200});
    // A landmark in the outer corner of each corner hall, clear of the corridors that meet there.
    auto outer = [](int sx, int sz, int y0, int y1, int w = 200) {
        const int x0 = sx * kHall + (sx > 0 ? 400 - w : -400), z0 = sz * kHall + (sz > 0 ? 400 - w : -400);
        return Box{x0, y0, z0, x0 + w, y1, z0 + w};
    };
    frame(outer(1, 1, -300, 400));   // north-east: a tower from floor to ceiling
    frame(outer(-1, 1, 100, 400));   // north-west: a block hanging from the ceiling
    frame(outer(1, -1, -300, -100));  // south-east: a crate on the floor
    frame({-kHall - 300, 0, -kHall - 400, -kHall + 300, 100, -kHall - 300});  // south-west: a beam along the wall
    // Girders across the corridors' ceilings of the spokes.
    for (int d = 1000; d < 2000; d += 400) {
        frame({d, 100, -200, d + 100, 200, 200});
        frame({-d - 100, 100, -200, -d, 200, 200});
        frame({-200, 100, d, 200, 200, d + 100});
        frame({-200, 100, -d - 100, 200, 200, -d});
    }
}

struct ModelSpec {
    std::string file;
    std::string texture;
    float texWorld;     // world units covered by the texture
    uint32_t material;  // the drawing pass
    bool solid;
    bool glow;
};

// Floor, ceiling and girders are one model each; walls, kick plates and light strips are one model
// per region of the station, each with the region's colours.
enum ModelId { kFloor, kCeiling, kFrame, kFirstRegional };
enum RegionalPart { kWalls, kTrim, kGlow, kPartsPerRegion };

const std::vector<ModelSpec>& Models() {
    static const std::vector<ModelSpec> kAll = [] {
        std::vector<ModelSpec> all = {
            {"StationFloor.x", "Floor.bmp", 200, 0, true, false},
            {"StationCeiling.x", "Ceiling.bmp", 200, 0, true, false},
            {"StationFrame.x", "Girder.bmp", 200, 0, true, false},
        };
        for (const StationRegion& r : StationRegions()) {
            const std::string s = r.suffix;
            all.push_back({"StationWalls" + s + ".x", "Walls" + s + ".bmp", 400, 0, true, false});
            all.push_back({"StationTrim" + s + ".x", "Trim" + s + ".bmp", 100, 0, true, false});
            all.push_back({"StationGlow" + s + ".x", "Glow" + s + ".bmp", 100, 1, false, true});
        }
        return all;
    }();
    return kAll;
}

int RegionalModel(int region, RegionalPart part) {
    return kFirstRegional + region * kPartsPerRegion + part;
}

// The region of a point: a corner hall, the quarter of the hub, or the arm (chamber, spoke and the
// ring corridors leaving the chamber) it lies in. Indices follow StationRegions().
int RegionOf(const V3& p) {
    const float x = p[0], z = p[2];
    const int halls[2][2] = {{11, 10}, {9, 8}};  // [north][east]
    for (int sx : {-1, 1})
        for (int sz : {-1, 1})
            if (std::fabs(x - float(sx * kHall)) <= 500 && std::fabs(z - float(sz * kHall)) <= 500)
                return halls[sz > 0][sx > 0];
    const int hub = std::fabs(x) < 900 && std::fabs(z) < 900 ? 0 : 4;
    if (std::fabs(x) >= std::fabs(z)) return hub + (x > 0 ? 0 : 1);
    return hub + (z > 0 ? 2 : 3);
}

struct Model {
    XMeshData mesh;
    std::map<std::tuple<int, int, int, int>, uint32_t> index;  // (x, y, z, normal) in tenths of a unit

    uint32_t Vertex(const V3& p, int normalId, const V3& n, const V2& uv) {
        const auto key = std::make_tuple(int(std::lround(p[0] * 10)), int(std::lround(p[1] * 10)),
                                         int(std::lround(p[2] * 10)), normalId);
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        const uint32_t i = mesh.AddVertex(p, n, uv);
        index.emplace(key, i);
        return i;
    }
};

const V3 kDirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Texture coordinates from the world position on a plane with the given normal; v grows downward on walls.
V2 PlanarUv(const V3& p, const V3& n, float world, float u0 = 0, float uScale = 1) {
    float u, v;
    if (n[1] != 0) {
        u = p[0] / world, v = p[2] / world;
    } else if (n[0] != 0) {
        u = p[2] / world, v = -p[1] / world;
    } else {
        u = p[0] / world, v = -p[1] / world;
    }
    return {u0 + u * uScale, v};
}

// A quad of corners c, c+a, c+a+b, c+b whose front faces along a x b.
void Quad(Model& m, const V3& c, const V3& a, const V3& b, int normalId, float world, uint32_t mat,
          const V2* uvs = nullptr) {
    const V3 n = Normalize(Cross(a, b));
    const V3 p[4] = {c, Add(c, a), Add(Add(c, a), b), Add(c, b)};
    uint32_t id[4];
    for (int k = 0; k < 4; ++k) {
        if (uvs) {
            id[k] = m.mesh.AddVertex(p[k], n, uvs[k]);
        } else {
            id[k] = m.Vertex(p[k], normalId, n, PlanarUv(p[k], n, world));
        }
    }
    m.mesh.AddTri(id[0], id[1], id[2], mat);
    m.mesh.AddTri(id[0], id[2], id[3], mat);
}

// Two in-plane axes for a face whose normal is n, with a x b along n.
void Axes(const V3& n, V3* a, V3* b) {
    if (n[0] != 0) {
        *a = {0, 0, n[0]};
        *b = {0, 1, 0};
    } else if (n[1] != 0) {
        *a = {n[1], 0, 0};
        *b = {0, 0, 1};
    } else {
        *a = {0, 1, 0};
        *b = {n[2], 0, 0};
    }
    // Make a x b equal n exactly.
    if (Dot(Cross(*a, *b), n) < 0) std::swap(*a, *b);
}

void BuildSurfaces(const Voxels& v, std::vector<Model>& models) {
    for (int i = 0; i < kGX; ++i)
        for (int j = 0; j < kGY; ++j)
            for (int k = 0; k < kGZ; ++k) {
                if (v.At(i, j, k) != Open) continue;
                const V3 lo = {float(kOrgX + i * kVoxel), float(kOrgY + j * kVoxel), float(kOrgZ + k * kVoxel)};
                for (int d = 0; d < 6; ++d) {
                    const V3& dir = kDirs[d];
                    const Cell nb = v.At(i + int(dir[0]), j + int(dir[1]), k + int(dir[2]));
                    if (nb == Open) continue;
                    const V3 n = Scale(dir, -1);  // faces into the open voxel
                    const int region = RegionOf(Add(lo, {50, 50, 50}));
                    int model;
                    if (nb == Frame)
                        model = kFrame;
                    else if (d == 3)
                        model = kFloor;
                    else if (d == 2)
                        model = kCeiling;
                    else if (v.At(i, j - 1, k) != Open)
                        model = RegionalModel(region, kTrim);  // the lowest row of a wall: kick plates
                    else
                        model = RegionalModel(region, kWalls);
                    // The face lies on the voxel side toward dir.
                    V3 a, b;
                    Axes(n, &a, &b);
                    a = Scale(a, kVoxel), b = Scale(b, kVoxel);
                    V3 center = Add(lo, {50, 50, 50});
                    center = Add(center, Scale(dir, 50));
                    const V3 corner = Sub(Sub(center, Scale(a, 0.5f)), Scale(b, 0.5f));
                    Quad(models[model], corner, a, b, d, Models()[model].texWorld, 0);
                    // Light strips: a running light along the foot of every wall, panels on some ceilings.
                    const bool wall = d != 2 && d != 3;
                    Model& glow = models[RegionalModel(region, kGlow)];
                    if (wall && nb == Rock && v.At(i, j - 1, k) != Open) {
                        const V3 off = Scale(n, 1.5f);
                        const V3 ha = Cross({0, 1, 0}, n);  // horizontal, with ha x up = n
                        const V3 base = Add(Add(Sub(center, Scale(ha, 50)), {0, -50 + 12, 0}), off);
                        const V2 uvs[4] = {{0.02f, 0.9f}, {0.48f, 0.9f}, {0.48f, 0.1f}, {0.02f, 0.1f}};
                        Quad(glow, base, Scale(ha, 100), {0, 18, 0}, d, 100, 0, uvs);
                    }
                    // Columns of light up the walls, every 400 units, clear of the floor and the ceiling.
                    const int along = dir[0] != 0 ? k : i;
                    if (wall && nb == Rock && along % 4 == 2 && v.At(i, j - 1, k) == Open &&
                        v.At(i, j + 1, k) == Open) {
                        const V3 ha = Cross({0, 1, 0}, n);
                        const V3 base = Add(Add(Sub(center, Scale(ha, 12)), {0, -50, 0}), Scale(n, 1.5f));
                        const V2 uvs[4] = {{0.02f, 0.1f}, {0.02f, 0.9f}, {0.48f, 0.9f}, {0.48f, 0.1f}};
                        Quad(glow, base, Scale(ha, 24), {0, 100, 0}, d, 100, 0, uvs);
                    }
                    if (d == 2 && nb == Rock && ((i % 3) == 1) && ((k % 3) == 1)) {
                        const V3 base = Add(Sub(Sub(center, Scale(a, 0.35f)), Scale(b, 0.35f)), Scale(n, 1.5f));
                        const V2 uvs[4] = {{0.52f, 0.98f}, {0.98f, 0.98f}, {0.98f, 0.02f}, {0.52f, 0.02f}};
                        Quad(glow, base, Scale(a, 0.7f), Scale(b, 0.7f), d, 100, 0, uvs);
                    }
                }
            }
}

// Cell index on one axis as the game computes it: trunc(p / s + n / 2).
int CellOf(double p, int size, int count) {
    return int(std::floor(p / size + count / 2));
}

struct CellKey {
    int x, y, z, model;
    bool operator<(const CellKey& o) const { return std::tie(x, y, z, model) < std::tie(o.x, o.y, o.z, o.model); }
};

std::vector<uint8_t> CellFile(const std::map<CellKey, std::vector<uint16_t>>& cells, const std::vector<Model>& models) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    for (const auto& [key, idx] : cells) {
        put(uint32_t(key.x), 4), put(uint32_t(key.y), 4), put(uint32_t(key.z), 4);
        put(Models()[key.model].material, 4);
        put(uint32_t(key.model), 2);
        put(uint32_t(models[key.model].mesh.pos.size()), 4);
        put(uint32_t(idx.size()), 4);
        for (uint16_t i : idx) put(i, 2);
    }
    return out;
}

// Distance from p to the triangle abc.
float PointTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
    const V3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    V3 q;
    if (d1 <= 0 && d2 <= 0) {
        q = a;
    } else {
        const V3 bp = Sub(p, b);
        const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
        const V3 cp = Sub(p, c);
        const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
        const float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            q = b;
        } else if (d6 >= 0 && d5 <= d6) {
            q = c;
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            q = Add(a, Scale(ab, d1 / (d1 - d3)));
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            q = Add(a, Scale(ac, d2 / (d2 - d6)));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            q = Add(b, Scale(Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
        } else {
            const float den = 1 / (va + vb + vc);
            q = Add(a, Add(Scale(ab, vb * den), Scale(ac, vc * den)));
        }
    }
    const V3 d = Sub(p, q);
    return std::sqrt(Dot(d, d));
}

// Distance along the unit direction to the first triangle hit, or a large number.
float RayHit(const V3& o, const V3& dir, const V3& a, const V3& b, const V3& c) {
    const V3 e1 = Sub(b, a), e2 = Sub(c, a), pv = Cross(dir, e2);
    const float det = Dot(e1, pv);
    if (std::fabs(det) < 1e-9f) return 1e30f;
    const float inv = 1 / det;
    const V3 tv = Sub(o, a);
    const float u = Dot(tv, pv) * inv;
    if (u < 0 || u > 1) return 1e30f;
    const V3 qv = Cross(tv, e1);
    const float w = Dot(dir, qv) * inv;
    if (w < 0 || u + w > 1) return 1e30f;
    const float t = Dot(e2, qv) * inv;
    return t >= 0 ? t : 1e30f;
}

struct Spawn {
    float x, y, z, yaw;
};
const Spawn kSpawns[8] = {
    {0, 0, -500, 0},   {0, 0, 500, 180},  {500, 0, 0, 270},    {-500, 0, 0, 90},
    {2900, 0, 0, 270}, {-2900, 0, 0, 90}, {0, 100, 2800, 180}, {0, 0, -2800, 0},
};

bool CheckSpawns(const std::vector<Model>& models, std::string* error) {
    for (int s = 0; s < 8; ++s) {
        const V3 p = {kSpawns[s].x, kSpawns[s].y, kSpawns[s].z};
        const float yaw = kSpawns[s].yaw * 0.017453292f;
        const V3 fwd = {std::sin(yaw), 0, std::cos(yaw)};
        float nearest = 1e30f, ahead = 1e30f;
        for (size_t m = 0; m < Models().size(); ++m) {
            if (!Models()[m].solid) continue;
            const auto& mesh = models[m].mesh;
            for (const auto& t : mesh.tris) {
                nearest = std::min(nearest, PointTriangle(p, mesh.pos[t[0]], mesh.pos[t[1]], mesh.pos[t[2]]));
                ahead = std::min(ahead, RayHit(p, fwd, mesh.pos[t[0]], mesh.pos[t[1]], mesh.pos[t[2]]));
            }
        }
        if (nearest < 60 || ahead < 400) {
            *error = "spawn point " + std::to_string(s) + " is too close to the station (" + Num(nearest) + ", " +
                     Num(ahead) + " ahead)";
            return false;
        }
        for (int o = 0; o < s; ++o) {
            const V3 q = {kSpawns[o].x, kSpawns[o].y, kSpawns[o].z};
            if (std::sqrt(Dot(Sub(p, q), Sub(p, q))) < 150) {
                *error = "spawn points " + std::to_string(o) + " and " + std::to_string(s) + " are too close";
                return false;
            }
        }
    }
    return true;
}

bool GenerateLevel(const Context& ctx, std::string* error) {
    const std::string dir = PathJoin(ctx.gameDir, "Ruvido3");
    Voxels vox;
    Carve(vox);
    const std::vector<ModelSpec>& specs = Models();
    std::vector<Model> models(specs.size());
    BuildSurfaces(vox, models);

    std::string scene =
        std::to_string(kExtentX) + " " + std::to_string(kExtentY) + " " + std::to_string(kExtentZ) + "\r\n";
    std::map<CellKey, std::vector<uint16_t>> draw, collide;
    for (int m = 0; m < int(specs.size()); ++m) {
        auto& mesh = models[m].mesh;
        if (mesh.pos.size() > 65536) {
            *error = specs[m].file + " has more than 65536 vertices";
            return false;
        }
        XMaterial mat;
        if (specs[m].glow) {
            mat.diffuse[0] = mat.diffuse[1] = mat.diffuse[2] = 1;
            mat.emissive[0] = mat.emissive[1] = mat.emissive[2] = 1;
        } else {
            mat.diffuse[0] = mat.diffuse[1] = mat.diffuse[2] = 0.58f;
        }
        mat.texture = specs[m].texture;
        mesh.materials = {mat};
        if (!WriteText(PathJoin(dir, specs[m].file), XText(mesh, "Station" + std::to_string(m)), error)) return false;
        scene += std::to_string(m) + " " + std::to_string(m) + " " + specs[m].file + "\r\n";

        for (const auto& t : mesh.tris) {
            const V3 &a = mesh.pos[t[0]], &b = mesh.pos[t[1]], &c = mesh.pos[t[2]];
            // Drawing: the one 500-unit cell of the centroid.
            const double cx = (double(a[0]) + b[0] + c[0]) / 3, cy = (double(a[1]) + b[1] + c[1]) / 3,
                         cz = (double(a[2]) + b[2] + c[2]) / 3;
            auto& d = draw[{CellOf(cx, 500, kExtentX / 500), CellOf(cy, 500, kExtentY / 500),
                            CellOf(cz, 500, kExtentZ / 500), m}];
            d.insert(d.end(), {uint16_t(t[0]), uint16_t(t[1]), uint16_t(t[2])});
            if (!specs[m].solid) continue;
            // Collision: every 100-unit cell that holds a point of the triangle's bounds; the game's face test
            // reaches the neighbour cells that a ship's sphere touches.
            int lo[3], hi[3];
            const int counts[3] = {kExtentX / 100, kExtentY / 100, kExtentZ / 100};
            for (int ax = 0; ax < 3; ++ax) {
                const float mn = std::min({a[ax], b[ax], c[ax]}), mx = std::max({a[ax], b[ax], c[ax]});
                lo[ax] = std::max(0, int(std::floor(double(mn) / 100 + counts[ax] / 2)));
                hi[ax] = std::min(counts[ax] - 1, int(std::floor(double(mx) / 100 + counts[ax] / 2)));
            }
            for (int x = lo[0]; x <= hi[0]; ++x)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int z = lo[2]; z <= hi[2]; ++z) {
                        auto& r = collide[{x, y, z, m}];
                        r.insert(r.end(), {uint16_t(t[0]), uint16_t(t[1]), uint16_t(t[2])});
                    }
        }
    }
    if (!WriteText(PathJoin(dir, "SceneInfo.txt"), scene, error)) return false;
    if (!WriteFile(PathJoin(dir, "GraphicCubes.dat"), CellFile(draw, models), error)) return false;
    if (!WriteFile(PathJoin(dir, "CollisionCubes.dat"), CellFile(collide, models), error)) return false;

    if (!CheckSpawns(models, error)) return false;
    std::string spawns;
    for (const auto& s : kSpawns) {
        for (float v : {s.x, s.y, s.z, s.yaw, 0.f, 0.f}) spawns += Num(v) + "\r\n";
    }
    if (!WriteText(PathJoin(dir, "Respawns.txt"), spawns, error)) return false;

    for (const auto& t : LevelTextures()) {
        if (!WriteFile(PathJoin(dir, t.name), EncodeBmp24(t.make()), error)) return false;
    }
    return true;
}

const Registration kLevel("level Ruvido3", 10, GenerateLevel);

}  // namespace
}  // namespace assetgen
