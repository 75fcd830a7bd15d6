// Renders the generated content in software, lit and fogged the way the game sets up its device, into PNG files:
// views of the level from its spawn points, the ship from several sides, the cockpit nose, the idle-scene model,
// the bullet and the effect textures. Back faces are culled, so a wrongly wound wall shows as a hole.
//   asset_preview <game folder> <output folder> [spawns]   (spawns: the spawn views alone)
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/Image.h"
#include "platform/xfile/XMesh.h"

namespace {

using plat::xfile::TriangleMesh;
using plat::xfile::Vec3;

struct V {
    double x, y, z;
};
V operator-(V a, V b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V operator+(V a, V b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V operator*(V a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(V a, V b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V Cross(V a, V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Gives a zero-length vector back unchanged instead of dividing by zero. Meshes without normals
// rely on this: their normal is {0, 0, 0}, stays so, and the directional light then adds nothing.
V Norm(V a) {
    const double l = std::sqrt(Dot(a, a));
    return l > 0 ? a * (1 / l) : a;
}
V FromX(const Vec3& v) {
    return {v.x, v.y, v.z};
}

// The textures run parallel to mesh.materials, so one attribute number picks both. A vertex is
// scaled first and then moved by offset. An additive model is drawn from both sides and does not
// write depth, so it belongs after the opaque ones.
struct Model {
    TriangleMesh mesh;
    std::vector<plat::Image> textures;  // per material
    bool additive = false;
    double scale = 1;
    V offset{0, 0, 0};
};

// right, up and fwd must be unit vectors at right angles, since DrawModel turns a point into
// camera space with three plain dot products. What lies nearer than nearZ along fwd is cut away.
struct Camera {
    V eye, fwd, right, up;
    double fov;  // vertical, radians
    double nearZ = 1;
};

// Yaw turns from +z towards +x, and a positive pitch looks down: yaw 45 with pitch 15 gives a fwd
// of about (0.68, -0.26, 0.68). At yaw 0 and pitch 0, right is +x and up is +y, a left-handed set.
Camera LookDir(V eye, double yawDeg, double pitchDeg, double fovDeg) {
    const double y = yawDeg * M_PI / 180, p = pitchDeg * M_PI / 180;
    Camera c;
    c.eye = eye;
    c.fwd = {std::sin(y) * std::cos(p), -std::sin(p), std::cos(y) * std::cos(p)};
    c.right = Norm(Cross({0, 1, 0}, c.fwd));
    c.up = Cross(c.fwd, c.right);
    c.fov = fovDeg * M_PI / 180;
    return c;
}

// The eye must not sit exactly above or below the target: fwd would be parallel to the world's up
// axis, right and up would both become zero, and every vertex would land on the centre of the
// picture.
Camera LookAt(V eye, V at, double fovDeg) {
    Camera c;
    c.eye = eye;
    c.fwd = Norm(at - eye);
    c.right = Norm(Cross({0, 1, 0}, c.fwd));
    c.up = Cross(c.fwd, c.right);
    c.fov = fovDeg * M_PI / 180;
    return c;
}

// Rows run from the top, and a pixel's index is y * w + x. depth holds 1 / z, so larger is nearer
// and the starting 0 means infinitely far. w and h must stay declared before the vectors, whose
// sizes are computed from them during construction.
struct Frame {
    int w, h;
    std::vector<double> r, g, b, depth;
    Frame(int width, int height, double bg)
        : w(width), h(height), r(w * h, bg), g(w * h, bg), b(w * h, bg), depth(w * h, 0) {}
};

// Colours fade to white between the two distances, half way at 4000. Light{false} switches the fog
// off and keeps the distances.
struct Light {
    bool fog = true;
    double fogStart = 3800, fogEnd = 4200;
};

struct ClipV {
    V cam;  // camera space
    V world;
    double u, v;
    V normal;
};

// Picks the nearest texel and repeats the image outside 0..1. With a width of 4, u = 1.25 gives
// column 5 % 4 = 1, and u = -0.25 gives -1, corrected to 3. An image without pixels reads as
// white, which leaves the lit colour as it is; that test has to come before the modulo by the
// width.
uint32_t Sample(const plat::Image& img, double u, double v) {
    if (img.argb.empty()) return 0xFFFFFFFF;
    int x = int(std::floor(u * img.width)) % img.width, y = int(std::floor(v * img.height)) % img.height;
    if (x < 0) x += img.width;
    if (y < 0) y += img.height;
    return img.argb[size_t(y) * img.width + x];
}

// Draws into whatever the frame already holds, so several models share one depth buffer. Each
// triangle is placed in the world, culled, clipped, projected and then tested pixel by pixel over
// its bounding box.
void DrawModel(Frame& f, const Camera& cam, const Model& m, const Light& light) {
    const V toLight = Norm(V{1, 1, -2});  // the game's light travels along (-1, -1, 2)
    // Pixels per unit of x / z and y / z. At a height of 360, 90 degrees gives 180 / tan(45) = 180
    // and 60 degrees gives about 312. Both axes use it, so a wider frame shows more and stretches
    // nothing.
    const double focal = (f.h / 2.0) / std::tan(cam.fov / 2);
    const auto& mesh = m.mesh;
    for (size_t t = 0; t < mesh.TriangleCount(); ++t) {
        ClipV in[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = mesh.indices[t * 3 + k];
            const V w = FromX(mesh.positions[i]) * m.scale + m.offset;
            const V d = w - cam.eye;
            in[k].world = w;
            in[k].cam = {Dot(d, cam.right), Dot(d, cam.up), Dot(d, cam.fwd)};
            in[k].u = mesh.hasTexcoords ? mesh.texcoords[i].u : 0;
            in[k].v = mesh.hasTexcoords ? mesh.texcoords[i].v : 0;
            in[k].normal = mesh.hasNormals ? FromX(mesh.normals[i]) : V{0, 0, 0};
        }
        // Front faces: (B - A) x (C - A) points toward the viewer.
        const V fn = Cross(in[1].world - in[0].world, in[2].world - in[0].world);
        // Measured from the surface to the eye, not along the view direction, so it holds under
        // perspective. A triangle seen edge-on or without area gives 0 and is dropped too.
        if (!m.additive && Dot(fn, cam.eye - in[0].world) <= 0) continue;
        // Clip against the near plane.
        std::vector<ClipV> poly;
        // Walks the three edges, keeping the corners in front and adding a point where an edge
        // crosses the plane. One corner in front leaves a triangle, two leave four points, none
        // leaves nothing. Without this the division by z below would meet zero or negative depths.
        for (int k = 0; k < 3; ++k) {
            const ClipV &a = in[k], &b = in[(k + 1) % 3];
            const bool ia = a.cam.z >= cam.nearZ, ib = b.cam.z >= cam.nearZ;
            if (ia) poly.push_back(a);
            if (ia != ib) {
                // The share of the way from a to b: with nearZ 1, a at z = -1 and b at z = 3 it is
                // 2 / 4 = 0.5. The ends lie on different sides, so the divisor cannot be zero.
                const double s = (cam.nearZ - a.cam.z) / (b.cam.z - a.cam.z);
                ClipV c;
                c.cam = a.cam + (b.cam - a.cam) * s;
                c.world = a.world + (b.world - a.world) * s;
                c.u = a.u + (b.u - a.u) * s;
                c.v = a.v + (b.v - a.v) * s;
                c.normal = a.normal + (b.normal - a.normal) * s;
                poly.push_back(c);
            }
        }
        if (poly.size() < 3) continue;
        const uint32_t matIndex = mesh.attributes[t];
        // An attribute beyond the material list is allowed: the triangle is then drawn with white
        // diffuse, and without a texture it samples as white.
        const plat::xfile::Material* mat = matIndex < mesh.materials.size() ? &mesh.materials[matIndex] : nullptr;
        const plat::Image* tex = matIndex < m.textures.size() ? &m.textures[matIndex] : nullptr;
        for (size_t k = 1; k + 1 < poly.size(); ++k) {
            const ClipV* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
            double sx[3], sy[3], iw[3];
            for (int j = 0; j < 3; ++j) {
                // 1 / z varies linearly across the screen while z does not, so this is what gets
                // interpolated and stored as depth.
                iw[j] = 1 / tri[j]->cam.z;
                sx[j] = f.w / 2.0 + tri[j]->cam.x * focal * iw[j];
                sy[j] = f.h / 2.0 - tri[j]->cam.y * focal * iw[j];
            }
            // Twice the signed area on screen. Either winding works, because the weights below are
            // divided by the same signed value. Slivers are skipped before that division.
            const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
            if (std::fabs(area) < 1e-12) continue;
            const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
            const int x1 = std::min(f.w - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
            const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
            const int y1 = std::min(f.h - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const double px = x + 0.5, py = y + 0.5;
                    double b0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                    double b1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                    double b2 = 1 - b0 - b1;
                    if (b0 < 0 || b1 < 0 || b2 < 0) continue;
                    const double w = b0 * iw[0] + b1 * iw[1] + b2 * iw[2];
                    const size_t idx = size_t(y) * f.w + x;
                    // On equal depth the surface drawn first stays.
                    if (!m.additive && w <= f.depth[idx]) continue;
                    // Lets a glow lie on its wall despite rounding, by accepting points up to
                    // about 0.1 % behind: against a wall at z = 1000 it passes up to about 1001.
                    if (m.additive && w <= f.depth[idx] * 0.999) continue;
                    // Perspective-correct interpolation: each value is weighted by its corner's 1
                    // / z and the sum divided by the pixel's own. Plain screen weights would bend
                    // textures on surfaces that run into the distance.
                    auto persp = [&](double a, double b, double c) {
                        return (b0 * a * iw[0] + b1 * b * iw[1] + b2 * c * iw[2]) / w;
                    };
                    const double u = persp(tri[0]->u, tri[1]->u, tri[2]->u), v = persp(tri[0]->v, tri[1]->v, tri[2]->v);
                    V n = {persp(tri[0]->normal.x, tri[1]->normal.x, tri[2]->normal.x),
                           persp(tri[0]->normal.y, tri[1]->normal.y, tri[2]->normal.y),
                           persp(tri[0]->normal.z, tri[1]->normal.z, tri[2]->normal.z)};
                    n = Norm(n);
                    const double dist = 1 / w;  // camera-space depth is close enough for the fog
                    double diff[3] = {1, 1, 1}, emis[3] = {0, 0, 0}, spec = 0;
                    if (mat) {
                        for (int c = 0; c < 3; ++c) diff[c] = mat->diffuse[c], emis[c] = mat->emissive[c];
                        spec = 0;
                    }
                    const double nl = std::max(0.0, Dot(n, toLight));
                    const uint32_t tc = tex ? Sample(*tex, u, v) : 0xFFFFFFFF;
                    const double texc[3] = {((tc >> 16) & 255) / 255.0, ((tc >> 8) & 255) / 255.0, (tc & 255) / 255.0};
                    double col[3];
                    for (int c = 0; c < 3; ++c) {
                        // The plain diff term acts as full white ambient light. With diff 0.6 and
                        // nl 0.5 the sum is 0.6 + 0.3 = 0.9; it is capped at 1 before the texture
                        // is applied, so strong light cannot push a texel above its own colour.
                        const double lit = std::min(1.0, emis[c] + diff[c] + diff[c] * nl + spec);
                        col[c] = lit * texc[c];
                    }
                    if (light.fog) {
                        const double fogK =
                            std::clamp((light.fogEnd - dist) / (light.fogEnd - light.fogStart), 0.0, 1.0);
                        for (double& c : col) c = c * fogK + (1 - fogK);
                    }
                    if (m.additive) {
                        // The source is multiplied by itself before it is added, so 0.5 adds only
                        // 0.25 and dark parts of a glow nearly vanish. Depth stays unwritten, so
                        // overlapping glows add up.
                        f.r[idx] = std::min(1.0, f.r[idx] + col[0] * col[0]);
                        f.g[idx] = std::min(1.0, f.g[idx] + col[1] * col[1]);
                        f.b[idx] = std::min(1.0, f.b[idx] + col[2] * col[2]);
                    } else {
                        f.r[idx] = col[0], f.g[idx] = col[1], f.b[idx] = col[2];
                        f.depth[idx] = w;
                    }
                }
        }
    }
}

bool SavePng(const Frame& f, const std::string& path) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, f.w, f.h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const size_t i = size_t(y) * f.w + x;
            auto ch = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            // The pitch counts bytes and may exceed the row's pixels, hence the division by 4 for
            // 32-bit pixels.
            static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x] =
                0xFF000000u | ch(f.r[i]) << 16 | ch(f.g[i]) << 8 | ch(f.b[i]);
        }
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

// Only a mesh that cannot be read is a failure. A texture that cannot be read is reported, and an
// image is still pushed for it, so that the later textures keep their material numbers.
bool LoadModel(const std::string& path, Model* m) {
    std::string error;
    if (!plat::xfile::LoadTriangleMesh(path, &m->mesh, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    // Texture names are taken relative to the model's folder. For a path without a slash, npos + 1
    // wraps to 0 and the folder is empty.
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    for (const auto& mat : m->mesh.materials) {
        plat::Image img;
        if (!mat.textureFile.empty() && !plat::LoadImageFile(dir + mat.textureFile, &img, &error))
            std::fprintf(stderr, "%s\n", error.c_str());
        m->textures.push_back(std::move(img));
    }
    return true;
}

// A sheet of textures side by side, keyed black shown as magenta.
bool TextureSheet(const std::vector<std::string>& files, int cell, const std::string& out) {
    // Rounds the row count up: 38 files give 45 / 8 = 5 rows.
    const int cols = 8, rows = int((files.size() + cols - 1) / cols);
    Frame f(cols * cell, rows * cell, 0.2);
    for (size_t i = 0; i < files.size(); ++i) {
        plat::Image img;
        std::string error;
        // A file that cannot be read leaves its cell in the background grey, and the others keep
        // their places.
        if (!plat::LoadImageFile(files[i], &img, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            continue;
        }
        plat::ApplyColorKey(&img, 0xFF000000u);
        const int ox = int(i % cols) * cell, oy = int(i / cols) * cell;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                // Multiplying before dividing keeps the index inside the image: for a cell of 96
                // and a height of 64, the last row 95 maps to 6080 / 96 = 63.
                const uint32_t c = img.argb[size_t(y * img.height / cell) * img.width + x * img.width / cell];
                const size_t idx = size_t(oy + y) * f.w + ox + x;
                if ((c >> 24) == 0) {
                    f.r[idx] = 0.5, f.g[idx] = 0, f.b[idx] = 0.5;
                } else {
                    f.r[idx] = ((c >> 16) & 255) / 255.0, f.g[idx] = ((c >> 8) & 255) / 255.0,
                    f.b[idx] = (c & 255) / 255.0;
                }
            }
    }
    return SavePng(f, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "spawns")) {
        std::fprintf(stderr, "usage: asset_preview <game folder> <output folder> [spawns]\n");
        return 2;
    }
    const bool spawnsOnly = argc == 4;
    const std::string game = argv[1], out = std::string(argv[2]) + "/";
    const int W = 480, H = 360;
    // The level, from its spawn points, with the game's normal projection (90 degrees).
    std::vector<Model> level;
    {
        std::ifstream scene(game + "/Ruvido3/SceneInfo.txt");
        int ex, ey, ez;
        scene >> ex >> ey >> ez;
        unsigned id;
        int flag;
        std::string word;
        // Each record is a number, a flag and a file name without spaces. Reading ends at the
        // first record that does not parse.
        while (scene >> id >> flag >> word) {
            Model m;
            if (!LoadModel(game + "/Ruvido3/" + word, &m)) return 1;
            m.additive = word.find("Glow") != std::string::npos;
            level.push_back(std::move(m));
        }
    }
    std::ifstream spawns(game + "/Ruvido3/Respawns.txt");
    std::vector<double> vals;
    for (double v; spawns >> v;) vals.push_back(v);
    // Two passes over the level: the glow needs the finished depth of all opaque parts, whatever
    // their order in the scene list.
    auto drawLevel = [&](const Camera& cam, const std::string& name) {
        Frame f(W, H, 1.0);
        for (const auto& m : level)
            if (!m.additive) DrawModel(f, cam, m, Light{});
        for (const auto& m : level)
            if (m.additive) DrawModel(f, cam, m, Light{});
        SavePng(f, out + name);
    };
    // Six numbers make one spawn, of which the first five are used: position, yaw and pitch. An
    // incomplete group at the end is dropped, so 13 numbers give spawn0 and spawn1.
    for (size_t s = 0; s + 6 <= vals.size(); s += 6) {
        drawLevel(LookDir({vals[s], vals[s + 1], vals[s + 2]}, vals[s + 3], vals[s + 4], 90),
                  "spawn" + std::to_string(s / 6) + ".png");
    }
    if (spawnsOnly) return 0;
    drawLevel(LookDir({0, 0, 0}, 0, 0, 60), "origin.png");
    drawLevel(LookDir({-700, 300, -700}, 45, 15, 90), "hub.png");
    drawLevel(LookDir({2600, 0, 1200}, 0, 0, 90), "ring.png");
    drawLevel(LookDir({2300, 0, 2300}, 45, 0, 90), "corner.png");

    // The ship from several sides, with a remote ship placed in the hub.
    Model ship, nose, knot, bullet;
    if (!LoadModel(game + "/Gfx/SpaceCrafts/Harvane/Harvane.x", &ship)) return 1;
    if (!LoadModel(game + "/Gfx/SpaceCrafts/Harvane/HarvaneNose.x", &nose)) return 1;
    if (!LoadModel(game + "/Gfx/CommonObjects/Torusknot.x", &knot)) return 1;
    if (!LoadModel(game + "/Gfx/Bullets/Badassbullet/Badassbullet.x", &bullet)) return 1;
    const struct {
        V eye;
        const char* name;
    } views[] = {{{40, 25, 45}, "ship_front.png"},
                 {{-45, 20, -40}, "ship_back.png"},
                 {{60, 0, 0}, "ship_side.png"},
                 {{0, 70, -5}, "ship_top.png"},
                 {{10, -50, 20}, "ship_below.png"}};
    for (const auto& v : views) {
        Frame f(W, H, 0.75);
        // At these distances the fog factor is clamped to 1, so the default light adds no haze
        // here.
        DrawModel(f, LookAt(v.eye, {0, 0, 0}, 50), ship, Light{});
        SavePng(f, out + v.name);
    }
    {
        // The cockpit: the eye at the ship's origin, the station around it, the nose under the 60 degree projection.
        Frame f(W, H, 1.0);
        const Camera cam = LookDir({0, 0, -500}, 0, 0, 60);
        for (const auto& m : level)
            if (!m.additive) DrawModel(f, cam, m, Light{});
        for (const auto& m : level)
            if (m.additive) DrawModel(f, cam, m, Light{});
        Model n = nose;
        n.offset = {0, 0, -500};
        // With the depth emptied the nose covers the station wherever it appears, however near a
        // wall is, while its own parts still hide each other.
        std::fill(f.depth.begin(), f.depth.end(), 0.0);
        DrawModel(f, cam, n, Light{});
        SavePng(f, out + "cockpit.png");
    }
    {
        Frame f(W, H, 0.6);
        DrawModel(f, LookDir({0, 0, 0}, 0, 0, 60), nose, Light{});
        SavePng(f, out + "nose.png");
    }
    {
        Frame f(W, H, 0.0);
        Model k = knot;
        // Set on a copy; it also turns off back-face culling, so the far side of the model shows
        // through.
        k.additive = true;
        DrawModel(f, LookDir({0, 0, -40}, 0, 0, 60), k, Light{false});
        SavePng(f, out + "torusknot.png");
    }
    {
        Frame f(W, H, 0.1);
        Model b = bullet;
        b.additive = true;
        DrawModel(f, LookAt({12, 6, -14}, {0, 0, 0}, 50), b, Light{false});
        SavePng(f, out + "bullet.png");
    }
    // Effect textures.
    std::vector<std::string> fx;
    char name[64];
    for (int i = 0; i < 21; ++i) {
        // The format changes at 10 to keep four digits: Exp0009, then Exp0010.
        std::snprintf(name, sizeof name, i < 10 ? "/Gfx/Explosion/Exp000%d.bmp" : "/Gfx/Explosion/Exp00%d.bmp", i);
        fx.push_back(game + name);
    }
    fx.push_back(game + "/Gfx/Explosion/Fragment.bmp");
    for (int i = 0; i < 15; ++i) {
        std::snprintf(name, sizeof name, i < 10 ? "/Gfx/BurnMarks/BurnM00%d.tga" : "/Gfx/BurnMarks/BurnM0%d.tga", i);
        fx.push_back(game + name);
    }
    fx.push_back(game + "/Gfx/BurnMarks/BadShockWave.tga");
    TextureSheet(fx, 96, out + "effects.png");
    std::vector<std::string> surf;
    for (const char* t : {"Floor.bmp", "WallsHubNorth.bmp", "Ceiling.bmp", "Girder.bmp", "GlowHubNorth.bmp"})
        surf.push_back(game + "/Ruvido3/" + t);
    for (const auto& m : {ship, nose, knot, bullet}) (void)m;
    TextureSheet(surf, 192, out + "surfaces.png");
    return 0;
}
