// Video files decoded frame by frame into RGBA pictures (ffmpeg), for the launcher's intro.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct VideoFrame {
    int width = 0;
    int height = 0;
    double time = 0.0;          // presentation time in seconds from the start of the video
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first
};

class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Opens the file's first video stream; false with a reason when it is missing or holds no video we decode.
    bool Open(const std::string& path, std::string* error);
    void Close();
    bool IsOpen() const;

    int Width() const;
    int Height() const;
    double FrameRate() const;  // frames a second, 25 when the file does not say
    double Duration() const;   // seconds, 0 when the file does not say

    // The next frame in presentation order. False at the end of the video, or (with *error set) when the
    // rest of it cannot be decoded; both end the video.
    bool NextFrame(VideoFrame* frame, std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
