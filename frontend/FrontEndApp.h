// The launcher on screen: the main form and its dialogs drawn with Dear ImGui in a borderless SDL window,
// the intro before it, the music and the program start after it. Tests drive it frame by frame with
// injected SDL events.
#pragma once

#include <SDL2/SDL.h>
#include <imgui.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Resources.h"
#include "frontend/VoltrixFrontEnd.h"

namespace frontend {

// Places of the main form's controls (client coordinates) and of the add-server dialog's (dialog
// coordinates); width and height 0 mean sized by their text.
struct ControlPlace {
    const char* name;
    int x, y, w, h;
};
inline constexpr int kMainFormWidth = 502;
inline constexpr int kMainFormHeight = 314;
inline constexpr int kDialogWidth = 271;
inline constexpr int kDialogHeight = 107;
const ControlPlace& MainFormPlace(const char* name);
const ControlPlace& DialogPlace(const char* name);
// Where the add-server dialog lies in the main form: centred.
inline constexpr int kDialogLeft = (kMainFormWidth - kDialogWidth) / 2;
inline constexpr int kDialogTop = (kMainFormHeight - kDialogHeight) / 2;

// A button's caption as drawn in the last frame: its width and the room its button gives it.
struct CaptionFit {
    std::string control;
    float width = 0.0f;
    float room = 0.0f;
};

// What the frames drawn so far repainted: the whole form, or only the animation's rectangle over the
// form kept from the frame before.
struct RepaintCounts {
    long whole = 0;
    long animation = 0;
};

struct AppOptions {
    std::string programDir;                     // empty: the folder of the running program
    std::function<double()> clockMs;            // empty: a steady clock
    std::unique_ptr<MusicPlayer> music;         // empty: the media layer's music stream
    std::function<std::string()> localAddress;  // empty: the PC's own address
    // When set, only events it accepts reach the forms (tests sharing a display with others).
    std::function<bool(const SDL_Event&)> acceptEvent;
    // Program starts go here instead of the system when set (tests).
    std::function<void(const std::string& path, const std::string& workDir)> startProgram;
};

class FrontEndApp : public FrontEndHost {
public:
    explicit FrontEndApp(AppOptions options);
    ~FrontEndApp() override;
    FrontEndApp(const FrontEndApp&) = delete;
    FrontEndApp& operator=(const FrontEndApp&) = delete;

    // Opens the (hidden) main window, creates the main form (the intro runs in there) and shows it.
    bool Start(std::string* error);
    // One pass of the message loop. False once the application has been told to end.
    bool RunFrame();
    // Sleeps until an event arrives or the next thing on screen is due (the animation's next frame, the
    // caret's blink), at most a few tens of milliseconds (the music's end is polled).
    void WaitForWork();
    // Destroys the main form (lists saved, programs started) and the window.
    void Finish();
    // Start, loop, Finish: the program.
    int Run();

    TForm1& Form() { return *form_; }
    SDL_Window* Window() const { return window_; }
    bool Terminated() const { return terminated_; }
    const std::deque<std::string>& PendingMessages() const { return messages_; }
    std::string Clipboard() const;
    // The next frame drawn is read back into *out (RGBA, top row first).
    void CaptureNextFrame(Picture* out) { capture_ = out; }
    // Frames drawn so far: a pass with nothing new to show draws none, a change is drawn once.
    long FramesDrawn() const { return framesDrawn_; }
    // Passes that had something that might show differently (input, a tick of the animation or caret).
    long Changes() const { return changes_; }
    RepaintCounts Repaints() const { return repaints_; }
    // The rectangle the last frame repainted (x, y, w, h), the rest kept from the frame before it.
    SDL_Rect LastRepaint() const { return lastRepaint_; }
    const std::vector<CaptionFit>& Captions() const { return captions_; }

    // FrontEndHost
    void SetApplicationTitle(const std::string& title) override;
    void ShowIntro() override;
    std::string ProgramDir() override;
    std::string LocalAddress() override;
    void ShowMessage(const std::string& text) override;
    void SetClipboardText(const std::string& text) override;
    MusicPlayer& Music() override { return *options_.music; }
    void StartProgram(const std::string& path, const std::string& workDir) override;
    void Terminate() override { terminated_ = true; }

private:
    void HandleEvent(const SDL_Event& e);
    // The animation's frame shown at that time, -1 when it does not play.
    long AnimationFrameAt(double nowMs) const;
    void DrawMainForm();
    void DrawDialog();
    void DrawMessage();
    // Paints the frame's draw data (whole, or clipped to *clip over the last frame kept in the back
    // buffer) and shows it; an empty *clip shows the last frame again.
    void Render(const SDL_Rect* clip);
    uint64_t DrawDataHash() const;
    bool IsAnimationTexture(ImTextureID id) const;
    void ShowAnimationFrame(ImDrawData* d, long frame) const;
    unsigned int MakeTexture(const Picture& p);

    AppOptions options_;
    std::unique_ptr<TForm1> form_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    bool imgui_ = false;
    bool terminated_ = false;
    bool finished_ = false;
    std::deque<std::string> messages_;
    unsigned int logoTexture_ = 0;
    std::vector<unsigned int> harvaneTextures_;
    const AnimationClip* harvane_ = nullptr;
    double harvaneStartMs_ = 0.0;
    // The mouse as our events left it: injected events do not move SDL's own idea of it.
    int mouseX_ = -1, mouseY_ = -1;
    bool mouseHeld_[3] = {false, false, false};
    bool mousePressed_[3] = {false, false, false};
    bool focusDialogEdit_ = false;
    Picture* capture_ = nullptr;
    // What the back buffer shows: the hash of the frame's draw data (the animation's picture left out)
    // and the animation's frame.
    void* copySubBuffer_ = nullptr;  // glXCopySubBufferMESA, where the window system has it
    bool painted_ = false;
    int paintedWidth_ = 0, paintedHeight_ = 0;
    uint64_t paintedHash_ = 0;
    long paintedAnimationFrame_ = -2;
    // The UI may settle over more than one frame after a change: frames are built until one comes out
    // as the one before it. Only a frame that looks different is painted.
    uint64_t builtHash_ = 0;
    bool settling_ = false;
    bool presentDue_ = false;  // the window was exposed: show the kept form again
    long framesDrawn_ = 0;
    long changes_ = 0;
    RepaintCounts repaints_;
    SDL_Rect lastRepaint_{0, 0, 0, 0};
    std::vector<CaptionFit> captions_;
    long shownAnimationFrame_ = -1;
    long shownCaretPhase_ = -1;
    size_t shownMessages_ = 0;
};

}  // namespace frontend
