// Background music from "1.mp3" in the current folder, played in a loop; the end of the file
// reaches the owner window as a posted message, which the window hands back to HandleGraphEvent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/types.h"
#include "platform/window/Window.h"

namespace plat {
class MusicStream;
}

// The message that carries the player's events.
constexpr UINT WM_MUSIC_EVENT = WM_APP + 1;
// The event at the end of the music.
constexpr long EC_MUSIC_COMPLETE = 1;

// Puts a message into a window's queue; called on the player's own thread.
using MusicEventPoster = std::function<void(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

class CMusicPlayer {
public:
    CMusicPlayer();
    ~CMusicPlayer();
    CMusicPlayer(const CMusicPlayer&) = delete;
    CMusicPlayer& operator=(const CMusicPlayer&) = delete;

    // Builds the player for the window and loads the music; the music does not start yet. A missing
    // or unplayable file (or no sound device) leaves the player silent, and still succeeds.
    HRESULT hrInit(HWND notifyWindow);
    // 2 (no failure) when "1.mp3" does not exist.
    HRESULT hrLoadMusicFile();
    // For each WM_MUSIC_EVENT the window receives: at the end of the music, plays it again.
    void HandleGraphEvent();
    // Plays from the beginning.
    HRESULT Restart();
    HRESULT Stop();
    // Stops and releases everything; harmless when repeated or when hrInit failed.
    void Cleanup();

    // How the event message reaches the window: plat::PostMessage unless a test says otherwise.
    void SetEventPoster(MusicEventPoster poster);

private:
    struct Events;

    std::unique_ptr<plat::MusicStream> m_stream;  // playing, seeking and the end report
    std::shared_ptr<Events> m_events;             // the events waiting for HandleGraphEvent
    HWND m_notifyWindow = nullptr;
    MusicEventPoster m_poster;
};
