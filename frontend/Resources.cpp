/*
 * Draws the launcher's logo and its spinning fighter animation in code instead of loading image
 * files. Shapes and letters become anti-aliased lines blended onto a Canvas of float colours,
 * which ToPicture turns into opaque RGBA bytes. Stars are placed by a fixed hash, not a random
 * generator, so they fall in the same places on every run. Each result is built on first request
 * and kept until the program ends.
 */
#include "frontend/Resources.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace frontend {
namespace {

struct Color {
    float r, g, b;
};

// Holds one colour per pixel, row by row from the top, with components meant to lie between 0 and
// 1. Floats let many faint layers add up without rounding at each step.
struct Canvas {
    Canvas(int w, int h, Color bg) : width(w), height(h), px(static_cast<size_t>(w) * h, bg) {}
    int width, height;
    std::vector<Color> px;

    void Blend(int x, int y, Color c, float a) {
        // Pixels off the canvas are ignored, so callers may draw across the edges.
        if (x < 0 || y < 0 || x >= width || y >= height || a <= 0.0f) return;
        Color& p = px[static_cast<size_t>(y) * width + x];
        a = std::min(a, 1.0f);
        p.r += (c.r - p.r) * a;
        p.g += (c.g - p.g) * a;
        p.b += (c.b - p.b) * a;
    }

    // An anti-aliased line of the given width, blended with strength alpha.
    void Line(float x0, float y0, float x1, float y1, float thickness, Color c, float alpha = 1.0f) {
        // The box around the line reaches one pixel past its half width, leaving room for the soft
        // edge.
        const float r = thickness * 0.5f;
        const int minX = static_cast<int>(std::floor(std::min(x0, x1) - r - 1));
        const int maxX = static_cast<int>(std::ceil(std::max(x0, x1) + r + 1));
        const int minY = static_cast<int>(std::floor(std::min(y0, y1) - r - 1));
        const int maxY = static_cast<int>(std::ceil(std::max(y0, y1) + r + 1));
        const float dx = x1 - x0, dy = y1 - y0;
        // The lower bound keeps a line of zero length from dividing by zero; it comes out as a
        // round dot.
        const float len2 = std::max(dx * dx + dy * dy, 1e-6f);
        for (int y = std::max(minY, 0); y <= std::min(maxY, height - 1); ++y) {
            for (int x = std::max(minX, 0); x <= std::min(maxX, width - 1); ++x) {
                const float px0 = x + 0.5f - x0, py0 = y + 0.5f - y0;
                // t is the place on the line nearest to the pixel's centre, 0 at the start and 1
                // at the end. Clamping it gives the line round ends.
                const float t = std::clamp((px0 * dx + py0 * dy) / len2, 0.0f, 1.0f);
                const float ex = px0 - t * dx, ey = py0 - t * dy;
                const float d = std::sqrt(ex * ex + ey * ey);
                // Coverage falls from 1 to 0 over one pixel at the edge. For a thickness of 3, r
                // is 1.5: distance 1 gives full strength, 1.5 gives half and 2 gives none.
                Blend(x, y, c, std::clamp(r - d + 0.5f, 0.0f, 1.0f) * alpha);
            }
        }
    }

    Picture ToPicture() const {
        Picture p;
        p.width = width;
        p.height = height;
        p.rgba.resize(px.size() * 4);
        for (size_t i = 0; i < px.size(); ++i) {
            // Adding a half rounds to the nearest byte, and 1.0 gives 255.5, which is cut to 255.
            p.rgba[i * 4 + 0] = static_cast<uint8_t>(std::clamp(px[i].r, 0.0f, 1.0f) * 255.0f + 0.5f);
            p.rgba[i * 4 + 1] = static_cast<uint8_t>(std::clamp(px[i].g, 0.0f, 1.0f) * 255.0f + 0.5f);
            p.rgba[i * 4 + 2] = static_cast<uint8_t>(std::clamp(px[i].b, 0.0f, 1.0f) * 255.0f + 0.5f);
            p.rgba[i * 4 + 3] = 255;
        }
        return p;
    }
};

// Letters as strokes on a 4 x 6 grid, y downwards.
struct Stroke {
    float x0, y0, x1, y1;
};

// Covers just the letters of the two names drawn below. Any other character gives no strokes, and
// Text leaves a gap of one advance for it.
std::vector<Stroke> Glyph(char c) {
    switch (c) {
        case 'V':
            return {{0, 0, 2, 6}, {2, 6, 4, 0}};
        case 'O':
            return {{0.9f, 0, 3.1f, 0}, {4, 0.9f, 4, 5.1f}, {3.1f, 6, 0.9f, 6}, {0, 5.1f, 0, 0.9f},
                    {0, 0.9f, 0.9f, 0}, {3.1f, 0, 4, 0.9f}, {4, 5.1f, 3.1f, 6}, {0.9f, 6, 0, 5.1f}};
        case 'L':
            return {{0, 0, 0, 6}, {0, 6, 4, 6}};
        case 'T':
            return {{0, 0, 4, 0}, {2, 0, 2, 6}};
        case 'R':
            return {{0, 6, 0, 0},       {0, 0, 3.1f, 0}, {3.1f, 0, 4, 0.9f}, {4, 0.9f, 4, 2.1f},
                    {4, 2.1f, 3.1f, 3}, {3.1f, 3, 0, 3}, {2, 3, 4, 6}};
        case 'I':
            return {{2, 0, 2, 6}, {1, 0, 3, 0}, {1, 6, 3, 6}};
        case 'X':
            return {{0, 0, 4, 6}, {4, 0, 0, 6}};
        case 'H':
            return {{0, 0, 0, 6}, {4, 0, 4, 6}, {0, 3, 4, 3}};
        case 'A':
            return {{0, 6, 2, 0}, {2, 0, 4, 6}, {0.75f, 3.8f, 3.25f, 3.8f}};
        case 'N':
            return {{0, 6, 0, 0}, {0, 0, 4, 6}, {4, 6, 4, 0}};
        case 'E':
            return {{4, 0, 0, 0}, {0, 0, 0, 6}, {0, 6, 4, 6}, {0, 3, 3, 3}};
        default:
            return {};
    }
}

// Draws text with its top left at (x, y); scale is pixels per grid unit, slant leans it forwards.
void Text(Canvas& cv, const char* text, float x, float y, float scale, float advance, float slant, float thickness,
          Color c, float alpha = 1.0f) {
    for (const char* p = text; *p; ++p, x += advance) {
        for (const Stroke& s : Glyph(*p)) {
            // The slant moves a point by its height above the baseline at grid row 6. With slant
            // 0.22 and scale 7.5 the top of a letter shifts right by 9.9 pixels and its foot stays
            // put.
            cv.Line(x + (s.x0 + (6 - s.y0) * slant) * scale, y + s.y0 * scale, x + (s.x1 + (6 - s.y1) * slant) * scale,
                    y + s.y1 * scale, thickness, c, alpha);
        }
    }
}

// Mixes the bits so that neighbouring inputs give unrelated numbers; the unsigned products wrap,
// which is intended.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

Picture MakeLogo() {
    constexpr int kW = 500, kH = 88;
    Canvas cv(kW, kH, {0, 0, 0});
    // Stars, and a blue horizon glow under the name.
    for (uint32_t i = 0; i < 160; ++i) {
        const uint32_t h = Hash(i * 2654435761u + 17);
        // Column, row and brightness come from different parts of one hash. The eight bits used
        // here give a brightness from 0.25 to about 0.89.
        const float b = 0.25f + static_cast<float>((h >> 20) & 0xFF) / 400.0f;
        cv.Blend(static_cast<int>(h % kW), static_cast<int>((h >> 10) % kH), {b, b, b * 1.1f}, 1.0f);
    }
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The glow is a flat bell centred at column 250, row 62, just below the letters' feet
            // at row 55. Five rows away it is down to 37 percent of its peak, and at the left edge
            // to about 8 percent.
            const float dx = (x - kW * 0.5f) / (kW * 0.45f);
            const float dy = (y - 62.0f) / 5.0f;
            const float g = std::exp(-dx * dx * 2.0f - dy * dy);
            cv.Blend(x, y, {0.1f, 0.45f, 1.0f}, g * 0.8f);
        }
    }
    const char* name = "VOLTRIX";
    const float scale = 7.5f, advance = 44.0f;
    // Seven letters make six advances, plus the last letter's width and the lean: 264 + 30 + 9.9 =
    // 303.9 pixels, so the name starts near column 98.
    const float width = 6 * advance + 4 * scale + 6 * 0.22f * scale;
    const float x0 = (kW - width) * 0.5f;
    // An orange glow behind chrome letters.
    Text(cv, name, x0, 10, scale, advance, 0.22f, 13.0f, {1.0f, 0.45f, 0.1f}, 0.35f);
    // The passes run from wide to narrow, each covering the middle of the one before; another
    // order would hide the bright core.
    Text(cv, name, x0, 10, scale, advance, 0.22f, 8.0f, {0.55f, 0.7f, 0.9f});
    Text(cv, name, x0, 10, scale, advance, 0.22f, 3.0f, {0.95f, 0.98f, 1.0f});
    return cv.ToPicture();
}

// 36 frames at 15 a second make a loop of 2.4 seconds. The phase runs from 0 to 35/36, so frame 0
// follows the last one without a repeated position.
AnimationClip MakeHarvane() {
    constexpr int kW = 201, kH = 121, kFrames = 36;
    AnimationClip clip;
    clip.width = kW;
    clip.height = kH;
    clip.framesPerSecond = 15.0;
    const Color maroon{128 / 255.0f, 0, 0};
    // A fighter: nose, wing tips, fin, belly and tail.
    struct V3 {
        float x, y, z;
    };
    // The edges and the engine's flicker refer to these points by index, so their order matters.
    const V3 verts[] = {{0, 0, 2.2f},       {-1.7f, 0, -1.0f}, {1.7f, 0, -1.0f},  {0, 0.7f, -1.1f},
                        {0, -0.35f, -0.7f}, {0, 0.05f, -1.1f}, {-0.5f, 0, -0.6f}, {0.5f, 0, -0.6f}};
    const int edges[][2] = {{0, 1}, {0, 2}, {1, 6}, {2, 7}, {6, 5}, {7, 5}, {0, 3},
                            {3, 5}, {0, 4}, {4, 1}, {4, 2}, {1, 3}, {2, 3}, {6, 7}};
    for (int f = 0; f < kFrames; ++f) {
        Canvas cv(kW, kH, maroon);
        const float phase = static_cast<float>(f) / kFrames;
        // Streaks of stars flowing past.
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t h = Hash(i * 7919u + 3);
            const float y = static_cast<float>(h % 90) + 2;
            // Speeds are 1, 2 or 3 whole picture widths per loop, so each streak is back at its
            // start when the clip repeats.
            const float speed = 1.0f + static_cast<float>((h >> 8) % 3);
            // fmod keeps the sign of its argument. The shift stays below three widths, so adding
            // four keeps the argument positive.
            const float x = std::fmod(static_cast<float>((h >> 12) % kW) - phase * kW * speed + kW * 4.0f, kW);
            cv.Line(x, y, x + 3 * speed, y, 1.0f, {1.0f, 0.75f, 0.6f}, 0.35f);
        }
        const float a = phase * 6.2831853f;
        const float ca = std::cos(a), sa = std::sin(a);
        const float tilt = 0.35f;
        auto project = [&](const V3& v, float* sx, float* sy) {
            // First a turn about the upright axis, then a fixed tilt. y has to be worked out
            // before z is overwritten, because both use the z from before the tilt.
            const float x = v.x * ca + v.z * sa;
            float z = -v.x * sa + v.z * ca;
            const float y = v.y * std::cos(tilt) - z * std::sin(tilt);
            z = v.y * std::sin(tilt) + z * std::cos(tilt);
            // Larger z is farther away and smaller: 38 / 1.4, about 27 pixels per unit, at z 0 and
            // about 23 at z 2. The model is small enough to keep the divisor well above zero.
            const float k = 38.0f / (1.0f + z * 0.12f + 0.4f);
            *sx = kW * 0.5f + x * k;
            *sy = 48.0f - y * k;
        };
        for (const auto& e : edges) {
            float x0, y0, x1, y1;
            project(verts[e[0]], &x0, &y0);
            project(verts[e[1]], &x1, &y1);
            // A wide faint line under a thin bright one makes the edge glow.
            cv.Line(x0, y0, x1, y1, 4.0f, {1.0f, 0.55f, 0.2f}, 0.3f);
            cv.Line(x0, y0, x1, y1, 1.4f, {1.0f, 0.9f, 0.6f});
        }
        // The engine's flicker at the tail.
        float tx, ty;
        project(verts[5], &tx, &ty);
        // Swings between 0.2 and 1.0 from frame to frame.
        const float flicker = 0.6f + 0.4f * std::sin(f * 2.1f);
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
                cv.Blend(static_cast<int>(tx) + dx, static_cast<int>(ty) + dy, {0.6f, 0.85f, 1.0f},
                         flicker * std::exp(-(dx * dx + dy * dy) / 5.0f));
        // The name, its light running along the letters.
        const float scale = 2.6f, advance = 15.5f;
        const float width = 6 * advance + 4 * scale;
        const float x0 = (kW - width) * 0.5f;
        Text(cv, "HARVANE", x0, 96, scale, advance, 0.0f, 4.0f, {1.0f, 0.5f, 0.2f}, 0.25f);
        Text(cv, "HARVANE", x0, 96, scale, advance, 0.0f, 1.6f, {0.95f, 0.85f, 0.75f});
        // The light starts 20 pixels before the name and heads for 20 past it, where it is too
        // faint on the letters for the jump back to show.
        const float sweep = x0 - 20 + phase * (width + 40);
        for (int y = 92; y < 114; ++y)
            for (int x = 0; x < kW; ++x) {
                const float d = (x - sweep) / 8.0f;
                const Color& p = cv.px[static_cast<size_t>(y) * kW + x];
                // Red tells the letters from the ground: they are drawn with 0.95, while the plain
                // maroon has about 0.5 and stays unlit.
                if (p.r > 0.7f) cv.Blend(x, y, {1, 1, 1}, 0.8f * std::exp(-d * d));
            }
        clip.frames.push_back(cv.ToPicture());
    }
    return clip;
}

}  // namespace

// The reference stays valid until the program ends, as the picture is a function's static.
const Picture& LogoPicture() {
    static const Picture logo = MakeLogo();
    return logo;
}

const AnimationClip* FindAviResource(const std::string& name) {
    std::string upper = name;
    // toupper is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != "HARVANE") return nullptr;
    // Built only once the name has matched, so an unknown name costs no drawing. The caller gets a
    // pointer it must not free.
    static const AnimationClip clip = MakeHarvane();
    return &clip;
}

}  // namespace frontend
