#include "frontend/Music.h"

namespace frontend {
namespace {

// Until the media layer offers a music stream the launcher runs silent, which it handles like a missing file.
class SilentMusic : public MusicPlayer {
public:
    bool OpenAndPlay(const std::string& path, std::string* error) override {
        if (error) *error = path + ": no music stream in this build";
        return false;
    }
    void Play() override {}
    void Close() override {}
};

}  // namespace

std::unique_ptr<MusicPlayer> CreateMusicPlayer() {
    return std::make_unique<SilentMusic>();
}

}  // namespace frontend
