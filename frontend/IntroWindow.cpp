/*
 * Plays the intro video in a window of its own and serves as the host that the intro form calls
 * back. Create has to succeed first; after that each RunFrame passes events to the form, gives it
 * the time, moves the video on and draws, leaving as soon as the form is closed. The form drives
 * playback through OpenVideo, Play and Stop, and hears of the video's end through
 * MediaPlayIntroNotify. One decoded picture is held back in pending_ until the clock reaches its
 * time, and the texture keeps the last one shown.
 */
#include "frontend/IntroWindow.h"

#include <SDL2/SDL_opengl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace frontend {

IntroWindow::IntroWindow(std::string programDir, std::function<double()> clockMs)
    : programDir_(std::move(programDir)), clockMs_(std::move(clockMs)) {}

// Also cleans up after a Create that stopped halfway, hence the check on each handle. Cursor
// settings belong to SDL as a whole, not to this window, so they are put back for the windows that
// follow. The texture can only be deleted while its context is current, and the context goes
// before its window.
IntroWindow::~IntroWindow() {
    if (!cursorShown_) SDL_ShowCursor(SDL_ENABLE);
    if (noCursor_) {
        SDL_SetCursor(SDL_GetDefaultCursor());
        SDL_FreeCursor(noCursor_);
    }
    if (gl_) {
        SDL_GL_MakeCurrent(window_, gl_);
        if (texture_) glDeleteTextures(1, &texture_);
        SDL_GL_DeleteContext(gl_);
    }
    if (window_) SDL_DestroyWindow(window_);
}

bool IntroWindow::Create(std::string* error) {
    // Its design size until the first tick makes it cover the screen.
    window_ = SDL_CreateWindow("Voltrix", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 453, 296,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!window_) {
        if (error) *error = SDL_GetError();
        return false;
    }
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) {
        if (error) *error = SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(window_, gl_);
    SDL_GL_SetSwapInterval(1);
    noCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
    if (noCursor_) SDL_SetCursor(noCursor_);
    // The form comes after the window and the context, because the host calls it can make work on
    // both.
    form_ = std::make_unique<TFormIntro>(*this, programDir_, clockMs_());
    Draw();
    return true;
}

void IntroWindow::RunFrame() {
    if (!form_ || form_->Closed()) return;
    SDL_Event e;
    const Uint32 id = SDL_GetWindowID(window_);
    // SDL has one event queue for the whole program, so a click is matched against this window's
    // id.
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            // Asked to end before the intro has: stop it here and let the launcher close normally.
            quitRequested_ = true;
            // Stop gives no end notification, so the form hears only of the closing.
            if (playing_) Stop();
            form_->CloseIntro();
        } else if (e.type == SDL_MOUSEBUTTONUP && e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT) {
            form_->FormClick();
        }
        // Events still queued are left for the next one to poll.
        if (form_->Closed()) return;
    }
    form_->Update(clockMs_());
    if (form_->Closed()) return;
    AdvanceVideo();
    if (form_->Closed()) return;
    Draw();
}

void IntroWindow::AdvanceVideo() {
    if (!playing_) return;
    const double elapsed = (clockMs_() - playStartMs_) / 1000.0;
    bool upload = false;
    plat::VideoFrame shown;
    // Pictures that are already late are decoded but skipped: only the newest one due is uploaded,
    // so a slow pass drops pictures instead of slowing the video. framesShown_ counts the skipped
    // ones too.
    while (havePending_ && pending_.time <= elapsed) {
        std::swap(shown, pending_);
        upload = true;
        lastFrameTime_ = shown.time;
        ++framesShown_;
        std::string error;
        havePending_ = video_.NextFrame(&pending_, &error);
    }
    if (upload) {
        SDL_GL_MakeCurrent(window_, gl_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, shown.width, shown.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        shown.rgba.data());
        shownAny_ = true;
    }
    // The end: the last frame has had its time on screen.
    if (!havePending_ && elapsed >= lastFrameTime_ + 1.0 / std::max(video_.FrameRate(), 1.0)) {
        // Cleared before the call, so that a Play or Stop made by the form in answer is not undone
        // here.
        playing_ = false;
        form_->MediaPlayIntroNotify();
    }
}

void IntroWindow::Draw() {
    SDL_GL_MakeCurrent(window_, gl_);
    int w = 0, h = 0;
    // The viewport needs pixels, which can differ from the window's size on a scaled display.
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Until the first upload the texture's contents are undefined, so only black is shown.
    if (shownAny_ && texture_) {
        // The picture is stretched over the whole form, as the player's display rectangle is.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_QUADS);
        // Texture row 0 is the first one uploaded, and it goes to the top of the window, where y
        // is 1.
        glTexCoord2f(0, 1);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    }
    SDL_GL_SwapWindow(window_);
}

void IntroWindow::CoverScreen() {
    SDL_Rect bounds{0, 0, 0, 0};
    // A negative index means SDL could not tell the display; the first one is taken then.
    const int display = std::max(SDL_GetWindowDisplayIndex(window_), 0);
    if (SDL_GetDisplayBounds(display, &bounds) != 0) return;
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, bounds.w, bounds.h);
    SDL_RaiseWindow(window_);
}

bool IntroWindow::SetCurrentDir(const std::string& dir, std::string* error) {
    // This changes the folder of the whole process, so relative paths opened later start from
    // there.
    if (chdir(dir.c_str()) == 0) return true;
    if (error) *error = "cannot change to " + dir + ": " + std::strerror(errno);
    return false;
}

bool IntroWindow::OpenVideo(const std::string& path, std::string* error) {
    if (!video_.Open(path, error)) return false;
    SDL_GL_MakeCurrent(window_, gl_);
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // The default minifying filter expects mipmaps, and without them the texture would not be
    // drawn properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only reserves the storage at the video's size; AdvanceVideo fills it picture by picture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, video_.Width(), video_.Height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return true;
}

void IntroWindow::Play() {
    std::string error;
    havePending_ = video_.NextFrame(&pending_, &error);
    // Taken after the first picture is decoded, so the decoding time does not count as playing
    // time.
    playStartMs_ = clockMs_();
    lastFrameTime_ = 0.0;
    playing_ = true;
    // A video without a single picture ends at once.
    if (!havePending_) {
        playing_ = false;
        form_->MediaPlayIntroNotify();
    }
}

void IntroWindow::Stop() {
    playing_ = false;
    // Dropping the pending picture and closing the decoder means OpenVideo is needed before the
    // next Play. The texture stays, so Draw keeps showing the last picture.
    havePending_ = false;
    video_.Close();
}

void IntroWindow::ShowCursor(bool shown) {
    SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    if (shown && noCursor_) {
        SDL_SetCursor(SDL_GetDefaultCursor());
        SDL_FreeCursor(noCursor_);
        // Null keeps the destructor from freeing the cursor twice; hiding and showing it again
        // later brings the default cursor.
        noCursor_ = nullptr;
    }
    cursorShown_ = shown;
}

}  // namespace frontend
