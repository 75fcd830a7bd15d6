/*
 * Loops one music file by carrying the stream's end report from the stream's own thread over to
 * the window. The end callback queues an event and posts a message; when the owner answers with
 * HandleGraphEvent, the queue is emptied and the music rewound and played. Queue, target window
 * and poster sit in Events behind one mutex, since both sides touch them. hrInit must come first
 * and only loads; Restart starts the sound.
 */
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
        // Posted after the lock is dropped, so a slow poster does not hold up Take or Cleanup on
        // the mutex. Once Cleanup has cleared the window, nothing is posted.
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
    if (m_events) {
        std::lock_guard<std::mutex> lock(m_events->mutex);
        m_events->poster = m_poster;
    }
}

HRESULT CMusicPlayer::hrInit(HWND notifyWindow) {
    m_notifyWindow = notifyWindow;
    Cleanup();
    m_stream = std::make_unique<plat::MusicStream>();
    m_events = std::make_shared<Events>();
    {
        std::lock_guard<std::mutex> lock(m_events->mutex);
        m_events->window = m_notifyWindow;
        m_events->message = WM_MUSIC_EVENT;
        m_events->poster = m_poster;
    }
    // The callback holds a weak reference, so it does nothing once the events are gone.
    std::weak_ptr<Events> events = m_events;
    m_stream->SetEndCallback([events] {
        if (auto e = events.lock()) e->Complete();
    });
    hrLoadMusicFile();
    return S_OK;
}

HRESULT CMusicPlayer::hrLoadMusicFile() {
    if (!plat::IsReadableFile(kMusicFile)) return 2;
    if (m_stream) {
        std::string error;
        m_stream->Open(kMusicFile, &error);  // an unplayable file stays silent
    }
    return S_OK;
}

void CMusicPlayer::HandleGraphEvent() {
    if (!m_events) return;
    long event = 0;
    // One message drains the whole queue, so a later message may find it empty.
    while (m_events->Take(&event)) {
        if (event == EC_MUSIC_COMPLETE && m_stream && m_stream->Rewind()) m_stream->Play();
    }
}

HRESULT CMusicPlayer::Restart() {
    if (m_stream && m_stream->Rewind()) m_stream->Play();
    return S_OK;
}

HRESULT CMusicPlayer::Stop() {
    if (m_stream) m_stream->Pause();
    return S_OK;
}

void CMusicPlayer::Cleanup() {
    // The target is cleared first, so an end reported during the shutdown posts nothing. The lock
    // must be gone before the stream is reset: its thread may be waiting for this mutex in
    // Complete.
    if (m_events) {
        std::lock_guard<std::mutex> lock(m_events->mutex);
        m_events->window = nullptr;
        m_events->message = 0;
    }
    if (m_stream) m_stream->Pause();
    m_stream.reset();  // ends the stream's thread before the events go
    m_events.reset();
}
