// The intro form on screen: its own borderless SDL window with an OpenGL context, the video decoded into
// a texture that fills it. Tests drive it frame by frame with injected SDL events and their own clock.
#pragma once

#include <SDL2/SDL.h>

#include <functional>
#include <memory>
#include <string>

#include "frontend/UnitIntro.h"
#include "platform/media/Video.h"

namespace frontend {

class IntroWindow : public IntroHost {
public:
    // clockMs: milliseconds on a steady clock.
    IntroWindow(std::string programDir, std::function<double()> clockMs);
    ~IntroWindow() override;
    IntroWindow(const IntroWindow&) = delete;
    IntroWindow& operator=(const IntroWindow&) = delete;

    // Opens the window (the form is shown and its timer starts). False when there is no display.
    bool Create(std::string* error);
    // One pass: events, the timer, the video and the drawing.
    void RunFrame();

    bool Closed() const { return form_ && form_->Closed(); }
    bool QuitRequested() const { return quitRequested_; }
    TFormIntro& Form() { return *form_; }
    SDL_Window* Window() const { return window_; }
    int FramesShown() const { return framesShown_; }
    bool CursorShown() const { return cursorShown_; }

    // IntroHost
    void CoverScreen() override;
    bool SetCurrentDir(const std::string& dir, std::string* error) override;
    bool OpenVideo(const std::string& path, std::string* error) override;
    void Play() override;
    void Stop() override;
    void ShowCursor(bool shown) override;

private:
    void Draw();
    void AdvanceVideo();

    std::string programDir_;
    std::function<double()> clockMs_;
    std::unique_ptr<TFormIntro> form_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    SDL_Cursor* noCursor_ = nullptr;
    unsigned int texture_ = 0;
    plat::VideoDecoder video_;
    plat::VideoFrame pending_;
    bool havePending_ = false;
    bool playing_ = false;
    bool shownAny_ = false;
    double playStartMs_ = 0.0;
    double lastFrameTime_ = 0.0;
    int framesShown_ = 0;
    bool cursorShown_ = true;
    bool quitRequested_ = false;
};

}  // namespace frontend
