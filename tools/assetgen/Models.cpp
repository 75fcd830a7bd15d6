// The fighter "Harvane" with its cockpit nose, the bullet and the idle scene's torus knot.
#include <cmath>
#include <functional>

#include "tools/assetgen/Content.h"
#include "tools/assetgen/Generator.h"

namespace assetgen {
namespace {

constexpr float kPi = 3.14159265f;

// Faceted parts: every triangle gets its own vertices with the face normal, wound outward from a point inside.
struct Builder {
    XMeshData mesh;
    // Must be set before the first Tri, since calling an empty std::function throws. It receives
    // the face normal so that a mapping can choose its projection by the direction of the face.
    std::function<V2(const V3&, const V3&)> uv;

    // Callers may pass the corners in either order: inside decides which way the face looks. It
    // has to lie off the triangle's plane, because on the plane the test gives 0 and the order is
    // kept as passed.
    void Tri(V3 a, V3 b, V3 c, const V3& inside, uint32_t mat) {
        V3 n = Cross(Sub(b, a), Sub(c, a));
        const V3 mid = Scale(Add(Add(a, b), c), 1.f / 3);
        // The normal points towards the inside, so b and c change places and the normal is turned
        // with them. Doing one without the other would make winding and lighting disagree.
        if (Dot(n, Sub(mid, inside)) < 0) {
            std::swap(b, c);
            n = Scale(n, -1);
        }
        n = Normalize(n);
        // Returns before any vertex is added, so a skipped triangle leaves no unused vertices in
        // the mesh.
        if (Dot(n, n) == 0) return;  // degenerate
        // The three vertices share one normal and are not reused by neighbouring faces, which
        // keeps the edges hard.
        const uint32_t i = mesh.AddVertex(a, n, uv(a, n)), j = mesh.AddVertex(b, n, uv(b, n)),
                       k = mesh.AddVertex(c, n, uv(c, n));
        mesh.AddTri(i, j, k, mat);
    }
    // The corners must go around the quad, because it is split along the diagonal from a to c.
    // Each half computes its own normal, so a quad that is not flat shows a slight crease.
    void QuadFace(const V3& a, const V3& b, const V3& c, const V3& d, const V3& inside, uint32_t mat) {
        Tri(a, b, c, inside, mat);
        Tri(a, c, d, inside, mat);
    }
    // A closed convex body from its corners (an 8-corner slab: 0-3 top, 4-7 bottom, in the same order).
    void Slab(const V3 p[8], uint32_t mat) {
        // The mean of the corners lies within a convex body, which makes it a valid inside point
        // for all six faces.
        V3 c = {0, 0, 0};
        for (int i = 0; i < 8; ++i) c = Add(c, p[i]);
        c = Scale(c, 1.f / 8);
        QuadFace(p[0], p[1], p[2], p[3], c, mat);
        QuadFace(p[4], p[5], p[6], p[7], c, mat);
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            // Joins a top edge to the bottom edge below it. For i = 3, j wraps to 0 and the
            // corners are 3, 0, 4 and 7.
            QuadFace(p[i], p[j], p[4 + j], p[4 + i], c, mat);
        }
    }
    // A body lofted through rings of equal size along z; each ring's centre is its own inside point.
    void Loft(const std::vector<std::vector<V3>>& rings, const std::vector<uint32_t>& mats, bool capFront, bool capBack,
              uint32_t capMat) {
        auto centre = [](const std::vector<V3>& r) {
            V3 c = {0, 0, 0};
            for (const auto& p : r) c = Add(c, p);
            return Scale(c, 1.f / float(r.size()));
        };
        // mats needs one entry per gap between rings, so four rings take three materials. Writing
        // s + 1 < size, not s < size - 1, avoids an unsigned wrap for an empty list.
        for (size_t s = 0; s + 1 < rings.size(); ++s) {
            const auto &r0 = rings[s], &r1 = rings[s + 1];
            // The point midway between the two ring centres serves as the inside point for this
            // whole band.
            const V3 inside = Scale(Add(centre(r0), centre(r1)), 0.5f);
            for (size_t k = 0; k < r0.size(); ++k) {
                // The last corner joins back to the first. The same indexes are used on both
                // rings, so r1 must have at least as many corners as r0.
                const size_t k1 = (k + 1) % r0.size();
                QuadFace(r0[k], r0[k1], r1[k1], r1[k], inside, mats[s]);
            }
        }
        auto cap = [&](const std::vector<V3>& r, const V3& towardBody) {
            const V3 c = centre(r);
            // A fan around the ring's centre. That centre lies in the plane of the cap, so the
            // inside point is moved one unit towards the body to give Tri a clear side.
            for (size_t k = 0; k < r.size(); ++k) Tri(c, r[k], r[(k + 1) % r.size()], Add(c, towardBody), capMat);
        };
        // The offsets assume rings listed by rising z: the body lies towards +z from the first
        // ring and towards -z from the last. A list in falling order would turn the caps inward.
        if (capBack) cap(rings.front(), {0, 0, 1});
        if (capFront) cap(rings.back(), {0, 0, -1});
    }
};

// An octagon-like ring of half-width w and half-height h around (0, cy) at z, flattened at the sides.
std::vector<V3> Ring(float cx, float cy, float z, float w, float h, int sides = 8) {
    std::vector<V3> r;
    for (int k = 0; k < sides; ++k) {
        // The half step puts flat edges, not corners, at the top, bottom and sides. With 8 sides
        // the outline therefore reaches about 0.92 of w and h.
        const float a = 2 * kPi * (float(k) + 0.5f) / float(sides);
        r.push_back({cx + w * std::cos(a), cy + h * std::sin(a), z});
    }
    return r;
}

// Hull paint: light grey plates with panel lines, a red spine stripe and red wing tips, seen from above.
Picture HullTexture() {
    Picture p(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
            float r = 0.86f, g = 0.87f, b = 0.9f;
            const float grime = Fbm2(x / 16.f, y / 16.f, 16, 4, 5);
            const bool line = (x % 32) == 0 || (y % 24) == 0;
            // These marks line up with the ship through TopUv, where 40 units span the picture.
            // The stripe covers x within 1.4 of the middle, the bands lie between 8 and 9.2, and
            // the red tips begin at 13.2 of the wing's 17.
            if (std::fabs(u - 0.5f) < 0.035f) r = 0.82f, g = 0.12f, b = 0.1f;                  // spine stripe
            if (std::fabs(u - 0.5f) > 0.33f) r = 0.8f, g = 0.14f, b = 0.1f;                    // wing tips
            if (std::fabs(u - 0.5f) > 0.2f && std::fabs(u - 0.5f) < 0.23f) r = g = b = 0.25f;  // wing bands
            // Scales the colour instead of replacing it, so the stripe and the wing tips still
            // show through. In TopUv's mapping v = 0.86 is z = -14.4.
            if (v > 0.86f) r *= 0.55f, g *= 0.55f, b *= 0.6f;                                  // scorched tail
            const float k = (line ? 0.62f : 1.0f) * (0.88f + 0.2f * grime);
            p.at(x, y) = Rgb(r * k, g * k, b * k);
        }
    return p;
}

V2 TopUv(const V3& p, const V3& n) {
    // Seen from above, a steep side face would shrink to a thin streak of the texture. Faces whose
    // normal points mostly along x therefore take u from the length and v from the height.
    if (std::fabs(n[0]) > 0.8f) return {0.5f + p[2] / 44.f * 0.3f, 0.5f - p[1] / 20.f};  // sides
    // The projection from above puts the nose tip at z 20 on v = 0, and a wing tip at x 17 on u =
    // 0.925.
    return {0.5f + p[0] / 40.f, 0.5f - p[2] / 40.f};
}

void ShipMaterials(XMeshData& m, const char* texture) {
    XMaterial hull;
    hull.diffuse[0] = 0.64f, hull.diffuse[1] = 0.64f, hull.diffuse[2] = 0.66f;
    hull.power = 20, hull.specular[0] = hull.specular[1] = hull.specular[2] = 0.35f;
    hull.texture = texture;
    XMaterial glass;
    glass.diffuse[0] = 0.08f, glass.diffuse[1] = 0.18f, glass.diffuse[2] = 0.32f;
    glass.power = 40, glass.specular[0] = glass.specular[1] = glass.specular[2] = 0.9f;
    glass.emissive[0] = 0.02f, glass.emissive[1] = 0.06f, glass.emissive[2] = 0.14f;
    XMaterial glow;
    glow.diffuse[0] = 1, glow.diffuse[1] = 0.55f, glow.diffuse[2] = 0.15f;
    glow.emissive[0] = 1, glow.emissive[1] = 0.5f, glow.emissive[2] = 0.12f;
    XMaterial metal;
    metal.diffuse[0] = 0.3f, metal.diffuse[1] = 0.31f, metal.diffuse[2] = 0.34f;
    metal.power = 10, metal.specular[0] = metal.specular[1] = metal.specular[2] = 0.3f;
    metal.texture = texture;
    // The order must match the enum below, since its values are the material indexes stored with
    // the triangles. A new material needs an entry in both, at the same position.
    m.materials = {hull, glass, glow, metal};
}
enum { kHull, kGlass, kEngineGlow, kMetal };

XMeshData Fighter() {
    Builder b;
    b.uv = TopUv;
    // Fuselage: from the tail (z -17) to the nose tip (z 19).
    const struct {
        float z, w, h, cy;
    } st[] = {{-17, 3.2f, 2.2f, 0.2f}, {-10, 4.2f, 3.0f, 0.4f}, {0, 3.8f, 3.1f, 0.5f},
              {8, 2.8f, 2.5f, 0.4f},   {14, 1.6f, 1.6f, 0.2f},  {18, 0.5f, 0.5f, 0}};
    std::vector<std::vector<V3>> rings;
    for (const auto& s : st) rings.push_back(Ring(0, s.cy, s.z, s.w, s.h));
    // Six rings make five bands. The front stays open because the fan below closes it at the tip,
    // while the tail gets a metal cap.
    b.Loft(rings, std::vector<uint32_t>(rings.size() - 1, kHull), false, true, kMetal);
    {  // the nose tip
        const V3 tip = {0, 0, 20};
        const auto& r = rings.back();
        // Works like a cap drawn out to a point. The inside point at z 17 lies behind the last
        // ring at z 18, so the faces look forward and outward.
        for (size_t k = 0; k < r.size(); ++k) b.Tri(r[k], r[(k + 1) % r.size()], tip, {0, 0, 17}, kHull);
    }
    // Canopy bubble on top.
    std::vector<std::vector<V3>> canopy = {Ring(0, 2.6f, 1, 0.8f, 0.5f), Ring(0, 3.4f, 4, 1.5f, 1.0f),
                                           Ring(0, 3.2f, 8, 1.3f, 0.9f), Ring(0, 2.2f, 11, 0.6f, 0.4f)};
    // The first canopy ring peaks near y 3.1, just below the fuselage's top there, so the bubble
    // rises out of the hull without an exact join.
    b.Loft(canopy, {kGlass, kGlass, kGlass}, true, true, kGlass);
    // Mirrors the parts to both sides. A negative sx reverses the order in which the corners run,
    // which is harmless because Tri settles the winding from the inside point.
    for (float sx : {-1.f, 1.f}) {
        // Swept wings, thinner at the tips.
        const V3 w[8] = {{sx * 3.5f, 0.7f, 5},  {sx * 3.5f, 0.7f, -12},  {sx * 17, -0.2f, -15}, {sx * 17, -0.2f, -9},
                         {sx * 3.5f, -0.9f, 5}, {sx * 3.5f, -0.9f, -12}, {sx * 17, -0.7f, -15}, {sx * 17, -0.7f, -9}};
        b.Slab(w, kHull);
        // Tail fins, leaning outward.
        const V3 f[8] = {{sx * 2.0f, 2.0f, -9}, {sx * 2.0f, 2.0f, -17}, {sx * 5.0f, 9.0f, -18}, {sx * 5.0f, 9.0f, -14},
                         {sx * 2.7f, 1.8f, -9}, {sx * 2.7f, 1.8f, -17}, {sx * 5.6f, 8.9f, -18}, {sx * 5.6f, 8.9f, -14}};
        b.Slab(f, kHull);
        // Engine pods with glowing exhausts.
        std::vector<std::vector<V3>> pod = {
            Ring(sx * 2.8f, -0.6f, -19, 1.5f, 1.5f), Ring(sx * 2.8f, -0.6f, -17, 1.8f, 1.8f),
            Ring(sx * 2.8f, -0.6f, -9, 1.8f, 1.8f), Ring(sx * 2.8f, -0.6f, -6, 1.0f, 1.0f)};
        // Loft has one material for both caps, so the front end of the pod takes the glow as well
        // as the exhaust.
        b.Loft(pod, {kMetal, kMetal, kMetal}, true, true, kEngineGlow);
        // Wing guns.
        const float gx = sx * 9.5f;
        // The top at y -0.8 meets the underside of the wing, which is at about -0.81 for x = 9.5.
        // The barrel reaches forward to z 9, well ahead of the wing there.
        const V3 g[8] = {{gx - 0.4f, -0.8f, 9}, {gx + 0.4f, -0.8f, 9}, {gx + 0.4f, -0.8f, -7}, {gx - 0.4f, -0.8f, -7},
                         {gx - 0.4f, -1.6f, 9}, {gx + 0.4f, -1.6f, 9}, {gx + 0.4f, -1.6f, -7}, {gx - 0.4f, -1.6f, -7}};
        b.Slab(g, kMetal);
    }
    ShipMaterials(b.mesh, "Harvane.bmp");
    return b.mesh;
}

// What the pilot sees of the own ship: the top of the nose below the eye, and the two wing guns.
XMeshData Nose() {
    Builder b;
    // The nose uses a closer projection of the same hull picture. v runs from about 0.82 at z 1 to
    // 0.23 at z 8, which stays clear of the scorched rows that begin at 0.86.
    b.uv = [](const V3& p, const V3&) { return V2{0.5f + p[0] / 12.f, 0.9f - p[2] / 12.f}; };
    std::vector<std::vector<V3>> rings = {Ring(0, -3.2f, 1, 2.8f, 1.5f), Ring(0, -3.0f, 3.5f, 2.2f, 1.2f),
                                          Ring(0, -2.8f, 6.2f, 1.2f, 0.7f)};
    // Neither end is capped: the fan below closes the front, and the rear ring at z 1 stays open.
    b.Loft(rings, {kHull, kHull}, false, false, kHull);
    const V3 tip = {0, -2.7f, 8};  // the nose stays close: its depth is on the cockpit projection
    for (size_t k = 0; k < rings.back().size(); ++k)
        b.Tri(rings.back()[k], rings.back()[(k + 1) % rings.back().size()], tip, {0, -2.8f, 6.8f}, kHull);
    for (float sx : {-1.f, 1.f}) {
        const float gx = sx * 3.6f;
        const V3 g[8] = {{gx - 0.2f, -3.0f, 8}, {gx + 0.2f, -3.0f, 8}, {gx + 0.2f, -3.0f, 2}, {gx - 0.2f, -3.0f, 2},
                         {gx - 0.2f, -3.4f, 8}, {gx + 0.2f, -3.4f, 8}, {gx + 0.2f, -3.4f, 2}, {gx - 0.2f, -3.4f, 2}};
        b.Slab(g, kMetal);
    }
    ShipMaterials(b.mesh, "Harvane.bmp");
    return b.mesh;
}

// A flattened crystal along +z: the spin of its two instances shows.
XMeshData Bullet() {
    Builder b;
    // Fits the length into the picture: the front at z 12 gets v = 0.02 and the back at z -10 gets
    // 0.98.
    b.uv = [](const V3& p, const V3&) { return V2{0.5f + p[0] / 5.f, 0.5f - (p[2] - 1) / 23.f}; };
    // A long bolt, so that it reads at 1600 units a second.
    const V3 front = {0, 0, 12}, back = {0, 0, -10};
    const V3 ring[4] = {{2.0f, 0, 2}, {0, 0.7f, 2}, {-2.0f, 0, 2}, {0, -0.7f, 2}};
    for (int k = 0; k < 4; ++k) {
        // Two four-sided pyramids share this ring. Its centre lies inside the joined body, so one
        // inside point serves both halves.
        b.Tri(ring[k], ring[(k + 1) % 4], front, {0, 0, 2}, 0);
        b.Tri(ring[k], ring[(k + 1) % 4], back, {0, 0, 2}, 0);
    }
    XMaterial m;
    m.diffuse[0] = 1, m.diffuse[1] = 0.85f, m.diffuse[2] = 0.5f;
    m.emissive[0] = 1, m.emissive[1] = 0.75f, m.emissive[2] = 0.4f;
    m.texture = "Badassbullet.bmp";
    b.mesh.materials = {m};
    return b.mesh;
}

Picture BulletTexture() {
    Picture p(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float u = (x + 0.5f) / 64 - 0.5f, v = (y + 0.5f) / 64 - 0.5f;
            // The glow narrows faster across the bolt than along it: at the side borders it is
            // down to about 0.01, at the ends to about 0.47.
            const float core = std::exp(-(u * u * 18 + v * v * 3));
            // Blue follows the square of the glow and fades first, so the colour runs from near
            // white in the core through yellow to orange.
            p.at(x, y) = RgbNotBlack(0.6f + 0.4f * core, 0.25f + 0.7f * core, 0.05f + 0.8f * core * core);
        }
    return p;
}

// The (2, 3) torus knot as a smooth tube, in the station's vertex format.
XMeshData TorusKnot() {
    XMeshData m;
    const int segs = 192, sides = 12;
    const float scale = 5, tube = 2.0f;
    // Over one turn of t the curve circles the z axis twice and rises and falls three times, and
    // it ends where it began. Its distance from the axis varies between 5 and 15.
    auto curve = [&](float t) {
        const float r = 2 + std::cos(3 * t);
        return V3{scale * r * std::cos(2 * t), scale * r * std::sin(2 * t), scale * std::sin(3 * t)};
    };
    // Both loops run one step past the last segment and repeat the first positions. The copies
    // carry texture coordinates of 12 and 1, so the last strip does not squeeze the whole picture
    // backwards. The mesh has 193 x 13 = 2509 vertices.
    for (int i = 0; i <= segs; ++i) {
        const float t = 2 * kPi * float(i) / segs;
        const V3 p = curve(t), ahead = curve(t + 0.01f), behind = curve(t - 0.01f);
        const V3 tangent = Normalize(Sub(ahead, behind));
        // The second difference points towards the inside of the bend and fixes the tube's frame
        // at each ring. It depends on the curve alone, so the frame closes without a twist. A
        // straight stretch would leave the cross product below without a direction.
        const V3 bend = Sub(Add(ahead, behind), Scale(p, 2));
        const V3 bin = Normalize(Cross(tangent, bend));
        const V3 nrm = Cross(bin, tangent);
        for (int j = 0; j <= sides; ++j) {
            const float a = 2 * kPi * float(j) / sides;
            const V3 dir = Add(Scale(nrm, std::cos(a)), Scale(bin, std::sin(a)));
            // dir is a unit vector at right angles to the curve, so it serves both as the offset
            // and as the smooth normal.
            m.AddVertex(Add(p, Scale(dir, tube)), dir, {float(i) / segs * 12, float(j) / sides});
        }
    }
    for (int i = 0; i < segs; ++i)
        for (int j = 0; j < sides; ++j) {
            // Rings are 13 vertices apart, so i = 1, j = 0 gives a = 13, b = 14, c = 26 and d =
            // 27.
            const uint32_t a = uint32_t(i * (sides + 1) + j), b = a + 1, c = a + sides + 1, d = c + 1;
            // Outward faces: (B - A) x (C - A) along the outward normal.
            const V3 n = Cross(Sub(m.pos[c], m.pos[a]), Sub(m.pos[b], m.pos[a]));
            if (Dot(n, m.normal[a]) >= 0) {
                m.AddTri(a, c, b, 0);
                m.AddTri(b, c, d, 0);
            } else {
                m.AddTri(a, b, c, 0);
                m.AddTri(b, d, c, 0);
            }
        }
    XMaterial mat;
    mat.diffuse[0] = mat.diffuse[1] = mat.diffuse[2] = 0.8f;
    mat.emissive[0] = mat.emissive[1] = mat.emissive[2] = 0.25f;
    mat.power = 30, mat.specular[0] = mat.specular[1] = mat.specular[2] = 0.5f;
    mat.texture = "Torusknot.bmp";
    m.materials = {mat};
    return m;
}

Picture KnotTexture() {
    Picture p(256, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            const float u = (x + 0.5f) / 256, v = (y + 0.5f) / 64;
            // One whole cosine period across the width gives both ends the same colour, so the
            // repeats along the knot join without a step.
            const float band = 0.5f + 0.5f * std::cos(2 * kPi * u);
            // Two ridges around the tube, brightest at v = 0, 0.5 and 1. The ends agree, which
            // hides the seam where the tube closes.
            const float ridge = 0.6f + 0.4f * std::pow(std::fabs(std::cos(kPi * v * 2)), 3.f);
            const float r = Mix(0.15f, 1.0f, band), g = Mix(0.85f, 0.2f, band), b = Mix(1.0f, 0.85f, band);
            p.at(x, y) = RgbNotBlack(r * ridge, g * ridge, b * ridge);
        }
    return p;
}

bool GenerateModels(const Context& ctx, std::string* error) {
    const std::string ship = PathJoin(ctx.gameDir, "Gfx/SpaceCrafts/Harvane");
    const std::string bullet = PathJoin(ctx.gameDir, "Gfx/Bullets/Badassbullet");
    const std::string common = PathJoin(ctx.gameDir, "Gfx/CommonObjects");
    // The chain stops at the first file that fails and returns false. Files written before that
    // stay on disk, and later meshes and pictures are not built.
    return WriteText(PathJoin(ship, "Harvane.x"), XText(Fighter(), "Harvane"), error) &&
           WriteText(PathJoin(ship, "HarvaneNose.x"), XText(Nose(), "HarvaneNose"), error) &&
           WriteFile(PathJoin(ship, "Harvane.bmp"), EncodeBmp24(HullTexture()), error) &&
           // The bullet is a binary X file, as exporters also write them.
           WriteFile(PathJoin(bullet, "Badassbullet.x"), XBinary(Bullet(), "Badassbullet"), error) &&
           WriteFile(PathJoin(bullet, "Badassbullet.bmp"), EncodeBmp24(BulletTexture()), error) &&
           WriteText(PathJoin(common, "Torusknot.x"), XText(TorusKnot(), "Torusknot"), error) &&
           WriteFile(PathJoin(common, "Torusknot.bmp"), EncodeBmp24(KnotTexture()), error);
}

// Nothing here calls GenerateModels directly. The constructor of this static object receives it
// while the program's statics are initialised.
const Registration kModelsReg("models", 20, GenerateModels);

}  // namespace
}  // namespace assetgen
