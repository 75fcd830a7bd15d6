// The effect textures: 21 explosion frames and the fragment sprite (BMP), 15 burn marks and the shock wave (TGA).
// Their background is exact black, which the game's colour key makes transparent.
#include <cmath>
#include <cstdio>

#include "tools/assetgen/Content.h"
#include "tools/assetgen/Generator.h"

namespace assetgen {
namespace {

constexpr float kPi = 3.14159265f;

// A fireball that flashes, swells, cools through orange and red and ends as thin smoke.
Picture ExplosionFrame(int frame) {
    const int n = 128;
    // Frames 0 to 20 map to 0..1, so a different frame count in GenerateEffects needs a different
    // divisor here.
    const float t = float(frame) / 20.f;
    Picture p(n, n);
    // Grows fast at first and then slows: 0.42 in frame 0, 0.795 in frame 10 and 0.92 in frame 20.
    const float radius = 0.42f + 0.5f * (1 - (1 - t) * (1 - t));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Takes the pixel's centre and maps the picture to -1..1, so the fireball lies evenly
            // around the middle.
            const float px = (x + 0.5f) / n * 2 - 1, py = (y + 0.5f) / n * 2 - 1;
            const float r = std::sqrt(px * px + py * py);
            // Time is the third noise coordinate and the seed is fixed, so the turbulence changes
            // smoothly from frame to frame instead of flickering.
            const float turb = Fbm3(px * 2.6f + 7, py * 2.6f + 3, t * 2.2f, 5, 77);
            // The first term falls from 1.6 at the centre to 0 at the radius. The noise adds up to
            // 0.3 either way in the first frame and up to 1.05 in the last, which tears the ball
            // apart as it ages.
            float density = (radius - r) / radius * 1.6f + (turb - 0.5f) * 1.5f * (0.4f + t);
            density = Clamp01(density);
            if (density <= 0.02f) continue;  // stays exact black
            // Cooling comes from the middle factor. At the centre with full density, frame 0 gives
            // 1.44, clamped to 1, while frame 20 gives only 0.23, so the last frame cannot reach
            // the two hottest bands.
            const float heat = Clamp01(density * (1.25f - t * 1.05f) * (1.15f - 0.6f * r / radius));
            float cr, cg, cb;
            // Neighbouring bands share their colour at the limit, for instance (1, 0.85, 0.35) at
            // 0.75, so no edge shows. Change such a value in both branches.
            if (heat > 0.75f) {
                const float k = (heat - 0.75f) / 0.25f;
                cr = 1, cg = Mix(0.85f, 1.0f, k), cb = Mix(0.35f, 0.9f, k);
            } else if (heat > 0.4f) {
                const float k = (heat - 0.4f) / 0.35f;
                cr = 1, cg = Mix(0.35f, 0.85f, k), cb = Mix(0.05f, 0.35f, k);
            } else if (heat > 0.15f) {
                const float k = (heat - 0.15f) / 0.25f;
                cr = Mix(0.45f, 1.0f, k), cg = Mix(0.12f, 0.35f, k), cb = Mix(0.06f, 0.05f, k);
            } else {
                const float k = heat / 0.15f;  // smoke
                cr = Mix(0.22f, 0.45f, k), cg = Mix(0.2f, 0.12f, k), cb = Mix(0.2f, 0.06f, k);
            }
            const float fade = Smooth(0.0f, 0.25f, density) * (1 - 0.55f * t * t);
            // A faint pixel can round to 0 in all channels, as thin smoke does in the last frames.
            // RgbNotBlack keeps it from being cut out by the colour key.
            p.at(x, y) = RgbNotBlack(cr * fade, cg * fade, cb * fade);
        }
    return p;
}

// A round glow whose blue falls off with the square of the brightness, so the spark turns from a
// pale centre to orange at the rim. Pixels outside the circle keep the picture's black.
Picture Fragment() {
    Picture p(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float dx = (x + 0.5f) / 8 - 1, dy = (y + 0.5f) / 8 - 1, r2 = dx * dx + dy * dy;
            if (r2 >= 1) continue;
            const float k = std::exp(-r2 * 3.5f);
            p.at(x, y) = RgbNotBlack(k, 0.8f * k, 0.45f * k * k);
        }
    return p;
}

// A scorch: subtracted from the wall, so bright means dark. Each seed gives another splash.
Picture BurnMark(int seed) {
    const int n = 64;
    Picture p(n, n);
    // All random values come from this one generator in a fixed order, so an extra draw before or
    // between the others changes every burn mark.
    Rng rng(uint64_t(seed) + 1000);
    const float base = rng.Range(0.5f, 0.75f);
    // Gives 3 to 7 rays, which must stay within the 8 array places below.
    const int rays = 3 + int(rng.Next() % 5);
    float rayAngle[8], rayLen[8];
    for (int i = 0; i < rays; ++i) rayAngle[i] = rng.Range(0, 2 * kPi), rayLen[i] = rng.Range(0.75f, 1.0f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float px = (x + 0.5f) / n * 2 - 1, py = (y + 0.5f) / n * 2 - 1;
            const float r = std::sqrt(px * px + py * py), a = std::atan2(py, px);
            // Sampling the noise along a circle, not by the angle itself, avoids a seam where
            // atan2 jumps from pi to -pi. The edge moves by at most 0.125 around base.
            const float edge =
                base + 0.25f * (Noise2(std::cos(a) * 2 + 5, std::sin(a) * 2 + 5, 0, uint32_t(seed)) - 0.5f);
            float s = 1 - Smooth(edge * 0.35f, edge, r);
            for (int i = 0; i < rays; ++i) {
                // The remainder gives the shorter way round: a difference of -6.2 becomes about
                // 0.08, so a ray is whole across the jump in angle.
                float d = std::fabs(std::remainder(a - rayAngle[i], 2 * kPi));
                // Angle times radius is a distance, which keeps a ray from widening like a wedge.
                // Taking the maximum stops crossing rays from adding up.
                s = std::max(
                    s, (1 - Smooth(0.02f, 0.12f + 0.05f * (1 - r), d * r)) * (1 - Smooth(0.2f, rayLen[i], r)) * 0.8f);
            }
            s *= 0.55f + 0.45f * Fbm2(px * 4 + 9, py * 4 + 9, 0, 4, uint32_t(seed) * 3 + 1);
            if (r > 0.98f || s < 0.02f) continue;
            p.at(x, y) = RgbNotBlack(0.6f * s, 0.66f * s, 0.72f * s);
        }
    return p;
}

Picture ShockWave() {
    const int n = 128;
    Picture p(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float px = (x + 0.5f) / n * 2 - 1, py = (y + 0.5f) / n * 2 - 1;
            const float r = std::sqrt(px * px + py * py);
            if (r > 0.97f) continue;
            // A soft ring around radius 0.7: at 0.8 or 0.6 it is down to e^-1, about 0.37. The
            // haze below fills the middle with a weaker grey glow.
            const float ring = std::exp(-std::pow((r - 0.7f) / 0.1f, 2.f));
            const float haze = 0.35f * std::exp(-std::pow(r / 0.45f, 2.f));
            const float k = ring + haze;
            if (k < 0.02f) continue;
            p.at(x, y) = RgbNotBlack(0.65f * ring + haze, 0.85f * ring + haze, ring + haze);
        }
    return p;
}

// Stops at the first file that fails, with the reason from WriteFile in error; files written
// before that stay in place.
bool GenerateEffects(const Context& ctx, std::string* error) {
    const std::string exp = PathJoin(ctx.gameDir, "Gfx/Explosion");
    const std::string burn = PathJoin(ctx.gameDir, "Gfx/BurnMarks");
    char name[32];
    for (int i = 0; i <= 20; ++i) {
        // The two formats pad the number to four digits: 7 gives Exp0007.bmp and 12 gives
        // Exp0012.bmp. The burn marks below use three digits.
        std::snprintf(name, sizeof name, i < 10 ? "Exp000%d.bmp" : "Exp00%d.bmp", i);
        if (!WriteFile(PathJoin(exp, name), EncodeBmp24(ExplosionFrame(i)), error)) return false;
    }
    if (!WriteFile(PathJoin(exp, "Fragment.bmp"), EncodeBmp24(Fragment()), error)) return false;
    for (int i = 0; i < 15; ++i) {
        std::snprintf(name, sizeof name, i < 10 ? "BurnM00%d.tga" : "BurnM0%d.tga", i);
        if (!WriteFile(PathJoin(burn, name), EncodeTga24(BurnMark(i)), error)) return false;
    }
    return WriteFile(PathJoin(burn, "BadShockWave.tga"), EncodeTga24(ShockWave()), error);
}

const Registration kEffects("effects", 30, GenerateEffects);

}  // namespace
}  // namespace assetgen
