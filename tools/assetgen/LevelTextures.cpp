// Tileable 256 x 256 surface textures: deck plates, wall panels, ceiling coffers, girders, light strips.
#include "tools/assetgen/LevelTextures.h"

#include <cmath>

namespace assetgen {
namespace {

// Each repeat used with it below, such as 128, 32 or 16 pixels for cells and treads, divides 256
// evenly, so those patterns end on a whole cell at the picture's edge. Check them before changing
// this size.
constexpr int kSize = 256;

// A working colour that can be scaled past 1 while a pixel is being built; nothing here limits the
// channels before they go to Rgb.
struct Col {
    float r, g, b;
};
Col Mul(Col a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

// Distance (pixels) to the nearest edge of the square cell of size cell that holds (x, y).
float EdgeDist(int x, int y, int cell) {
    // The outermost pixels on both sides give 0, so a test such as e < 2 marks two pixels in each
    // cell and a four-pixel seam where two cells meet. x and y must not be negative, because %
    // would then give a negative offset.
    const int cx = x % cell, cy = y % cell;
    return float(std::min(std::min(cx, cell - 1 - cx), std::min(cy, cell - 1 - cy)));
}

// Light from the top-left on a bevelled cell edge: +1 on the lit edges, -1 on the shaded ones.
float Bevel(int x, int y, int cell, int width) {
    const int cx = x % cell, cy = y % cell;
    // The top-right and bottom-left corners, where a lit edge meets a shaded one, give 0 instead
    // of favouring either. With cell 128 and width 5, (2, 60) gives 1, (2, 126) gives 0 and (126,
    // 126) gives -1.
    if (cx < width || cy < width)
        return (cx < width && cy >= cell - width) || (cy < width && cx >= cell - width) ? 0 : 1;
    if (cx >= cell - width || cy >= cell - width) return -1;
    return 0;
}

float Grime(int x, int y, uint32_t seed) {
    // x / 32 runs from 0 to 8 across the picture, and kSize / 32 passes that same 8; change the
    // two together.
    return Fbm2(x / 32.f, y / 32.f, kSize / 32, 4, seed);
}

Picture Floor() {
    Picture p(kSize, kSize);
    const Col steel = {0.46f, 0.47f, 0.5f};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int plate = (x / 128) + 2 * (y / 128);
            // Plates 0 to 3 get factors 0.95, 1, 1.05 and 0.95, so plates that share an edge
            // inside the picture differ in brightness.
            Col c = Mul(steel, 1.0f + 0.05f * float((plate * 7) % 3 - 1));
            // Raised tread: short diagonal bars alternating direction.
            const int tx = x % 16, ty = y % 16;
            const bool even = ((x / 16) + (y / 16)) % 2 == 0;
            // The second form mirrors the first within the 16-pixel tile. Both distances are whole
            // numbers, so the bright bar covers 0 and 1 and the dark rim is exactly 2.
            const float d = even ? std::fabs(float(tx - ty)) : std::fabs(float(tx + ty - 15));
            if (d < 2.0f && tx > 2 && tx < 13 && ty > 2 && ty < 13) c = Mul(c, 1.18f);
            if (d >= 2.0f && d < 3.0f && tx > 2 && tx < 13 && ty > 2 && ty < 13) c = Mul(c, 0.85f);
            // Plate seams and bevels.
            const float e = EdgeDist(x, y, 128);
            // The seam hides the outer two pixels of the five-pixel bevel, leaving three visible.
            if (e < 2)
                c = Mul(c, 0.35f);
            else
                c = Mul(c, 1.0f + 0.12f * Bevel(x, y, 128, 5));
            // Bolts near the plate corners.
            for (int bx : {10, 117})
                for (int by : {10, 117}) {
                    const float dx = float(x % 128 - bx), dy = float(y % 128 - by), r = std::sqrt(dx * dx + dy * dy);
                    // Starts again from steel, so a bolt replaces any tread beneath it. One pixel
                    // left of the centre the factor is 1.35 - 0.1 + 0.15 = 1.4; at the centre it
                    // is 1.25.
                    if (r < 4) c = Mul(steel, 1.35f - 0.1f * r + (dx + dy < 0 ? 0.15f : -0.1f));
                }
            // Applied last so that bolts, seams and tread are all dirtied alike.
            c = Mul(c, 0.82f + 0.3f * Grime(x, y, 11));
            p.at(x, y) = Rgb(c.r, c.g, c.b);
        }
    return p;
}

Picture Walls(Col tint) {
    Picture p(kSize, kSize);
    const Col panel = {0.56f * tint.r, 0.6f * tint.g, 0.68f * tint.b};
    const Col dark = {0.22f, 0.24f, 0.28f};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // which numbers the four panels: 0 top left, 1 top right, 2 bottom left, 3 bottom
            // right. Pixel (200, 40) is in panel 1 at px 72, py 40.
            const int px = x % 128, py = y % 128, which = (x / 128) + 2 * (y / 128);
            Col c = panel;
            const float e = EdgeDist(x, y, 128);
            if (e < 3) {
                c = dark;
            } else {
                c = Mul(c, 1.0f + 0.16f * Bevel(x, y, 128, 6));
                // An inset frame inside each panel.
                const int ix = std::min(px, 127 - px), iy = std::min(py, 127 - py);
                // The >= tests stop the lines at the frame's corners; without them they would run
                // on to the panel's edges. The lighter line one pixel further in makes the frame
                // look cut into the panel.
                if ((ix == 18 || iy == 18) && ix >= 18 && iy >= 18) c = Mul(c, 0.7f);
                if ((ix == 19 || iy == 19) && ix >= 19 && iy >= 19) c = Mul(c, 1.15f);
                // iy is folded about the panel's middle, so iy > 40 keeps rows 41 to 86; three
                // rows in every eight are dark.
                if (which == 1 && ix > 30 && iy > 40 && iy < 88 && (py % 8) < 3) c = dark;              // vent slits
                if (which == 2 && px > 28 && px < 100 && py > 56 && py < 72) c = {0.3f, 0.32f, 0.36f};  // a band
                if (which == 2 && px > 32 && px < 96 && py > 60 && py < 68) {
                    // Blocks change every 8 pixels: px 33 to 39 is a lamp, 40 to 47 is not, and so
                    // on to 95.
                    const bool lamp = (px / 8) % 2 == 0;
                    c = lamp ? Col{0.95f, 0.55f, 0.15f} : Col{0.15f, 0.8f, 0.55f};
                    // Only a tint of exactly 1, 1, 1 keeps the orange and green pair.
                    if (tint.r != 1.0f || tint.g != 1.0f || tint.b != 1.0f) c = lamp ? Mul(tint, 0.9f) : Col{0.9f, 0.9f, 0.85f};
                }
                if (which == 3) {  // a service hatch with a handle
                    const float dx = float(px - 64), dy = float(py - 64);
                    // With whole-number offsets this leaves only 25, a one-pixel square outline
                    // around the panel's centre.
                    if (std::fabs(dx) < 26 && std::fabs(dy) < 26 && (std::fabs(dx) > 24 || std::fabs(dy) > 24))
                        c = dark;
                    if (std::fabs(dx) < 10 && std::fabs(dy - 14) < 2.5f) c = {0.75f, 0.75f, 0.78f};
                }
            }
            c = Mul(c, 0.84f + 0.28f * Grime(x, y, 23));
            p.at(x, y) = Rgb(c.r, c.g, c.b);
        }
    return p;
}

Picture Ceiling() {
    Picture p(kSize, kSize);
    const Col base = {0.38f, 0.4f, 0.44f};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            Col c = base;
            const float beam = EdgeDist(x, y, 128);
            const float coffer = EdgeDist(x, y, 32);
            // Tested before the coffers because 32 divides 128: every beam edge is a coffer edge
            // too, and the beam must win.
            if (beam < 8) {
                c = Mul(base, 1.15f + 0.1f * Bevel(x, y, 128, 3));
                if (beam < 1) c = Mul(base, 0.5f);
            } else if (coffer < 3) {
                c = Mul(base, 1.05f);
            } else {
                // Darkens inward from 0.684 at distance 3 to 0.576 at 12, then stays flat.
                c = Mul(base, 0.72f - 0.012f * std::min(coffer, 12.f));
            }
            c = Mul(c, 0.85f + 0.25f * Grime(x, y, 37));
            p.at(x, y) = Rgb(c.r, c.g, c.b);
        }
    return p;
}

Picture Girder() {
    Picture p(kSize, kSize);
    const Col paint = {0.86f, 0.52f, 0.12f};
    const Col steel = {0.3f, 0.31f, 0.33f};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            Col c = steel;
            const float e = EdgeDist(x, y, kSize);
            // Dividing by the square root of 2 turns the offsets into true distances from the two
            // diagonals, so each brace is about 20 pixels wide.
            const float d1 = std::fabs(float(x - y)) / 1.414f, d2 = std::fabs(float(x + y - (kSize - 1))) / 1.414f;
            // The frame comes first so that it covers the ends of the braces.
            if (e < 22) {
                c = Mul(paint, 1.0f + 0.15f * Bevel(x, y, kSize, 4));
                // Hazard stripes on the frame.
                if (((x + y) / 16) % 2 == 0 && (e > 6)) c = {0.12f, 0.12f, 0.13f};
            } else if (d1 < 10 || d2 < 10) {
                c = Mul(paint, 0.92f);
            } else {
                c = Mul(steel, 0.8f + 0.25f * float((x / 4 + y / 4) % 2));
            }
            // Rivets along the frame.
            if (e > 9 && e < 15 && (x % 24 == 12 || y % 24 == 12)) c = Mul(c, 1.3f);
            c = Mul(c, 0.85f + 0.25f * Grime(x, y, 41));
            p.at(x, y) = Rgb(c.r, c.g, c.b);
        }
    return p;
}

// The lowest row of every wall: a hazard band along the top, a vent grille, a dark kick plate.
Picture Trim(Col band) {
    Picture p(kSize, kSize);
    const Col steel = {0.36f, 0.38f, 0.42f};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            Col c = steel;
            if (y < 30) {
                c = ((x + y) / 20) % 2 == 0 ? band : Col{0.13f, 0.13f, 0.14f};
                // Overwrites the stripes with steel rims, leaving them visible in rows 3 to 26.
                if (y < 3 || y > 26) c = Mul(steel, 0.6f);
            } else if (y < 150) {
                const bool slat = (y % 12) < 5;
                const int px = x % 128;
                // Subtracting 30 starts the bevel cell at the top of this zone. The zone ends
                // before the cell does, so its lower edge gets no shading.
                c = (px > 12 && px < 116 && y > 44 && y < 138) ? (slat ? Mul(steel, 0.35f) : Mul(steel, 1.1f))
                                                               : Mul(steel, 1.0f + 0.12f * Bevel(x, y - 30, 128, 4));
            } else {
                c = Mul(steel, 0.7f + 0.1f * Bevel(x, y - 150, 128, 4));
                if (y > 240) c = Mul(steel, 0.45f);
            }
            c = Mul(c, 0.85f + 0.25f * Grime(x, y, 53));
            p.at(x, y) = Rgb(c.r, c.g, c.b);
        }
    return p;
}

// Left half: the running light in the region's colour; right half: a warm ceiling panel. Added to the scene.
Picture Glow(Col light) {
    Picture p(kSize, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Sampled at pixel centres, which keeps the rows symmetrical about 0.5.
            const float v = (y + 0.5f) / 64.f;
            Col c;
            if (x < 128) {
                // Brightest along the middle row and down to about 0.37 of that at 0.16 of the
                // height away.
                const float core = std::exp(-std::pow((v - 0.5f) / 0.16f, 2.f));
                // Swings between 0.5 and 1 every 16 pixels, giving eight whole pulses across the
                // half.
                const float dots = 0.75f + 0.25f * std::cos(float(x) * 6.2831853f / 16.f);
                c = {light.r * core * dots + 0.05f, light.g * core * dots + 0.05f, light.b * core * dots + 0.08f};
            } else {
                const float u = (x - 128 + 0.5f) / 128.f;
                const float edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
                // The half is 128 pixels wide but 64 high, so 0.015 and 0.03 both come to about
                // 1.9 pixels and the two bars look equally thick.
                const bool grid = std::fabs(u - 0.5f) < 0.015f || std::fabs(v - 0.5f) < 0.03f;
                const float k = edge < 0.05f ? 0.25f : (grid ? 0.55f : 0.95f - 0.4f * std::fabs(u - 0.5f));
                c = {k, k * 0.93f, k * 0.78f};
            }
            p.at(x, y) = Rgb(c.r, c.g, c.b);
        }
    return p;
}

}  // namespace

// The suffixes become part of the file names in LevelTextures, so each must be unique. A new row
// here adds three textures there.
const std::vector<StationRegion>& StationRegions() {
    // Each quarter of the hub, each arm (with the ring corridors that leave its chamber) and each
    // corner hall has a colour of its own: a pilot starting in the hub sees at once which way he faces.
    static const std::vector<StationRegion> kAll = {
        {"HubEast", {0.6f, 1.0f, 0.1f}, {0.95f, 1.25f, 0.55f}},
        {"HubWest", {1.0f, 0.75f, 0.45f}, {1.3f, 0.95f, 0.55f}},
        {"HubNorth", {0.1f, 0.75f, 0.95f}, {0.6f, 1.1f, 1.3f}},
        {"HubSouth", {1.0f, 0.4f, 0.6f}, {1.25f, 0.7f, 1.1f}},
        {"East", {0.98f, 0.22f, 0.12f}, {1.12f, 0.9f, 0.84f}},
        {"West", {0.2f, 0.95f, 0.25f}, {0.88f, 1.08f, 0.86f}},
        {"North", {0.25f, 0.4f, 1.0f}, {0.86f, 0.92f, 1.14f}},
        {"South", {1.0f, 0.78f, 0.1f}, {1.1f, 1.04f, 0.8f}},
        {"HallNE", {0.95f, 0.2f, 0.85f}, {1.08f, 0.86f, 1.06f}},
        {"HallNW", {0.1f, 0.95f, 0.75f}, {0.86f, 1.06f, 1.02f}},
        {"HallSE", {1.0f, 0.5f, 0.1f}, {1.1f, 0.96f, 0.82f}},
        {"HallSW", {0.6f, 0.3f, 1.0f}, {0.96f, 0.88f, 1.12f}},
    };
    return kAll;
}

const std::vector<LevelTexture>& LevelTextures() {
    // Built once, on the first call; the list holds only names and painters, and no picture is
    // painted until make is called. Three shared surfaces plus three for each of the twelve
    // regions give 39 entries.
    static const std::vector<LevelTexture> kAll = [] {
        std::vector<LevelTexture> all = {
            {"Floor.bmp", Floor},
            {"Ceiling.bmp", Ceiling},
            {"Girder.bmp", Girder},
        };
        for (const StationRegion& r : StationRegions()) {
            const Col accent = {r.accent[0], r.accent[1], r.accent[2]};
            const Col tint = {r.tint[0], r.tint[1], r.tint[2]};
            // A std::string is needed because "Walls" + r.suffix would try to add two pointers.
            const std::string s = r.suffix;
            const Col band = Mul(accent, 0.9f);
            // The painters capture by value because they outlive this loop's local colours.
            all.push_back({"Walls" + s + ".bmp", [tint] { return Walls(tint); }});
            all.push_back({"Trim" + s + ".bmp", [band] { return Trim(band); }});
            all.push_back({"Glow" + s + ".bmp", [accent] { return Glow(accent); }});
        }
        return all;
    }();
    return kAll;
}

}  // namespace assetgen
