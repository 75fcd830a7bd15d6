// The launcher's intro: a few seconds of flight down a station corridor and out into open space,
// rendered here and encoded as Motion JPEG in an AVI file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "tools/assetgen/AvEncoder.h"
#include "tools/assetgen/Generator.h"

namespace {

using assetgen::AvError;
using assetgen::Encoder;

// ToYuv averages 2x2 pixel blocks for chroma, so width and height must both stay even.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 25;
// 150 frames, 6 seconds. RenderFrame's closing fade has its times, 5.2 and 6.0, written in, so a
// new length means changing them too.
constexpr int kFrames = 6 * kFps;
// At 42 units a second the camera passes this point after about 3.57 s; frame 90, at z = 151.2, is
// the first one outside.
constexpr double kTunnelEnd = 150.0;  // where the corridor opens into space
constexpr double kSpeed = 42.0;       // units a second

// Channels nominally run 0..1 but may exceed 1 for lights; only RenderFrame clamps them, after the
// fade.
struct Rgb {
    double r, g, b;
};

uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Eased step from 0 at e0 to 1 at e1, flat beyond both; e0 must differ from e1, or the division is
// by zero. Smooth(0, 0.6, 0.3) gives 0.5.
double Smooth(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Stars on a direction: a sparse hash of the direction's cell on a cube around the viewer.
Rgb Space(double dx, double dy, double dz) {
    // The colour depends on direction alone, so the stars shift with roll and yaw but not with the
    // flight forward.
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= len, dy /= len, dz /= len;
    Rgb c{0.01 + 0.05 * std::max(0.0, dy + 0.2) * 0.3, 0.0, 0.03 + 0.06 * std::max(0.0, -dx) * 0.5};
    // A faint nebula band.
    const double u = (dy - 0.3 * dx) * 4.0;
    const double band = std::exp(-u * u);
    c.r += 0.18 * band * (0.5 + 0.5 * std::sin(dx * 9.0 + dz * 3.0));
    c.b += 0.25 * band;
    c.g += 0.05 * band;
    const double scale = 260.0;
    // Rounding down rather than toward zero keeps the cells around 0 as wide as the others.
    const int cx = static_cast<int>(std::floor(dx * scale));
    const int cy = static_cast<int>(std::floor(dy * scale));
    const int cz = static_cast<int>(std::floor(dz * scale));
    const uint32_t h = Hash(static_cast<uint32_t>(cx) * 73856093u ^ static_cast<uint32_t>(cy) * 19349663u ^
                            static_cast<uint32_t>(cz) * 83492791u);
    // Three of 256 values pass, so about 1.2% of cells hold a star; the next byte sets its
    // brightness, 0.5 to 1.
    if ((h & 0xFF) < 3) {
        const double b = 0.5 + static_cast<double>((h >> 8) & 0xFF) / 510.0;
        c.r += b, c.g += b, c.b += b * 1.1;
    }
    return c;
}

// The corridor: a square tube of half size 1 along +z, with ribs, panel seams and lamps.
Rgb Corridor(double camZ, double dx, double dy, double dz, bool* hit) {
    // The camera sits on the axis, so the ray meets a wall where its larger sideways part reaches
    // 1: for (0.5, 0.2, 1.3), t = 2, the hit is at (1, 0.4) and 2.6 units ahead. The half-pixel
    // offset in RenderFrame keeps m above zero.
    const double m = std::max(std::abs(dx), std::abs(dy));
    const double t = 1.0 / m;
    const double z = camZ + t * dz;
    *hit = z < kTunnelEnd;
    if (!*hit) return {};
    const double hx = dx * t, hy = dy * t;
    const bool sideWall = std::abs(dx) >= std::abs(dy);
    const double across = sideWall ? hy : hx;  // -1..1 along the wall
    // Position within a 12-unit period; the first tenth, 1.2 units, is the rib.
    const double rib = z / 12.0 - std::floor(z / 12.0);
    // Distance to the nearest quarter line of the wall, 0 to 0.5; shading darkens to 0.75 on the
    // line itself.
    const double seam = std::abs(across * 4.0 - std::round(across * 4.0));
    Rgb base = sideWall ? Rgb{0.22, 0.26, 0.32} : (hy > 0 ? Rgb{0.16, 0.18, 0.22} : Rgb{0.28, 0.27, 0.26});
    double k = 0.75 + 0.25 * Smooth(0.0, 0.06, seam);
    if (rib < 0.1) k = 1.6;
    Rgb c{base.r * k, base.g * k, base.b * k};
    // Amber lamps on the ribs at the corners, a blue guide strip on the floor.
    if (rib < 0.1 && std::abs(across) > 0.8) c = {1.6, 0.9, 0.3};
    if (!sideWall && hy < 0 && std::abs(across) < 0.04) {
        // The phase follows world z, so the pulses stay fixed to the floor and stream past the
        // camera.
        const double pulse = 0.5 + 0.5 * std::sin(z * 0.8);
        c = {0.2, 0.6 + 0.4 * pulse, 1.4};
    }
    // Light from the opening ahead grows near the end.
    const double glow = Smooth(kTunnelEnd - 60.0, kTunnelEnd, z);
    c.r += 0.3 * glow, c.g += 0.35 * glow, c.b += 0.5 * glow;
    // Fog uses the true distance along the ray, not t alone: 55 units away leaves about 37% of the
    // light.
    const double fog = std::exp(-t * std::sqrt(dx * dx + dy * dy + dz * dz) / 55.0);
    return {c.r * fog, c.g * fog, c.b * fog};
}

// The result depends only on index, and only *rgb is written, which is what lets Generate run
// several calls at once. The buffer must already hold kWidth * kHeight * 3 bytes.
void RenderFrame(int index, std::vector<uint8_t>* rgb) {
    const double time = static_cast<double>(index) / kFps;
    const double camZ = time * kSpeed;
    const double roll = 0.35 * std::sin(time * 0.9);
    // The turn starts from zero at the opening, so the view doesn't jump, and reaches 0.25 radians
    // at z = 210, 5 s in.
    const double yaw = camZ > kTunnelEnd ? 0.25 * Smooth(kTunnelEnd, kTunnelEnd + 60, camZ) : 0.0;
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double cyw = std::cos(yaw), syw = std::sin(yaw);
    const double fade = Smooth(0.0, 0.6, time) * (1.0 - Smooth(5.2, 6.0, time));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Both axes are divided by the half height, which keeps pixels square: dx spans about
            // +-1.33, dy +-1. Rows grow downward, hence the minus on dy.
            double dx = (x + 0.5 - kWidth / 2.0) / (kHeight / 2.0);
            double dy = -(y + 0.5 - kHeight / 2.0) / (kHeight / 2.0);
            double dz = 1.3;
            const double rx = dx * cr - dy * sr, ry = dx * sr + dy * cr;
            // Roll comes first, then yaw; the dz line needs rx because dx is already overwritten.
            dx = rx * cyw + dz * syw;
            dz = -rx * syw + dz * cyw;
            dy = ry;
            bool hit = false;
            Rgb c{};
            if (camZ < kTunnelEnd) c = Corridor(camZ, dx, dy, dz, &hit);
            if (!hit) c = Space(dx, dy, dz);
            // Engine exhaust of the ship ahead of us, a small warm point.
            const double sx = (x - kWidth / 2.0 - 40.0 * std::sin(time * 1.3)) / 10.0;
            // The exhaust is placed in screen pixels, 20 to 40 below the centre, so it ignores
            // roll and yaw.
            const double sy = (y - kHeight / 2.0 - 30.0 - 10.0 * std::cos(time)) / 10.0;
            const double engine = std::exp(-(sx * sx + sy * sy)) * (camZ < kTunnelEnd + 40 ? 1.0 : 0.0);
            c.r += 1.2 * engine, c.g += 0.6 * engine, c.b += 0.3 * engine;
            uint8_t* p = rgb->data() + (static_cast<size_t>(y) * kWidth + x) * 3;
            // Fading before clamping keeps bright lights saturated longer: 1.6 at fade 0.7 is
            // still full white in that channel.
            p[0] = static_cast<uint8_t>(std::clamp(c.r * fade, 0.0, 1.0) * 255.0 + 0.5);
            p[1] = static_cast<uint8_t>(std::clamp(c.g * fade, 0.0, 1.0) * 255.0 + 0.5);
            p[2] = static_cast<uint8_t>(std::clamp(c.b * fade, 0.0, 1.0) * 255.0 + 0.5);
        }
    }
}

// RGB to full-range 4:2:0 YCbCr for the JPEG encoder.
void ToYuv(const std::vector<uint8_t>& rgb, AVFrame* f) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
            const double yy = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            // Rows are addressed through linesize, since the frame's rows may be padded beyond the
            // width.
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(std::clamp(yy + 0.5, 0.0, 255.0));
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                // k walks the 2x2 block: k / 2 picks the row, k % 2 the column.
                const uint8_t* p = rgb.data() + (static_cast<size_t>(y * 2 + k / 2) * kWidth + x * 2 + k % 2) * 3;
                r += p[0], g += p[1], b += p[2];
            }
            r /= 4, g /= 4, b /= 4;
            const double cb = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
            const double cr = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
            // The clamp matters: pure blue gives 255.5, and 256 after rounding, which would not
            // fit a byte.
            f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(std::clamp(cb + 0.5, 0.0, 255.0));
            f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(std::clamp(cr + 0.5, 0.0, 255.0));
        }
    }
}

bool Generate(const assetgen::Context& ctx, std::string* error) {
    const std::string dir = ctx.gameDir + "/FrontEnd/CutScene";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/CutScene.avi";
    const std::string tmp = dir + "/CutScene.tmp.avi";
    Encoder e;
    auto fail = [&](const std::string& what, int rc) {
        *error = what + ": " + AvError(rc);
        return false;
    };
    int rc = avformat_alloc_output_context2(&e.oc, nullptr, "avi", tmp.c_str());
    if (rc < 0) return fail("avi muxer", rc);
    e.oc->flags |= AVFMT_FLAG_BITEXACT;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        *error = "no Motion JPEG encoder in libavcodec";
        return false;
    }
    e.st = avformat_new_stream(e.oc, nullptr);
    e.cc = avcodec_alloc_context3(codec);
    e.cc->width = kWidth;
    e.cc->height = kHeight;
    // One tick is one frame, so the frame index serves directly as pts.
    e.cc->time_base = AVRational{1, kFps};
    e.cc->framerate = AVRational{kFps, 1};
    e.cc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    e.cc->color_range = AVCOL_RANGE_JPEG;
    // QSCALE selects constant quality through global_quality instead of a target bit rate.
    e.cc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    e.cc->global_quality = FF_QP2LAMBDA * 4;
    e.cc->thread_count = 1;
    // Must be set before avcodec_open2, which prepares the header data.
    if (e.oc->oformat->flags & AVFMT_GLOBALHEADER) e.cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(e.cc, codec, nullptr);
    if (rc < 0) return fail("mjpeg encoder", rc);
    avcodec_parameters_from_context(e.st->codecpar, e.cc);
    e.st->time_base = e.cc->time_base;
    rc = avio_open(&e.oc->pb, tmp.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail("open " + tmp, rc);
    rc = avformat_write_header(e.oc, nullptr);
    if (rc < 0) return fail("avi header", rc);

    e.frame = av_frame_alloc();
    e.pkt = av_packet_alloc();
    // av_frame_get_buffer sizes the planes from these three fields, so they come first.
    e.frame->format = e.cc->pix_fmt;
    e.frame->width = kWidth;
    e.frame->height = kHeight;
    rc = av_frame_get_buffer(e.frame, 0);
    if (rc < 0) return fail("frame", rc);
    // Frames render in parallel, a batch at a time, and are encoded in order.
    const int batch = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    std::vector<std::vector<uint8_t>> rgb(static_cast<size_t>(batch),
                                          std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3));
    for (int i = 0; i < kFrames; ++i) {
        if (i % batch == 0) {
            std::vector<std::thread> workers;
            // The last batch may be short: with 16 threads it starts at frame 144 and renders 6.
            // Each worker has its own buffer, and all are joined before any is read.
            for (int k = 0; k < batch && i + k < kFrames; ++k)
                workers.emplace_back([&rgb, i, k] { RenderFrame(i + k, &rgb[static_cast<size_t>(k)]); });
            for (auto& w : workers) w.join();
        }
        // The encoder may still hold a reference to the previous picture, so the buffer must be
        // made writable before ToYuv overwrites it.
        rc = av_frame_make_writable(e.frame);
        if (rc < 0) return fail("frame", rc);
        ToYuv(rgb[static_cast<size_t>(i % batch)], e.frame);
        e.frame->pts = i;
        e.frame->quality = e.cc->global_quality;
        if (!e.Send(e.frame, error)) return false;
    }
    return e.Finish(tmp, path, "avi trailer", error);
}

const assetgen::Registration kIntroVideo("intro video", 50, &Generate);

}  // namespace
