#include "frontend/Music.h"

#include "platform/media/MusicStream.h"

namespace frontend {
namespace {

// The stream decodes on its own thread and opens a sound device of its own, so nothing here waits.
class StreamMusic : public MusicPlayer {
public:
    bool OpenAndPlay(const std::string& path, std::string* error) override {
        if (!stream_.Open(path, error)) return false;
        // The stream loops without a gap; should it still report an end, the form plays it again.
        stream_.SetLooping(true);
        stream_.Play();
        return true;
    }
    void Play() override { stream_.Play(); }
    void Close() override { stream_.Close(); }
    bool PollPlayEnd() override { return stream_.PollEnded(); }

private:
    plat::MusicStream stream_;
};

}  // namespace

std::unique_ptr<MusicPlayer> CreateMusicPlayer() {
    return std::make_unique<StreamMusic>();
}

}  // namespace frontend
