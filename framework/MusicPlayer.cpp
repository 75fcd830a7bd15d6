#include "framework/MusicPlayer.h"

#include <deque>
#include <mutex>
#include <string>

#include "platform/media/MusicStream.h"
#include "platform/paths.h"

namespace {

constexpr const char* kMusicFile = "1.mp3";

}  // namespace

struct CMusicPlayer::Events {
    std::mutex mutex;
    std::deque<long> waiting;
    HWND window = nullptr;
    UINT message = 0;
    MusicEventPoster poster;

    // On the stream's thread.
    void Complete() {
        HWND target;
        UINT msg;
        MusicEventPoster post;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.push_back(EC_MUSIC_COMPLETE);
            target = window;
            msg = message;
            post = poster;
        }
        if (target && msg && post) post(target, msg, 0, 0);
    }

    bool Take(long* event) {
        std::lock_guard<std::mutex> lock(mutex);
        if (waiting.empty()) return false;
        *event = waiting.front();
        waiting.pop_front();
        return true;
    }
};

CMusicPlayer::CMusicPlayer()
    : m_poster([](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
          plat::PostMessage(window, message, wParam, lParam);
      }) {}

// With a playing thread behind it, the player cannot be left to its owner's Cleanup alone.
CMusicPlayer::~CMusicPlayer() {
    Cleanup();
}

void CMusicPlayer::SetEventPoster(MusicEventPoster poster) {
    m_poster = std::move(poster);
    if (m_pEvents) {
        std::lock_guard<std::mutex> lock(m_pEvents->mutex);
        m_pEvents->poster = m_poster;
    }
}

HRESULT CMusicPlayer::hrInit(HWND notifyWindow) {
    m_hNotifyWindow = notifyWindow;
    Cleanup();
    m_pGraph = std::make_unique<plat::MusicStream>();
    m_pEvents = std::make_shared<Events>();
    {
        std::lock_guard<std::mutex> lock(m_pEvents->mutex);
        m_pEvents->window = m_hNotifyWindow;
        m_pEvents->message = WM_MUSIC_EVENT;
        m_pEvents->poster = m_poster;
    }
    std::weak_ptr<Events> events = m_pEvents;
    m_pGraph->SetEndCallback([events] {
        if (auto e = events.lock()) e->Complete();
    });
    hrLoadMusicFile();
    return S_OK;
}

HRESULT CMusicPlayer::hrLoadMusicFile() {
    if (!plat::IsReadableFile(kMusicFile)) return 2;
    if (m_pGraph) {
        std::string error;
        m_pGraph->Open(kMusicFile, &error);  // an unplayable file stays silent
    }
    return S_OK;
}

void CMusicPlayer::HandleGraphEvent() {
    if (!m_pEvents) return;
    long event = 0;
    while (m_pEvents->Take(&event)) {
        if (event == EC_MUSIC_COMPLETE && m_pGraph && m_pGraph->Rewind()) m_pGraph->Play();
    }
}

HRESULT CMusicPlayer::Restart() {
    if (m_pGraph && m_pGraph->Rewind()) m_pGraph->Play();
    return S_OK;
}

HRESULT CMusicPlayer::Stop() {
    if (m_pGraph) m_pGraph->Pause();
    return S_OK;
}

void CMusicPlayer::Cleanup() {
    if (m_pEvents) {
        std::lock_guard<std::mutex> lock(m_pEvents->mutex);
        m_pEvents->window = nullptr;
        m_pEvents->message = 0;
    }
    if (m_pGraph) m_pGraph->Pause();
    m_pGraph.reset();  // ends the stream's thread before the events go
    m_pEvents.reset();
}
