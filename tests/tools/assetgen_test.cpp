// Reads everything the asset generator wrote into the game folder through the game's readers and checks the
// level's invariants: cell indices inside their models, drawing triangles in exactly one cell, solid triangles in
// every collision cell their bounds overlap, spawn spheres clear of the station.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/image/Image.h"
#include "platform/xfile/XMesh.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using plat::xfile::TriangleMesh;
using plat::xfile::Vec3;

const std::string kGame = VOLTRIX_GAME_DIR;
// Built from kGame, so it must stay below it: the globals of one file are initialised from top to
// bottom.
const std::string kLevelDir = kGame + "/Ruvido3/";

// A file that cannot be opened gives an empty vector and no error, so callers notice it through
// the size or the contents.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits a text file into its non-empty lines. The file is opened as binary, so the carriage
// return of a Windows line end is taken off here; blank lines are dropped, and an index into the
// result counts only lines with text.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// files and meshes run in parallel: entry i of both is the model that a cell record names with
// mesh == i.
struct Level {
    int extent[3] = {0, 0, 0};
    std::vector<std::string> files;
    std::vector<TriangleMesh> meshes;
};

Level LoadLevel() {
    Level lv;
    std::ifstream scene(kLevelDir + "SceneInfo.txt");
    // The file opens with the level's size along x, y and z, followed by groups of a number, a
    // flag and a model file name.
    EXPECT_TRUE(scene >> lv.extent[0] >> lv.extent[1] >> lv.extent[2]);
    unsigned id;
    int flag;
    std::string word;
    // Ends at the first group that does not parse, which is normally the end of the file. The
    // number and the flag are read just to get past them.
    while (scene >> id >> flag >> word) {
        lv.files.push_back(word);
        TriangleMesh m;
        std::string error;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. A model
        // that fails to load is still added, so files and meshes keep the same length.
        EXPECT_TRUE(plat::xfile::LoadTriangleMesh(kLevelDir + word, &m, &error)) << error;
        lv.meshes.push_back(std::move(m));
    }
    return lv;
}

// One record of a cell file: the part of one model that falls into one grid cell. The indices
// point into that model's own vertex list, three to a triangle.
struct Record {
    uint32_t cell[3], material;
    uint16_t mesh;
    uint32_t vertexCount;
    std::vector<uint16_t> indices;
};

// Reads a cell file strictly: every record must fit.
std::vector<Record> ReadCells(const std::string& path) {
    const auto b = ReadBytes(path);
    std::vector<Record> out;
    size_t off = 0;
    // Copies the bytes because the fields are not aligned: the vertex count sits at offset 18 of
    // its record. The value is taken in the host's byte order.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    while (off < b.size()) {
        // The EXPECT reports the damage and the break after it stops the reading, since EXPECT
        // alone would carry on past the end of the buffer.
        EXPECT_LE(off + 26, b.size()) << path << ": truncated record header";
        if (off + 26 > b.size()) break;
        Record r;
        // The header takes 26 bytes: three cell numbers at 0, 4 and 8, the material at 12, the
        // 16-bit model number at 16, the vertex count at 18 and the index count at 22. Two-byte
        // indices follow, so a record with 6 indices is 26 + 12 = 38 bytes long.
        for (int k = 0; k < 3; ++k) r.cell[k] = u32(off + 4 * k);
        r.material = u32(off + 12);
        std::memcpy(&r.mesh, &b[off + 16], 2);
        r.vertexCount = u32(off + 18);
        const uint32_t n = u32(off + 22);
        // Widened to 64 bits because n * 2 could wrap: a count of 0x80000000 would give 0 and
        // pass. The check comes before the resize, so a damaged count does not reserve gigabytes.
        EXPECT_LE(off + 26 + uint64_t(n) * 2, b.size()) << path << ": truncated indices";
        if (off + 26 + uint64_t(n) * 2 > b.size()) break;
        r.indices.resize(n);
        std::memcpy(r.indices.data(), &b[off + 26], n * 2);
        off += 26 + size_t(n) * 2;
        out.push_back(std::move(r));
    }
    return out;
}

// Packs three vertex indices into one number, 21 bits each, so each must stay below 2097152. The
// order counts: 0,1,2 and 1,2,0 are the same triangle but get different keys, so the cell files
// must keep the corner order of the model.
uint64_t TriKey(uint32_t a, uint32_t b, uint32_t c) {
    return uint64_t(a) << 42 | uint64_t(b) << 21 | c;
}

// The level and both of its cell files as the tests share them, loaded once by Get.
struct Geometry {
    Level level;
    std::vector<Record> draw, collide;
    std::vector<bool> solid;  // per model: drawn in the normal pass
};

const Geometry& Get() {
    // A local static is built on the first call and then shared, so the files are read once per
    // process. A failed EXPECT during loading is reported in whichever test calls Get first.
    static const Geometry g = [] {
        Geometry g;
        g.level = LoadLevel();
        g.draw = ReadCells(kLevelDir + "GraphicCubes.dat");
        g.collide = ReadCells(kLevelDir + "CollisionCubes.dat");
        // A model counts as solid until one of its drawing records carries a material other than
        // 0. Records with a model number out of range are passed over here and reported by the
        // test of the cell records.
        g.solid.assign(g.level.meshes.size(), true);
        for (const auto& r : g.draw)
            if (r.mesh < g.solid.size() && r.material != 0) g.solid[r.mesh] = false;
        return g;
    }();
    return g;
}

// Distance from p to triangle abc.
double PointTri(Vec3 pp, Vec3 aa, Vec3 bb, Vec3 cc) {
    // Works in doubles, since the products of large level coordinates would lose too much in
    // float.
    struct D {
        double x, y, z;
    };
    auto sub = [](D a, D b) { return D{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](D a, D b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto add = [](D a, D b, double s) { return D{a.x + b.x * s, a.y + b.y * s, a.z + b.z * s}; };
    const D p{pp.x, pp.y, pp.z}, a{aa.x, aa.y, aa.z}, b{bb.x, bb.y, bb.z}, c{cc.x, cc.y, cc.z};
    // Project onto the plane; inside the triangle the distance is the plane distance, else the nearest edge.
    const D ab = sub(b, a), ac = sub(c, a);
    // The normal is not scaled to length 1, so t counts in lengths of n and the plane distance is
    // |t| * |n|. A triangle with two legs of 2 along x and y has n = (0, 0, 4) and nn = 16; a
    // point 3 above it gives t = 12 / 16 = 0.75, and 0.75 * 4 is 3 again.
    const D n{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
    const double nn = dot(n, n);
    const double t = dot(sub(p, a), n) / nn;
    const D q = add(p, n, -t);
    // True when q lies on the inner side of the edge or on the edge itself. It works for either
    // winding, because n comes from the same corner order as the edges.
    auto sideOk = [&](D e0, D e1) {
        const D e = sub(e1, e0), w = sub(q, e0);
        const D cr{e.y * w.z - e.z * w.y, e.z * w.x - e.x * w.z, e.x * w.y - e.y * w.x};
        return dot(cr, n) >= 0;
    };
    if (sideOk(a, b) && sideOk(b, c) && sideOk(c, a)) return std::fabs(t) * std::sqrt(nn);
    auto seg = [&](D s0, D s1) {
        const D e = sub(s1, s0);
        // The clamp keeps the nearest point on the edge. For an edge from (0,0,0) to (10,0,0) and
        // the point (13,4,0), k is 1.3 and becomes 1, so the distance is measured to the end: 5.
        const double k = std::clamp(dot(sub(p, s0), e) / dot(e, e), 0.0, 1.0);
        const D d = sub(p, add(s0, e, k));
        return std::sqrt(dot(d, d));
    };
    return std::min({seg(a, b), seg(b, c), seg(c, a)});
}

// Distance along the unit direction d from o to triangle abc; infinity on a miss.
double RayTri(Vec3 o, Vec3 d, Vec3 a, Vec3 b, Vec3 c) {
    // The Möller-Trumbore method: it solves for the hit as weights along the two edges from a,
    // without working out the plane first.
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double p[3] = {d.y * e2[2] - d.z * e2[1], d.z * e2[0] - d.x * e2[2], d.x * e2[1] - d.y * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // A determinant near 0 means that the ray runs along the triangle's plane, and the divisions
    // below would blow up. Its sign is not looked at, so a triangle is hit from behind as well,
    // which the test of the facing sides depends on.
    if (std::fabs(det) < 1e-12) return INFINITY;
    const double s[3] = {o.x - a.x, o.y - a.y, o.z - a.z};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    if (u < 0 || u > 1) return INFINITY;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d.x * q[0] + d.y * q[1] + d.z * q[2]) / det;
    // u and v are the weights of b and c. Both must be at least 0, and a sum above 1 lies beyond
    // the edge from b to c.
    if (v < 0 || u + v > 1) return INFINITY;
    // t counts in lengths of d, which is why d must have length 1 for the result to be a distance.
    // A negative t lies behind the origin and counts as a miss.
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    return t >= 0 ? t : INFINITY;
}

TEST(Assets, EveryFileTheGameLoadsExistsWithItsExactName) {
    std::vector<std::string> files = {
        "Voltrix.cfg",
        "Ruvido3/SceneInfo.txt",
        "Ruvido3/CollisionCubes.dat",
        "Ruvido3/GraphicCubes.dat",
        "Ruvido3/Respawns.txt",
        "Ruvido3/sounds/sounds.cfg",
        "Gfx/SpaceCrafts/Harvane/Harvane.x",
        "Gfx/SpaceCrafts/Harvane/HarvaneNose.x",
        "Gfx/Bullets/Badassbullet/Badassbullet.x",
        "Gfx/CommonObjects/Torusknot.x",
        "Gfx/BurnMarks/BadShockWave.tga",
        "Gfx/Explosion/Fragment.bmp",
        "Sfx/SpaceCraftExplode.wav",
        "Sfx/SpaceCraftBullet.wav",
        "Sfx/SpaceCraftReSpawn.wav",
        "Sfx/BulletHitWall.wav",
        "Sfx/YouWonTheMatch.wav",
        "Sfx/YouLostTheMatch.wav",
        "Sfx/MatchOverTune.wav",
        "Sfx/OtherSpaceShot.wav",
        "Sfx/SpaceCraftEngine.wav",
    };
    char name[64];
    for (int i = 0; i <= 20; ++i) {
        // The frame number is padded to four digits: 7 gives Exp0007.bmp and 12 gives Exp0012.bmp.
        std::snprintf(name, sizeof name, i < 10 ? "Gfx/Explosion/Exp000%d.bmp" : "Gfx/Explosion/Exp00%d.bmp", i);
        files.push_back(name);
    }
    for (int i = 0; i < 15; ++i) {
        std::snprintf(name, sizeof name, i < 10 ? "Gfx/BurnMarks/BurnM00%d.tga" : "Gfx/BurnMarks/BurnM0%d.tga", i);
        files.push_back(name);
    }
    // Takes the sound names out of the configuration and leaves its number lines. The length test
    // comes first, because size() - 4 would wrap around on a shorter line.
    for (const auto& l : Lines(kLevelDir + "sounds/sounds.cfg"))
        if (l.size() > 4 && l.substr(l.size() - 4) == ".wav") files.push_back("Ruvido3/sounds/" + l);
    for (const auto& f : Get().level.files) files.push_back("Ruvido3/" + f);
    for (const auto& f : files) {
        // Walk the path component by component, so that a name only matching without case fails.
        fs::path at = kGame;
        for (const auto& part : fs::path(f)) {
            bool found = false;
            // With an error code, a folder that is missing gives an empty listing instead of an
            // exception, and the component is then reported as not found.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(at, ec)) {
                if (e.path().filename() == part) found = true;
            }
            EXPECT_TRUE(found) << f << ": no " << part << " in " << at;
            // Nothing below a missing component can be found, so one failure per file is enough.
            if (!found) break;
            at /= part;
        }
    }
}

TEST(Assets, EveryModelAndTextureLoadsThroughTheReaders) {
    size_t models = 0, images = 0;
    for (const char* top : {"Ruvido3", "Gfx"}) {
        for (const auto& e : fs::recursive_directory_iterator(kGame + "/" + top)) {
            const std::string ext = e.path().extension().string(), path = e.path().string();
            std::string error;
            if (ext == ".x") {
                TriangleMesh m;
                // ASSERT ends the test here, since the checks that follow would run on a mesh that
                // was not filled.
                ASSERT_TRUE(plat::xfile::LoadTriangleMesh(path, &m, &error)) << error;
                EXPECT_TRUE(m.hasNormals && m.hasTexcoords) << path;
                EXPECT_FALSE(m.hasColors) << path;
                // The cell files store vertex indices in 16 bits, which reach from 0 to 65535.
                EXPECT_LE(m.positions.size(), 65536u) << path;
                ASSERT_FALSE(m.materials.empty()) << path;
                for (const auto& mat : m.materials) {
                    // A material may do without a texture, and there is then no file to look for.
                    if (mat.textureFile.empty()) continue;
                    // Textures lie next to their model, named without a folder.
                    EXPECT_EQ(mat.textureFile.find_first_of("/\\"), std::string::npos) << path;
                    plat::Image img;
                    EXPECT_TRUE(plat::LoadImageFile((e.path().parent_path() / mat.textureFile).string(), &img, &error))
                        << error;
                }
                ++models;
            } else if (ext == ".bmp" || ext == ".tga") {
                plat::Image img;
                ASSERT_TRUE(plat::LoadImageFile(path, &img, &error)) << error;
                // Power-of-two sizes, which every texture path handles alike.
                EXPECT_EQ(img.width & (img.width - 1), 0) << path;
                EXPECT_EQ(img.height & (img.height - 1), 0) << path;
                ++images;
            }
        }
    }
    // The minimums make the test fail when the walk found little or nothing and so had nothing to
    // check.
    EXPECT_GE(models, 9u);
    // The sum stands for the 21 explosion frames, the fragment, the 15 burn marks and the shock
    // wave; the level's own textures come on top.
    EXPECT_GE(images, 21u + 1 + 15 + 1);
}

// The first numbers of the text file's Mesh are its vertex list; the reader must hand them back in that order.
TEST(Assets, LevelModelsKeepTheirFilesVertexOrderAndCounts) {
    const auto& g = Get();
    ASSERT_GE(g.level.meshes.size(), 2u);
    for (size_t m = 0; m < g.level.files.size(); ++m) {
        SCOPED_TRACE(g.level.files[m]);
        std::ifstream in(kLevelDir + g.level.files[m]);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Finds the first brace after the first "Mesh" in the text. If either is missing the
        // result is npos, which the next line catches before it is used as a position.
        size_t at = text.find('{', text.find("Mesh"));
        ASSERT_NE(at, std::string::npos);
        // With the separators turned into blanks, the stream below can read plain numbers one
        // after the other. The text before the brace stays as it was.
        std::replace(text.begin() + long(at), text.end(), ';', ' ');
        std::replace(text.begin() + long(at), text.end(), ',', ' ');
        std::istringstream s(text.substr(at + 1));
        size_t count = 0;
        ASSERT_TRUE(s >> count);
        const auto& mesh = g.level.meshes[m];
        ASSERT_EQ(mesh.positions.size(), count);
        for (size_t i = 0; i < count; ++i) {
            float x, y, z;
            ASSERT_TRUE(s >> x >> y >> z);
            // Compared without a tolerance: the cell files refer to vertices by their place in
            // this list, so a reader that reorders or merges vertices would make them point at the
            // wrong corners.
            ASSERT_EQ(mesh.positions[i].x, x) << i;
            ASSERT_EQ(mesh.positions[i].y, y) << i;
            ASSERT_EQ(mesh.positions[i].z, z) << i;
        }
        // The stream now stands right behind the last vertex, where the number of faces follows.
        size_t faces = 0;
        ASSERT_TRUE(s >> faces);
        // Holds when each face of the file becomes one triangle in the reader.
        EXPECT_EQ(mesh.TriangleCount(), faces);
        EXPECT_EQ(mesh.materials.size(), 1u);
    }
}

TEST(Assets, LevelExtentsAndCellRecordsFitTheirGridsAndModels) {
    const auto& g = Get();
    for (int e : g.level.extent) {
        EXPECT_GT(e, 0);
        // A multiple of 1000 divides evenly into cells of 500 and of 100, and into an even number
        // of them, so half the cell count is a whole number in the cell formula.
        EXPECT_EQ(e % 1000, 0);
    }
    ASSERT_FALSE(g.draw.empty());
    ASSERT_FALSE(g.collide.empty());
    for (const auto* file : {&g.draw, &g.collide}) {
        // Drawing cells are 500 units wide and collision cells 100. Comparing the addresses tells
        // which of the two lists the loop is on.
        const int size = file == &g.draw ? 500 : 100;
        for (const auto& r : *file) {
            // Must come before the mesh is looked up. Being an ASSERT, it also protects the lookup
            // in solid after the loops.
            ASSERT_LT(r.mesh, g.level.meshes.size());
            const auto& mesh = g.level.meshes[r.mesh];
            // An extent of 6000 allows cells 0 to 11 for drawing and 0 to 59 for collision. The
            // cell numbers are unsigned, so a negative one would show up as a huge value and fail
            // too.
            for (int k = 0; k < 3; ++k) ASSERT_LT(r.cell[k], uint32_t(g.level.extent[k] / size));
            // The record repeats its model's vertex count, and the two must agree or the record
            // was made for another state of the model.
            EXPECT_EQ(r.vertexCount, mesh.positions.size());
            EXPECT_EQ(r.indices.size() % 3, 0u);
            for (uint16_t i : r.indices) ASSERT_LT(i, mesh.positions.size());
            EXPECT_TRUE(r.material == 0 || r.material == 1);
        }
    }
    for (const auto& r : g.collide) EXPECT_TRUE(g.solid[r.mesh]) << "a light strip in the collision file";
}

TEST(Assets, EveryDrawingTriangleLiesInExactlyOneCell) {
    const auto& g = Get();
    for (size_t m = 0; m < g.level.meshes.size(); ++m) {
        const auto& mesh = g.level.meshes[m];
        // Counts how often the cells hold each triangle of this model. Entries start at 0, so a
        // triangle that no cell holds is still in the map.
        std::unordered_map<uint64_t, int> seen;
        for (size_t t = 0; t < mesh.TriangleCount(); ++t)
            seen[TriKey(mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2])] = 0;
        for (const auto& r : g.draw) {
            if (r.mesh != m) continue;
            for (size_t k = 0; k + 2 < r.indices.size(); k += 3) {
                // Looked up with find, since the [] operator would quietly add an unknown triangle
                // to the map.
                auto it = seen.find(TriKey(r.indices[k], r.indices[k + 1], r.indices[k + 2]));
                ASSERT_NE(it, seen.end()) << "a cell triangle that the model does not have";
                ++it->second;
            }
        }
        // 0 would mean a triangle that is not drawn and 2 one drawn twice. Two identical triangles
        // inside the model share a key and would fail here as well.
        for (const auto& [key, n] : seen) ASSERT_EQ(n, 1) << g.level.files[m] << " triangle " << key;
    }
}

TEST(Assets, EverySolidTriangleIsInEachCollisionCellItsBoundsOverlap) {
    const auto& g = Get();
    // The number of collision cells along each axis.
    const int counts[3] = {g.level.extent[0] / 100, g.level.extent[1] / 100, g.level.extent[2] / 100};
    // Holds the cell, the model and the triangle together, so that the check below is one lookup
    // per cell instead of a search through the records.
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint16_t, uint64_t>> present;
    for (const auto& r : g.collide)
        for (size_t k = 0; k + 2 < r.indices.size(); k += 3)
            present.insert(
                {r.cell[0], r.cell[1], r.cell[2], r.mesh, TriKey(r.indices[k], r.indices[k + 1], r.indices[k + 2])});
    size_t checked = 0;
    for (size_t m = 0; m < g.level.meshes.size(); ++m) {
        // Light strips have no collision triangles; the test of the cell records makes sure that
        // none are in the file.
        if (!g.solid[m]) continue;
        const auto& mesh = g.level.meshes[m];
        for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
            const uint32_t* idx = &mesh.indices[3 * t];
            int lo[3], hi[3];
            for (int ax = 0; ax < 3; ++ax) {
                // The start values lie far outside the level, so the first corner replaces both of
                // them.
                double mn = 1e30, mx = -1e30;
                for (int k = 0; k < 3; ++k) {
                    const Vec3& p = mesh.positions[idx[k]];
                    const double v = ax == 0 ? p.x : (ax == 1 ? p.y : p.z);
                    mn = std::min(mn, v), mx = std::max(mx, v);
                }
                // The cells that hold a point of the bounds, by the game's cell formula.
                lo[ax] = int(std::floor(mn / 100 + counts[ax] / 2));
                // The level is centred on the origin, so half the cell count is added. With 40
                // cells, bounds from -150 to 30 give 18.5 and 20.3, so cells 18, 19 and 20. floor
                // is needed because a plain cast rounds toward 0 and would turn -0.5 into cell 0,
                // hiding a triangle that sticks out of the grid.
                hi[ax] = int(std::floor(mx / 100 + counts[ax] / 2));
                ASSERT_GE(lo[ax], 0);
                ASSERT_LT(hi[ax], counts[ax]);
            }
            // Goes by the bounding box and not by the triangle's exact shape, so a slanted
            // triangle must also be in cells that it does not itself touch.
            for (int x = lo[0]; x <= hi[0]; ++x)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int z = lo[2]; z <= hi[2]; ++z) {
                        ASSERT_TRUE(present.count(
                            {uint32_t(x), uint32_t(y), uint32_t(z), uint16_t(m), TriKey(idx[0], idx[1], idx[2])}))
                            << g.level.files[m] << " triangle " << t << " missing from cell " << x << "," << y << ","
                            << z;
                        ++checked;
                    }
        }
    }
    // Guards against passing with nothing checked, for example if no model counted as solid.
    EXPECT_GT(checked, 1000u);
}

TEST(Assets, SpawnPointsAreInOpenSpaceApartAndFacingOpenSpace) {
    const auto& g = Get();
    std::vector<double> v;
    // stod throws on a line that does not start with a number, and GoogleTest reports that as a
    // failure.
    for (const auto& l : Lines(kLevelDir + "Respawns.txt")) v.push_back(std::stod(l));
    // Eight spawn points with six numbers each. The first three are the position and the next two
    // the yaw and pitch in degrees; the sixth is not used here.
    ASSERT_EQ(v.size(), 8u * 6);
    std::vector<Vec3> points;
    for (int s = 0; s < 8; ++s) {
        const Vec3 p{float(v[s * 6]), float(v[s * 6 + 1]), float(v[s * 6 + 2])};
        // The factor is pi / 180, from degrees to radians.
        const double yaw = v[s * 6 + 3] * 0.017453292, pitch = v[s * 6 + 4] * 0.017453292;
        // Yaw 0 looks along +z and yaw 90 along +x; a positive pitch looks down. The vector has
        // length 1, as RayTri needs it for a distance.
        const Vec3 fwd{float(std::sin(yaw) * std::cos(pitch)), float(-std::sin(pitch)),
                       float(std::cos(yaw) * std::cos(pitch))};
        double nearest = INFINITY, ahead = INFINITY;
        for (size_t m = 0; m < g.level.meshes.size(); ++m) {
            if (!g.solid[m]) continue;
            const auto& mesh = g.level.meshes[m];
            for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
                const Vec3 &a = mesh.positions[mesh.indices[3 * t]], &b = mesh.positions[mesh.indices[3 * t + 1]],
                           &c = mesh.positions[mesh.indices[3 * t + 2]];
                // Both values come from one pass over the solid triangles: the nearest in any
                // direction, and the first one straight ahead.
                nearest = std::min(nearest, PointTri(p, a, b, c));
                ahead = std::min(ahead, RayTri(p, fwd, a, b, c));
            }
        }
        // 20 is the ship's radius, so a sphere of that size around the point stays clear of the
        // walls.
        EXPECT_GT(nearest, 20) << "spawn " << s << " touches the station";
        EXPECT_GT(ahead, 300) << "spawn " << s << " faces a wall";
        // Needed next to the check above, since a ray that hits nothing leaves infinity, which is
        // greater than 300 as well.
        EXPECT_TRUE(std::isfinite(ahead)) << "spawn " << s << " looks out of the station";
        // points holds the spawns handled so far, so each pair is compared once and no point with
        // itself.
        for (const auto& q : points) {
            const double d = std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
            EXPECT_GT(d, 100) << "spawn " << s << " is on top of another";
        }
        points.push_back(p);
    }
}

// Every station triangle faces the side its normals name, and every wall seen from a spawn point faces it: the
// flyable side is the front.
TEST(Assets, StationTrianglesFaceTheFlyableSide) {
    const auto& g = Get();
    for (size_t m = 0; m < g.level.meshes.size(); ++m) {
        const auto& mesh = g.level.meshes[m];
        for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
            const uint32_t* i = &mesh.indices[3 * t];
            const Vec3 &a = mesh.positions[i[0]], &b = mesh.positions[i[1]], &c = mesh.positions[i[2]];
            const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
            // The cross product of two edges, whose direction follows from the order of the
            // corners. Its length does not matter, because the check below looks at the sign
            // alone.
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            for (int k = 0; k < 3; ++k) {
                const Vec3& vn = mesh.normals[i[k]];
                // Positive when the corner's normal and the face point to the same side. A
                // triangle without area has a zero cross product and fails too.
                ASSERT_GT(n[0] * vn.x + n[1] * vn.y + n[2] * vn.z, 0) << g.level.files[m] << " triangle " << t;
            }
        }
    }
    std::vector<double> v;
    for (const auto& l : Lines(kLevelDir + "Respawns.txt")) v.push_back(std::stod(l));
    // The directions along the axes, both ways, each of length 1 for RayTri.
    const Vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (size_t s = 0; s + 6 <= v.size(); s += 6) {
        const Vec3 p{float(v[s]), float(v[s + 1]), float(v[s + 2])};
        for (const Vec3& d : dirs) {
            double best = INFINITY, facing = 0;
            for (size_t m = 0; m < g.level.meshes.size(); ++m) {
                if (!g.solid[m]) continue;
                const auto& mesh = g.level.meshes[m];
                for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
                    const uint32_t* i = &mesh.indices[3 * t];
                    const double hit = RayTri(p, d, mesh.positions[i[0]], mesh.positions[i[1]], mesh.positions[i[2]]);
                    // Keeps the nearest hit, so walls hidden behind the first one do not count. A
                    // miss is infinity and cannot be smaller than best.
                    if (hit < best) {
                        best = hit;
                        // One corner's normal is enough, because the loop above has shown that all
                        // three lie on the front side of their triangle.
                        const Vec3& n = mesh.normals[i[0]];
                        facing = n.x * d.x + n.y * d.y + n.z * d.z;
                    }
                }
            }
            ASSERT_TRUE(std::isfinite(best)) << "the station is open toward a spawn point";
            // A wall that faces the spawn has its normal against the ray: looking along +x at a
            // wall with the normal (-1, 0, 0) gives -1.
            EXPECT_LT(facing, 0) << "spawn " << s / 6 << " sees the back of a wall";
        }
    }
}

// Sizes that the game's constants assume: ship radius 20 facing +z, the cockpit nose in front of and below
// the eye, the idle knot within reach of its camera, the bullet along its flight axis.
TEST(Assets, ModelsHaveTheSizesTheGameExpects) {
    // lo and hi are limits that the model must stay within, not the exact size it must have.
    struct Case {
        const char* file;
        float lo[3], hi[3];
        bool alongZ;
    };
    const Case cases[] = {
        {"Gfx/SpaceCrafts/Harvane/Harvane.x", {-22, -8, -22}, {22, 12, 22}, true},
        {"Gfx/SpaceCrafts/Harvane/HarvaneNose.x", {-6, -6, 0.5f}, {6, -0.5f, 9}, true},
        {"Gfx/CommonObjects/Torusknot.x", {-25, -25, -25}, {25, 25, 25}, false},
        {"Gfx/Bullets/Badassbullet/Badassbullet.x", {-4, -4, -16}, {4, 4, 16}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TriangleMesh m;
        std::string error;
        ASSERT_TRUE(plat::xfile::LoadTriangleMesh(kGame + "/" + c.file, &m, &error)) << error;
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (const auto& p : m.positions) {
            const float q[3] = {p.x, p.y, p.z};
            // Widens the box by one vertex, an axis at a time.
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(lo[k], c.lo[k]) << "axis " << k;
            EXPECT_LE(hi[k], c.hi[k]) << "axis " << k;
        }
        // Longer along z, the flight axis, than high.
        if (c.alongZ) {
            // Tells a model that lies along its flight axis from one that was exported standing
            // up. The knot has no such axis and is left out.
            EXPECT_GT(hi[2] - lo[2], hi[1] - lo[1]);
        }
    }
}

// The fields start at 0, so a file without a format chunk fails the checks of its format later on.
struct Wav {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path) {
    const auto b = ReadBytes(path);
    Wav w;
    // 44 bytes are the smallest usual header: 12 for RIFF and WAVE, 24 for the format chunk and 8
    // for the head of the data chunk.
    EXPECT_GE(b.size(), 44u) << path;
    // The size is tested first, as memcmp would otherwise read beyond a short file. memcmp gives 0
    // for a match, so any other value means a wrong tag.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
        ADD_FAILURE() << path << " is not a RIFF WAVE file";
        return w;
    }
    // Walks from chunk to chunk, so extra chunks before or between the two of interest are passed
    // over.
    for (size_t off = 12; off + 8 <= b.size();) {
        uint32_t len;
        std::memcpy(&len, &b[off + 4], 4);
        // A chunk that claims more bytes than the file has ends the walk, and what was read before
        // it is kept.
        if (off + 8 + len > b.size()) break;
        if (!std::memcmp(&b[off], "fmt ", 4) && len >= 16) {
            uint16_t f, c, bits;
            uint32_t r;
            // The chunk's contents start 8 bytes in, after its tag and length: format, channels
            // and rate come first, and the bits per sample follow at 22 behind two fields that are
            // not needed here.
            std::memcpy(&f, &b[off + 8], 2), std::memcpy(&c, &b[off + 10], 2), std::memcpy(&r, &b[off + 12], 4);
            std::memcpy(&bits, &b[off + 22], 2);
            w.format = f, w.channels = c, w.rate = int(r), w.bits = bits;
        } else if (!std::memcmp(&b[off], "data", 4)) {
            // Two bytes make a sample; an odd byte at the end is dropped.
            w.samples.resize(len / 2);
            std::memcpy(w.samples.data(), &b[off + 8], len / 2 * 2);
        }
        // Chunks start at even offsets, so an odd length is followed by a padding byte: a length
        // of 5 moves on by 8 + 5 + 1 = 14.
        off += 8 + len + (len & 1);
    }
    return w;
}

TEST(Assets, SoundsAreMonoPcmAndLoopsRunOnWithoutAClick) {
    std::vector<std::pair<std::string, bool>> sounds;  // path, loops
    for (const auto& e : fs::directory_iterator(kGame + "/Sfx"))
        sounds.push_back({e.path().string(), e.path().filename() == "SpaceCraftEngine.wav"});
    // The same nine files that the first test lists by name, so a stray file in the folder is
    // noticed.
    EXPECT_EQ(sounds.size(), 9u);
    // The level's own sounds are all treated as loops.
    for (const auto& l : Lines(kLevelDir + "sounds/sounds.cfg"))
        if (l.size() > 4 && l.substr(l.size() - 4) == ".wav") sounds.push_back({kLevelDir + "sounds/" + l, true});
    for (const auto& [path, loops] : sounds) {
        SCOPED_TRACE(path);
        const Wav w = ReadWav(path);
        // Format 1 is plain PCM.
        EXPECT_EQ(w.format, 1);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.bits, 16);
        EXPECT_GE(w.rate, 22050);
        // More than 100 ms of sound. It is an ASSERT because front() and back() below need at
        // least one sample.
        ASSERT_GT(w.samples.size(), size_t(w.rate) / 10);
        int peak = 0, maxStep = 0;
        for (size_t i = 0; i < w.samples.size(); ++i) {
            // Widened to int first, since 32768, the size of the lowest sample, does not fit into
            // 16 bits.
            peak = std::max(peak, std::abs(int(w.samples[i])));
            if (i > 0) maxStep = std::max(maxStep, std::abs(w.samples[i] - w.samples[i - 1]));
        }
        EXPECT_GT(peak, 3000) << "too quiet";
        if (loops) {
            // The jump from the last sample back to the first is no bigger than a step inside the loop.
            EXPECT_LE(std::abs(w.samples.front() - w.samples.back()), maxStep);
        } else {
            // A sound played once starts from silence and ends in it, so a large first or last
            // sample would be heard as a click. 2000 is about 6 percent of full scale.
            EXPECT_LE(std::abs(int(w.samples.front())), 2000);
            EXPECT_LE(std::abs(int(w.samples.back())), 2000);
        }
    }
}

TEST(Assets, TheEngineLoopSitsWellUnderTheEffects) {
    // The level relative to full scale: a constant 32768 would be 0 dB, half of that about -6 dB,
    // and -20 dB is an RMS value of about 3277.
    auto rmsDb = [](const Wav& w) {
        double sum = 0;
        for (int16_t v : w.samples) sum += double(v) * v;
        return 20.0 * std::log10(std::sqrt(sum / double(w.samples.size())) / 32768.0);
    };
    const double engine = rmsDb(ReadWav(kGame + "/Sfx/SpaceCraftEngine.wav"));
    EXPECT_NEAR(engine, -20.0, 1.5);
    for (const auto& e : fs::directory_iterator(kGame + "/Sfx")) {
        if (e.path().filename() == "SpaceCraftEngine.wav") continue;
        // The loudest 100 ms of an effect are far above the loop.
        const Wav w = ReadWav(e.path().string());
        // A window of 100 ms that moves on by 10 ms: at 22050 samples a second, 2205 samples and
        // steps of 220.
        const size_t span = size_t(w.rate) / 10, step = size_t(w.rate) / 100;
        // A shorter effect would not fill a single window, and the loop below would not run.
        ASSERT_GE(w.samples.size(), span) << e.path();
        Wav head = w;
        double loudest = -1e9;
        // Looks for the loudest stretch because the RMS of a whole effect sinks with its fading
        // tail. A silent window gives minus infinity, which max passes over.
        for (size_t at = 0; at + span <= w.samples.size(); at += step) {
            head.samples.assign(w.samples.begin() + long(at), w.samples.begin() + long(at + span));
            loudest = std::max(loudest, rmsDb(head));
        }
        // With the engine at -20 dB, an effect must reach more than -14 dB somewhere.
        EXPECT_GT(loudest, engine + 6.0) << e.path();
    }
}

TEST(Assets, LevelSoundsConfigurationPlacesItsLoopsInsideTheStation) {
    const auto lines = Lines(kLevelDir + "sounds/sounds.cfg");
    const auto& g = Get();
    size_t i = 0, sounds = 0;
    // The file is a row of blocks: a count, a sound file name, and then eight numbers for each
    // place where the sound plays. i moves through the lines, and a block of the wrong length
    // throws the reading of the next one out of step.
    while (i < lines.size()) {
        // stoi throws if a file name stands here, so a count that does not match its block ends
        // the test as a failure.
        const int count = std::stoi(lines[i++]);
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 40);
        ASSERT_LT(i, lines.size());
        EXPECT_TRUE(fs::exists(kLevelDir + "sounds/" + lines[i++]));
        for (int k = 0; k < count; ++k) {
            ASSERT_LE(i + 8, lines.size());
            // The first three numbers are the position. The level is centred on the origin, so
            // with an extent of 6000 a coordinate must lie between -3000 and 3000.
            for (int ax = 0; ax < 3; ++ax) EXPECT_LT(std::fabs(std::stod(lines[i + ax])), g.level.extent[ax] / 2);
            EXPECT_GT(std::stod(lines[i + 7]), std::stod(lines[i + 6]));
            i += 8;
        }
        ++sounds;
    }
    EXPECT_GE(sounds, 1u);
}

TEST(Assets, EffectTexturesStandOnKeyedBlack) {
    std::vector<std::string> files = {kGame + "/Gfx/Explosion/Fragment.bmp", kGame + "/Gfx/BurnMarks/BadShockWave.tga"};
    char name[64];
    for (int i = 0; i <= 20; ++i) {
        std::snprintf(name, sizeof name, i < 10 ? "/Gfx/Explosion/Exp000%d.bmp" : "/Gfx/Explosion/Exp00%d.bmp", i);
        files.push_back(kGame + name);
    }
    for (int i = 0; i < 15; ++i) {
        std::snprintf(name, sizeof name, i < 10 ? "/Gfx/BurnMarks/BurnM00%d.tga" : "/Gfx/BurnMarks/BurnM0%d.tga", i);
        files.push_back(kGame + name);
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        plat::Image img;
        std::string error;
        ASSERT_TRUE(plat::LoadImageFile(f, &img, &error)) << error;
        // The key is opaque black. The corners must then be 0 as a whole, colour as well as alpha.
        plat::ApplyColorKey(&img, 0xFF000000u);
        const int w = img.width, h = img.height;
        // Indices of the corners in a row-by-row image: for 4 by 4 pixels they are 0, 3, 12 and
        // 15.
        for (int c : {0, w - 1, (h - 1) * w, h * w - 1}) EXPECT_EQ(img.argb[size_t(c)], 0u) << "corner not keyed";
        size_t visible = 0;
        for (uint32_t p : img.argb) visible += (p >> 24) != 0;
        // At least a twentieth must stay visible: more than 204 of the 4096 pixels of a 64 by 64
        // image.
        EXPECT_GT(visible, img.argb.size() / 20) << "hardly anything left after the key";
    }
}

TEST(Assets, ClientConfigurationIsForALocalGame) {
    const auto b = ReadBytes(kGame + "/Voltrix.cfg");
    const std::string s(b.begin(), b.end());
    // Nine characters of address and two for the line end. A missing or short file gives a shorter
    // string here and fails without an exception.
    EXPECT_EQ(s.substr(0, 11), "127.0.0.1\r\n");
    // 11 characters for the first line and 2 for the last line end. Without this check, size() -
    // 13 below could wrap around.
    ASSERT_GE(s.size(), 13u);
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    // What lies between the first line and the last line end: a file of 18 characters has a name
    // of 5.
    const std::string nick = s.substr(11, s.size() - 13);
    EXPECT_FALSE(nick.empty());
    EXPECT_LE(nick.size(), 31u);
}

TEST(Assets, TwoRunsWriteTheSameBytes) {
    testsupport::TempDir dir;
    // The single quotes keep a path with blanks in one piece for the shell.
    const std::string cmd = std::string("'") + ASSETGEN_EXE + "' '" + dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), dir.path()).string();
        // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print the bytes of both
        // files on a failure. A file missing from the game folder reads as empty and so differs
        // from one with contents.
        EXPECT_TRUE(ReadBytes(e.path().string()) == ReadBytes(kGame + "/" + rel)) << rel << " differs between runs";
        ++files;
    }
    // Makes a generator that ends well but writes little or nothing fail.
    EXPECT_GT(files, 70u);
}

}  // namespace

// A pilot knows where he is: every quarter of the hub, arm and corner hall has light strips of its own
// colour, and the far walls seen from opposite spawn points are not the same region's.
TEST(Assets, ArmsAndCornerHallsHaveColoursOfTheirOwn) {
    const auto& g = Get();
    std::vector<std::pair<std::string, std::array<double, 3>>> lights;  // region, mean running-light colour
    for (const auto& f : g.level.files) {
        // rfind with position 0 looks at the start of the name only, so this skips names without
        // that prefix.
        if (f.rfind("StationGlow", 0) != 0) continue;
        // Cuts off the 11 letters of the prefix and the 2 of the ending, which leaves the region's
        // name; the texture with the same name is loaded next.
        const std::string region = f.substr(11, f.size() - 11 - 2);
        plat::Image img;
        std::string error;
        ASSERT_TRUE(plat::LoadImageFile(kLevelDir + "Glow" + region + ".bmp", &img, &error)) << error;
        std::array<double, 3> sum{};
        // Averages the left half of the picture, which holds the running lights. The divisor below
        // counts the same pixels, so each channel ends between 0 and 1.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width / 2; ++x) {
                const uint32_t p = img.argb[size_t(y) * img.width + x];
                // The shift is 16 for red, 8 for green and 0 for blue.
                for (int c = 0; c < 3; ++c) sum[c] += double((p >> (16 - 8 * c)) & 0xFF) / 255.0;
            }
        for (double& s : sum) s /= double(img.height) * (img.width / 2);
        lights.push_back({region, sum});
    }
    ASSERT_EQ(lights.size(), 12u) << "the hub's four quarters, four arms and four corner halls";
    for (size_t a = 0; a < lights.size(); ++a)
        for (size_t b = a + 1; b < lights.size(); ++b) {
            const auto &p = lights[a].second, &q = lights[b].second;
            // The distance between two mean colours, with 1 as the full range of a channel.
            EXPECT_GT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 0.05)
                << lights[a].first << " and " << lights[b].first << " look alike";
        }

    // The region of the first wall straight ahead of each spawn point.
    std::vector<double> v;
    for (const auto& l : Lines(kLevelDir + "Respawns.txt")) v.push_back(std::stod(l));
    ASSERT_EQ(v.size(), 8u * 6);
    std::string seen[8];
    for (int s = 0; s < 8; ++s) {
        const Vec3 p{float(v[s * 6]), float(v[s * 6 + 1]), float(v[s * 6 + 2])};
        const double yaw = v[s * 6 + 3] * 0.017453292;
        // The pitch is left out, so the ray stays level and meets a wall rather than the floor or
        // ceiling.
        const Vec3 fwd{float(std::sin(yaw)), 0, float(std::cos(yaw))};
        double nearest = INFINITY;
        for (size_t m = 0; m < g.level.meshes.size(); ++m) {
            const std::string& f = g.level.files[m];
            if (f.rfind("StationWalls", 0) != 0) continue;
            const auto& mesh = g.level.meshes[m];
            for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
                const double d = RayTri(p, fwd, mesh.positions[mesh.indices[3 * t]],
                                        mesh.positions[mesh.indices[3 * t + 1]], mesh.positions[mesh.indices[3 * t + 2]]);
                // Remembers the wall model along with its distance, so that in the end seen[s]
                // names the nearest one.
                if (d < nearest) nearest = d, seen[s] = f;
            }
        }
        EXPECT_FALSE(seen[s].empty()) << "spawn " << s;
    }
    // Spawns are compared in pairs, 0 with 1, 2 with 3 and so on: each pair is two opposite
    // points.
    for (int s = 0; s < 8; s += 2) EXPECT_NE(seen[s], seen[s + 1]) << "spawns " << s << " and " << s + 1;
}

// Each corner hall has a landmark of its own: mirrored into one corner, their girders differ.
TEST(Assets, CornerHallsAreToldApartByTheirLandmarks) {
    const auto& g = Get();
    std::vector<std::vector<std::array<int, 3>>> halls;
    for (int sx : {-1, 1})
        for (int sz : {-1, 1}) {
            std::vector<std::array<int, 3>> corners;  // triangle corners in the hall, mirrored to +x +z
            for (size_t m = 0; m < g.level.meshes.size(); ++m) {
                if (g.level.files[m] != "StationFrame.x") continue;
                for (const auto& p : g.level.meshes[m].positions) {
                    // Measures from the hall's centre and flips the axes of the halls on the
                    // negative side. With sx = -1, x = -2500 gives 100 * -1 = -100, the same as x
                    // = 2500 gives with sx = 1, so halls built alike would give equal lists.
                    const double dx = (p.x - 2600.0 * sx) * sx, dz = (p.z - 2600.0 * sz) * sz;
                    // Keeps the corners within 400 of the hall's centre along x and z; the height
                    // is not limited.
                    if (std::fabs(dx) <= 400 && std::fabs(dz) <= 400)
                        corners.push_back({int(std::lround(dx)), int(std::lround(p.y)), int(std::lround(dz))});
                }
            }
            // Sorting and dropping repeats makes the lists independent of the order and number of
            // the vertices. Rounding to whole units has already removed small float differences.
            std::sort(corners.begin(), corners.end());
            corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
            halls.push_back(std::move(corners));
        }
    // Two halls without girders would give equal empty lists and fail as well.
    for (size_t a = 0; a < halls.size(); ++a)
        for (size_t b = a + 1; b < halls.size(); ++b) EXPECT_NE(halls[a], halls[b]) << "halls " << a << " and " << b;
}

// From every spawn point a pilot sees at once where he is: the middle of each spawn's view, as the
// software preview renders it, has colours of its own. The views are kept in test-output.
TEST(Assets, EverySpawnViewDiffersFromEveryOther) {
#ifndef ASSET_PREVIEW_EXE
    GTEST_SKIP() << "the software preview is built with the benches";
#else
    const std::string out = std::string(VOLTRIX_BINARY_DIR) + "/test-output/spawn_views";
    // Clears the pictures of an earlier run, so that a view the preview did not write cannot be
    // read from an old file.
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = std::string("'") + ASSET_PREVIEW_EXE + "' '" + kGame + "' '" + out + "' spawns";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The colour of the middle half of each view, brightness left out: the light falls on walls
    // facing one way more than on the others, which tells no place from another.
    std::array<std::array<double, 3>, 8> colour{};
    for (int s = 0; s < 8; ++s) {
        plat::Image img;
        std::string error;
        ASSERT_TRUE(plat::LoadImageFile(out + "/spawn" + std::to_string(s) + ".png", &img, &error)) << error;
        // From a quarter to three quarters of each side: rows 100 to 299 of an image 400 pixels
        // high.
        for (int y = img.height / 4; y < img.height * 3 / 4; ++y)
            for (int x = img.width / 4; x < img.width * 3 / 4; ++x) {
                const uint32_t p = img.argb[size_t(y) * img.width + x];
                for (int c = 0; c < 3; ++c) colour[s][c] += double((p >> (16 - 8 * c)) & 0xFF);
            }
        const double sum = colour[s][0] + colour[s][1] + colour[s][2];
        // A black view has no colour to compare, and the division below would be by 0.
        ASSERT_GT(sum, 0) << "spawn " << s << " sees nothing";
        // Leaves each channel's share of the total, so brightness drops out: (100, 50, 50) and
        // (200, 100, 100) both become (0.5, 0.25, 0.25).
        for (double& c : colour[s]) c /= sum;
    }
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b) {
            const auto &p = colour[a], &q = colour[b];
            // Measured between colour shares that add up to 1, so the limit is not on the same
            // scale as the one for the light strips.
            EXPECT_GT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 0.025)
                << "spawns " << a << " and " << b << " look alike";
        }
#endif
}
