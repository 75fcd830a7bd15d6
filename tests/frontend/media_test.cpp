// The intro video decoder, on the generated intro and on broken files, and the generated music.
#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/Video.h"
#include "tests/frontend/Layout.h"

namespace {
// Reads the generated intro through VideoDecoder from first frame to last, checking its size,
// rate, rising times and brightness. It then gives the decoder a missing file, a broken one and
// one with sound alone, and each must fail to open and leave nothing to read. The music is looked
// at with FFmpeg's own calls, as the decoder refuses it.
const std::string kFrontEnd = std::string(VOLTRIX_GAME_DIR) + "/FrontEnd";
}

TEST(VideoDecoder, DecodesTheGeneratedIntroFrameByFrame) {
    plat::VideoDecoder d;
    std::string error;
    ASSERT_TRUE(d.Open(kFrontEnd + "/CutScene/CutScene.avi", &error)) << error;
    EXPECT_EQ(d.Width(), 640);
    EXPECT_EQ(d.Height(), 480);
    EXPECT_DOUBLE_EQ(d.FrameRate(), 25.0);
    EXPECT_NEAR(d.Duration(), 6.0, 0.05);
    plat::VideoFrame f;
    int frames = 0;
    // Below zero, so that a first frame at time 0 passes the strictly rising check.
    double last = -1.0;
    uint64_t brightMid = 0;
    // The cap of 1000 ends the loop, and fails the count below, if the decoder does not stop.
    while (d.NextFrame(&f, &error) && frames < 1000) {
        ASSERT_EQ(f.rgba.size(), 640u * 480u * 4u);
        EXPECT_GT(f.time, last);
        last = f.time;
        // Frame 50 lies two seconds in at 25 frames a second.
        if (frames == 50)
            for (size_t i = 0; i < f.rgba.size(); i += 4) brightMid += f.rgba[i] + f.rgba[i + 1] + f.rgba[i + 2];
        ++frames;
    }
    EXPECT_EQ(frames, 150);
    EXPECT_TRUE(error.empty()) << error;
    // Each pixel adds its three channels, so 60 means an average of 20 out of 255 per channel.
    EXPECT_GT(brightMid / (640 * 480), 60u) << "the flight is not a black picture";
    EXPECT_FALSE(d.NextFrame(&f, &error));  // stays at its end
}

TEST(VideoDecoder, MissingAndBrokenFilesFailToOpen) {
    fetest::Layout l;
    plat::VideoDecoder d;
    std::string error;
    EXPECT_FALSE(d.Open(l.frontEnd + "/CutScene/CutScene.avi", &error));
    EXPECT_NE(error.find("CutScene.avi"), std::string::npos);
    // The length of 16 keeps the zero bytes; without it the string would end after the fifth byte.
    fetest::WriteBytes(l.frontEnd + "/CutScene/junk.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16) + "garbage");
    EXPECT_FALSE(d.Open(l.frontEnd + "/CutScene/junk.avi", &error));
    // Music has no pictures.
    EXPECT_FALSE(d.Open(kFrontEnd + "/Music/FrontEndMusic.mp3", &error));
    EXPECT_FALSE(d.IsOpen());
    plat::VideoFrame f;
    EXPECT_FALSE(d.NextFrame(&f, &error));
}

TEST(FrontEndMusicAsset, IsALoopOfStereoMp3) {
    AVFormatContext* fmt = nullptr;
    const std::string path = kFrontEnd + "/Music/FrontEndMusic.mp3";
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0) << path;
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    ASSERT_EQ(fmt->nb_streams, 1u);
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(par->sample_rate, 44100);
    EXPECT_EQ(par->ch_layout.nb_channels, 2);
    // FFmpeg gives the duration in units of 1/AV_TIME_BASE second, so the division yields seconds.
    const double seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    EXPECT_GT(seconds, 10.0);
    EXPECT_LT(seconds, 30.0);
    avformat_close_input(&fmt);
}
