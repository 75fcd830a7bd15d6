// Sound and music files of any format ffmpeg knows (MP3, MP2, WAV, OGG...), decoded to 16-bit PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Decodes one file, a piece at a time. Output: interleaved signed 16-bit samples at the file's own
// rate, mono for a mono file and stereo for anything else. Not thread-safe; one user at a time.
class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens path (the format is found from the content). False, with a reason, when the file is
    // missing, unreadable or holds no decodable sound.
    bool Open(const std::string& path, std::string* error);
    void Close();
    bool IsOpen() const;

    int SampleRate() const;
    int Channels() const;  // 1 or 2

    // Decodes up to frames frames into out (frames * Channels() samples). Returns the frames
    // written: fewer than asked only at the end of the file, 0 once it is over, -1 on a read error.
    int Read(int16_t* out, int frames);

    // Back to the first sample.
    bool Rewind(std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct PcmAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Decodes a whole file.
bool DecodeAudioFile(const std::string& path, PcmAudio* out, std::string* error);

}  // namespace plat
