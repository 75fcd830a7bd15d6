/*
 * Runs a Win32-style message loop, windows, menus and message boxes on top of SDL2, OpenGL and
 * ImGui. Pump pulls SDL events, Translate and Window::HandleSdlEvent turn them into entries of one
 * queue, and PeekMessage or GetMessage take them out for DispatchMessage, which calls the window's
 * own procedure or DefWindowProc. Menus run in RunModal, a nested loop that reads SDL events
 * itself, draws an ImGui frame per pass and leaves posted messages in the queue for the main loop.
 * The state behind S() is shared by all of this: live windows, queue, modal depth and the window
 * ImGui is bound to. EnsureVideo has to succeed before events can be posted or pumped, and
 * Window::Create calls it first.
 */
#include "platform/window/Window.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/font/GlyphRasterizer.h"
#include "platform/text.h"
#include "platform/window/X11Desktop.h"

namespace plat {
namespace {

Uint32 g_buttonsHeld = 0;  // SDL button mask, as the button events left it

// SDL's button mask as the MK_* flags of a mouse message.
WPARAM ButtonsHeld(Uint32 sdl) {
    WPARAM held = 0;
    if (sdl & SDL_BUTTON_LMASK) held |= MK_LBUTTON;
    if (sdl & SDL_BUTTON_RMASK) held |= MK_RBUTTON;
    if (sdl & SDL_BUTTON_MMASK) held |= MK_MBUTTON;
    return held;
}

constexpr int kStripHeight = 19;  // ImGui's frame height with the default font and padding
// Quiet time after the last move or resize before TickSizeMove reports the burst. SuppressSizeMove
// uses twice this value, 500 ms.
constexpr uint32_t kSizeMoveSettleMs = 250;

// Heap payload of an SDL user event. PostMessage allocates it and frees it if the push fails; once
// pushed, it belongs to Translate, which copies it into the queue and deletes it.
struct PostedMsg {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct State {
    bool sdlUp = false;
    uint32_t userEvent = 0;
    std::vector<Window*> live;                  // windows that exist
    std::vector<std::unique_ptr<Window>> dead;  // destroyed ones stay valid handles until exit
    std::deque<Msg> queue;
    std::function<void(const SDL_Event&)> observer;
    // Number of RunModal loops now nested. Above zero, TickSizeMove and TranslateAccelerator do
    // nothing.
    int modalDepth = 0;
    std::function<void(int)> modalHook;
    // The window whose GL context the ImGui backends are set up for, or null. The ImGui context
    // itself is made once and outlives any change of owner.
    Window* imguiOwner = nullptr;
    bool imguiContext = false;
    // Null stands for the built-in SdlMessageBox.
    MessageBoxFn messageBox = nullptr;
    SDL_Cursor* arrow = nullptr;
    SDL_Cursor* colorCursor = nullptr;
};

// The state is built on first call, so it does not depend on the order in which other static
// objects are initialised.
State& S() {
    static State s;
    return s;
}

}  // namespace

// Can be called repeatedly: once it has succeeded it returns at once, and after a failure sdlUp
// stays false, so the next call tries again.
bool EnsureVideo(std::string* error) {
    State& s = S();
    if (s.sdlUp) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    // Keep the GL library loaded for the whole run: SDL would unload it with the last GL window,
    // and the driver does not come back cleanly (nor do its allocations stay attributable).
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    // The event type has to be known before sdlUp is set, because PostMessage checks only sdlUp
    // before stamping its events with it.
    s.userEvent = SDL_RegisterEvents(1);
    s.sdlUp = true;
    return true;
}

namespace {
bool EnsureSdl(std::string* error) {
    return EnsureVideo(error);
}

// Returns null for an unknown id, such as that of a window destroyed while its events were still
// waiting; callers then drop the event or pick another window.
Window* FindBySdlId(uint32_t id) {
    for (Window* w : S().live)
        if (w->sdlId() == id) return w;
    return nullptr;
}

// Appends straight to the queue. PostMessage takes the way through SDL's event queue instead,
// which also wakes a loop blocked in SDL_WaitEventTimeout.
void Queue(HWND w, UINT m, WPARAM wp = 0, LPARAM lp = 0) {
    S().queue.push_back(Msg{w, m, wp, lp});
}

// Splits a Win32 menu text at its first tab and strips the mnemonic marks: "&Open\tCtrl+O" gives
// the label "Open" and the shortcut "Ctrl+O". Without a tab the shortcut comes back empty.
std::string MenuLabel(const std::string& text, std::string* shortcut) {
    std::string label;
    size_t tab = text.find('\t');
    std::string head = tab == std::string::npos ? text : text.substr(0, tab);
    if (shortcut) *shortcut = tab == std::string::npos ? std::string() : text.substr(tab + 1);
    for (size_t i = 0; i < head.size(); ++i) {
        // Of a doubled ampersand the first is kept, as another follows it, and the second is
        // dropped as a mark: "Cut && Paste" becomes "Cut & Paste".
        if (head[i] == '&' && i + 1 < head.size() && head[i + 1] != '&') continue;
        label += head[i];
    }
    return Cp1252ToUtf8(label);
}

// Binds the ImGui backends to one window at a time. When another window needs a frame, the
// backends are shut down and set up again for it, while the ImGui context and its style stay.
void EnsureImGui(Window* w) {
    State& s = S();
    if (!s.imguiContext) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        // A null name keeps ImGui from writing its settings file to the working directory.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::StyleColorsDark();
        s.imguiContext = true;
    }
    if (s.imguiOwner == w) return;
    if (s.imguiOwner) {
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        s.imguiOwner = nullptr;
    }
    w->MakeCurrent();
    ImGui_ImplSDL2_InitForOpenGL(w->sdl(), w->glContext());
    ImGui_ImplOpenGL2_Init();
    s.imguiOwner = w;
}

void BeginUiFrame(Window* w) {
    EnsureImGui(w);
    // EnsureImGui returns early when the window already owns the backends and then leaves the GL
    // context alone, so it is made current here.
    w->MakeCurrent();
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

// Closes the frame opened by BeginUiFrame and draws it into the back buffer. It does not swap;
// that is left to the caller.
void EndUiFrame(Window* w) {
    ImGui::Render();
    int dw, dh;
    w->GetDrawableSize(&dw, &dh);
    glViewport(0, 0, dw, dh);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
}

void ClearAndBackdrop(Window* w, const std::function<void()>& backdrop) {
    int dw, dh;
    w->GetDrawableSize(&dw, &dh);
    // Client drawing may have left another framebuffer bound or a scissor box on, and glClear
    // obeys both, so they are reset to reach the whole window.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, dw, dh);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (backdrop) backdrop();
}

// Draws the strip titles inside the current ImGui frame; fills the title spans.
void StripContents(Window* w, std::vector<std::pair<float, float>>* spans, int highlight) {
    // The spans are rebuilt with each drawing, in window x coordinates and in menu order, which is
    // what StripClick matches a click against. They stay empty for a window without a strip.
    spans->clear();
    if (!w->HasMenuStrip()) return;
    int dw, dh;
    w->GetDrawableSize(&dw, &dh);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(dw), static_cast<float>(kStripHeight)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's least window height (32) would reach over the top rows of the client area.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin("##strip", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_MenuBar |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    if (ImGui::BeginMenuBar()) {
        int i = 0;
        for (const Menu& m : w->menuStrip()) {
            float x0 = ImGui::GetCursorScreenPos().x;
            std::string label = MenuLabel(m.title, nullptr);
            ImGui::Selectable(label.c_str(), i == highlight, 0, ImGui::CalcTextSize(label.c_str()));
            // The span takes in the spacing after the title, so a click in the gap counts for the
            // title on its left.
            float x1 = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
            spans->push_back({x0, x1});
            ++i;
        }
        ImGui::EndMenuBar();
    }
    ImGui::End();
    // The count has to match the four PushStyleVar calls above.
    ImGui::PopStyleVar(4);
}

// One popup of menu items; returns false once it has closed. *chosen gets the picked id.
bool MenuPopup(const char* id, const Menu& menu, ImVec2 pos, int pass, UINT* chosen) {
    // The popup is opened on the first pass only. Opening it on each pass would bring it back
    // after ImGui has closed it.
    if (pass == 0) {
        ImGui::SetNextWindowPos(pos);
        ImGui::OpenPopup(id);
    }
    if (!ImGui::BeginPopup(id)) return false;
    for (const MenuItem& it : menu.items) {
        // An id of 0 marks a separator, which also leaves 0 free to mean that nothing was chosen.
        if (it.id == 0) {
            ImGui::Separator();
            continue;
        }
        std::string shortcut;
        // ImGui hides what follows "##" but counts it in the item's identity, so two items with
        // the same text stay distinct.
        std::string label = MenuLabel(it.text, &shortcut) + "##" + std::to_string(it.id);
        if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str())) *chosen = it.id;
    }
    // This pass still reports the popup as open; BeginPopup fails on the next one and ends the
    // loop.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return *chosen == 0;
}

// Shows one menu and blocks until it closes, returning the chosen id or 0. The position is in
// window coordinates, strip included, and a negative stripHighlight means the menu does not hang
// from the strip.
UINT RunMenu(HWND owner, const Menu& menu, ImVec2 pos, int stripHighlight) {
    if (!Window::IsWindow(owner)) return 0;
    SendMessage(owner, WM_ENTERMENULOOP, 0, 0);
    UINT chosen = 0;
    int pass = 0;
    std::vector<std::pair<float, float>> spans;
    RunModal(owner, [&] {
        // RunModal clears the window on each pass, so the strip has to be drawn again with the
        // popup. The spans go to a local list and leave the window's own untouched.
        if (stripHighlight >= 0) StripContents(owner, &spans, stripHighlight);
        bool open = MenuPopup("##menu", menu, pos, pass, &chosen);
        ++pass;
        return open;
    });
    // Handlers run inside the loop may have destroyed the owner.
    if (Window::IsWindow(owner)) {
        SendMessage(owner, WM_EXITMENULOOP, 0, 0);
        // The command is posted, not sent, so it is handled from the message loop after the menu
        // has unwound.
        if (chosen) PostMessage(owner, WM_COMMAND, chosen, 0);
    }
    return chosen;
}

// Turns one SDL event into zero or more queued messages. Mouse positions are shifted from window
// to client coordinates by the strip's height.
void Translate(const SDL_Event& e) {
    State& s = S();
    if (e.type == s.userEvent) {
        auto* pm = static_cast<PostedMsg*>(e.user.data1);
        if (!pm) return;
        // A quit message carries no window and passes without the check. Any other is dropped if
        // its window was destroyed between posting and now.
        if (pm->message == WM_QUIT || Window::IsWindow(pm->hwnd)) Queue(pm->hwnd, pm->message, pm->wParam, pm->lParam);
        delete pm;
        return;
    }
    switch (e.type) {
        case SDL_QUIT:
            // SDL's quit names no window, so the longest-living one gets the close request.
            if (!s.live.empty()) Queue(s.live.front(), WM_CLOSE);
            return;
        case SDL_WINDOWEVENT: {
            Window* w = FindBySdlId(e.window.windowID);
            if (w) w->HandleSdlEvent(e);
            return;
        }
        case SDL_MOUSEMOTION: {
            Window* w = FindBySdlId(e.motion.windowID);
            if (!w) return;
            int strip = w->HasMenuStrip() ? kStripHeight : 0;
            // The cursor message goes ahead of the move, so the procedure can set the cursor for
            // the area first. Its lParam is the hit code, decided here from the y position.
            Queue(w, WM_SETCURSOR, 0, e.motion.y < strip ? HTMENU : HTCLIENT);
            Queue(w, WM_MOUSEMOVE, ButtonsHeld(e.motion.state), MAKELPARAM(e.motion.x, e.motion.y - strip));
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            Window* w = FindBySdlId(e.button.windowID);
            if (!w) return;
            int strip = w->HasMenuStrip() ? kStripHeight : 0;
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Presses on the strip do not reach the client as button messages; a left press
            // becomes a non-client click in screen coordinates. With the window at (100, 50), a
            // press at (10, 5) is client (10, -14), and ClientToScreen adds the 19 back to give
            // (110, 55).
            if (e.button.y < strip) {
                if (down && e.button.button == SDL_BUTTON_LEFT) {
                    POINT p = w->ClientToScreen({e.button.x, e.button.y - strip});
                    Queue(w, WM_NCLBUTTONDOWN, 0, MAKELPARAM(p.x, p.y));
                }
                return;
            }
            LPARAM lp = MAKELPARAM(e.button.x, e.button.y - strip);
            // The buttons held after this event, as the messages carry them.
            const Uint32 bit = SDL_BUTTON(e.button.button);
            g_buttonsHeld = down ? (g_buttonsHeld | bit) : (g_buttonsHeld & ~bit);
            const WPARAM held = ButtonsHeld(g_buttonsHeld);
            if (e.button.button == SDL_BUTTON_LEFT) Queue(w, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, held, lp);
            if (e.button.button == SDL_BUTTON_RIGHT) Queue(w, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, held, lp);
            if (e.button.button == SDL_BUTTON_MIDDLE) Queue(w, down ? WM_MBUTTONDOWN : WM_MBUTTONUP, held, lp);
            return;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            Window* w = FindBySdlId(e.key.windowID);
            // A key event whose window is not found goes to the oldest live window.
            if (!w && !s.live.empty()) w = s.live.front();
            if (!w) return;
            // This is not the Win32 key layout: the low 16 bits hold SDL's modifier mask and bit
            // 16 the repeat flag, while wParam holds an SDL keycode. DefWindowProc and
            // TranslateAccelerator decode it the same way, so the three change together.
            LPARAM lp = static_cast<LPARAM>(e.key.keysym.mod) | (static_cast<LPARAM>(e.key.repeat ? 1 : 0) << 16);
            Queue(w, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(e.key.keysym.sym), lp);
            return;
        }
        default:
            return;
    }
}

// Pulls every waiting SDL event into the queue; with wait, first blocks up to timeoutMs.
void Pump(bool wait, int timeoutMs) {
    State& s = S();
    if (!s.sdlUp) return;
    SDL_Event e;
    bool got = false;
    if (wait)
        got = SDL_WaitEventTimeout(&e, timeoutMs) != 0;
    else
        got = SDL_PollEvent(&e) != 0;
    while (got) {
        // The observer sees the raw event before ImGui and the translation do.
        if (s.observer) s.observer(e);
        if (s.imguiContext) ImGui_ImplSDL2_ProcessEvent(&e);
        Translate(e);
        got = SDL_PollEvent(&e) != 0;
    }
    // Runs even when no event came, because a burst of moves ends by time passing. The loop walks
    // a copy of the list, so a change to the live windows cannot upset it.
    for (Window* w : std::vector<Window*>(s.live)) w->TickSizeMove();
}

bool AnySizeMovePending() {
    for (Window* w : S().live)
        if (w->SizeMovePending()) return true;
    return false;
}

}  // namespace

int MenuStripHeight() {
    return kStripHeight;
}

// Makes the SDL window, its GL context and icon, then enters it in the live list. On failure the
// half-made object is deleted and null returned, with SDL's message in error if given. A
// successful one is not for the caller to delete: Destroy hands it to the dead list.
Window* Window::Create(const WindowDesc& desc, std::string* error) {
    if (!EnsureSdl(error)) return nullptr;
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    // SDL reads these attributes while creating the window and context, so they have to be set
    // beforehand.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    auto* w = new Window();
    w->title_ = desc.title;
    w->menus_ = desc.menuStrip;
    w->proc_ = desc.proc;
    // A window starts out windowed whatever the caller asks, since WS_POPUP is the flag SetStyle
    // takes as the switch to full screen.
    w->style_ = desc.style & ~WS_POPUP;
    // The strip is added on top of the requested client height: 480 rows with menus make a window
    // of 499.
    int strip = desc.menuStrip.empty() ? 0 : kStripHeight;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (desc.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    w->sdl_ = SDL_CreateWindow(Cp1252ToUtf8(desc.title).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               std::max(1, desc.clientWidth), std::max(1, desc.clientHeight + strip), flags);
    if (!w->sdl_) {
        if (error) *error = SDL_GetError();
        delete w;
        return nullptr;
    }
    w->gl_ = SDL_GL_CreateContext(w->sdl_);
    if (!w->gl_) {
        if (error) *error = SDL_GetError();
        SDL_DestroyWindow(w->sdl_);
        delete w;
        return nullptr;
    }
    w->sdlId_ = SDL_GetWindowID(w->sdl_);
    SDL_GL_MakeCurrent(w->sdl_, w->gl_);
    SDL_SetWindowMinimumSize(w->sdl_, 100, 100 + strip);
    if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(WindowIconPixels()), 32, 32, 32,
                                                               32 * 4, SDL_PIXELFORMAT_ARGB8888)) {
        SDL_SetWindowIcon(w->sdl_, icon);
        SDL_FreeSurface(icon);
    }
    S().live.push_back(w);
    // Size and move events caused by the creation itself should not count as the user dragging the
    // window.
    w->SuppressSizeMove(std::max(1, desc.clientWidth), std::max(1, desc.clientHeight + strip));
    EnsureImGui(w);
    SetArrowCursor();
    return w;
}

// A second call after completion returns at once, as sdl_ is null by then. WM_DESTROY goes out
// first, while the window and its GL context still exist for the procedure to use.
void Window::Destroy() {
    if (!sdl_) return;
    SendMessage(this, WM_DESTROY, 0, 0);
    State& s = S();
    if (s.imguiOwner == this) {
        // Shutting down the renderer deletes GL objects, which needs the context they live in to
        // be current.
        MakeCurrent();
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        s.imguiOwner = nullptr;
    }
    SDL_SetWindowGrab(sdl_, SDL_FALSE);
    SDL_GL_MakeCurrent(sdl_, nullptr);
    SDL_GL_DeleteContext(gl_);
    SDL_DestroyWindow(sdl_);
    sdl_ = nullptr;
    gl_ = nullptr;
    s.live.erase(std::remove(s.live.begin(), s.live.end(), this), s.live.end());
    // Messages still waiting for this window are thrown away, but a quit message is kept so that
    // the main loop still ends.
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [this](const Msg& m) { return m.hwnd == this && m.message != WM_QUIT; }),
                  s.queue.end());
    // The object is parked instead of deleted because callers further up, such as RunModal, still
    // hold the pointer and test it with IsWindow.
    s.dead.emplace_back(this);
}

void Window::MakeCurrent() {
    if (sdl_ && SDL_GL_GetCurrentContext() != gl_) SDL_GL_MakeCurrent(sdl_, gl_);
}

// Leaves out the menu strip: a window 499 high with menus has a client area of 480. The height
// does not go below 0.
RECT Window::GetClientRect() const {
    RECT r;
    if (!sdl_) return r;
    int w, h;
    SDL_GetWindowSize(sdl_, &w, &h);
    r.right = w;
    r.bottom = std::max(0, h - (HasMenuStrip() ? kStripHeight : 0));
    return r;
}

// Covers the area SDL reports, with the strip but without the window manager's frame.
RECT Window::GetWindowRect() const {
    RECT r;
    if (!sdl_) return r;
    int x, y, w, h;
    SDL_GetWindowPosition(sdl_, &x, &y);
    SDL_GetWindowSize(sdl_, &w, &h);
    r = {x, y, x + w, y + h};
    return r;
}

// Also shows the window. The size is announced to SuppressSizeMove before the change, so that the
// resulting events are known as our own.
void Window::SetWindowRect(const RECT& r) {
    if (!sdl_) return;
    SuppressSizeMove(std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top));
    SDL_SetWindowSize(sdl_, std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top));
    SDL_SetWindowPosition(sdl_, r.left, r.top);
    SDL_ShowWindow(sdl_);
}

void Window::SetClientSize(int w, int h) {
    if (!sdl_) return;
    const int height = std::max(1, h + (HasMenuStrip() ? kStripHeight : 0));
    SuppressSizeMove(std::max(1, w), height);
    SDL_SetWindowSize(sdl_, std::max(1, w), height);
}

void Window::GetDrawableSize(int* w, int* h) const {
    *w = *h = 0;
    if (sdl_) SDL_GL_GetDrawableSize(sdl_, w, h);
}

// GL counts y from the bottom, so a strip at the top leaves the origin at 0 and only shortens the
// height: 499 drawable rows give a viewport of 480.
void Window::GetClientViewport(int* x, int* y, int* w, int* h) const {
    int dw, dh;
    GetDrawableSize(&dw, &dh);
    int strip = HasMenuStrip() ? kStripHeight : 0;
    *x = 0;
    *y = 0;
    *w = dw;
    *h = std::max(0, dh - strip);
}

// With the window at (100, 50) and a strip of 19, client point (10, 20) becomes screen point (110,
// 89).
POINT Window::ClientToScreen(POINT p) const {
    int x = 0, y = 0;
    if (sdl_) SDL_GetWindowPosition(sdl_, &x, &y);
    return {p.x + x, p.y + y + (HasMenuStrip() ? kStripHeight : 0)};
}

// The reverse of ClientToScreen. A point over the strip comes out with a negative y, which is how
// DefWindowProc recognises it in the hit test.
POINT Window::ScreenToClient(POINT p) const {
    int x = 0, y = 0;
    if (sdl_) SDL_GetWindowPosition(sdl_, &x, &y);
    return {p.x - x, p.y - y - (HasMenuStrip() ? kStripHeight : 0)};
}

// Stores the whole style, but only a change of WS_POPUP has an effect: set means full screen,
// clear means windowed.
void Window::SetStyle(DWORD style) {
    if (!sdl_) return;
    bool full = (style & WS_POPUP) != 0;
    bool wasFull = IsFullscreen();
    style_ = style;
    if (full == wasFull) return;
    // Called without a size, as the switch may pass through several; each size event in the next
    // 500 ms is then ignored.
    SuppressSizeMove();
    if (full) {
        if (WindowManagerRunning(sdl_)) {
            SDL_SetWindowFullscreen(sdl_, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            // Nobody would act on the request: SDL would count the window as the display's size
            // while it keeps its own. Cover the display ourselves.
            savedRect_ = GetWindowRect();
            SDL_Rect b;
            // SDL returns a negative index when it cannot tell the display, and the first display
            // is used then.
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(sdl_)), &b) == 0) {
                SDL_SetWindowPosition(sdl_, b.x, b.y);
                SDL_SetWindowSize(sdl_, b.w, b.h);
            }
            SDL_RaiseWindow(sdl_);
            // Remembers which of the two ways was taken, so that leaving full screen undoes the
            // same one.
            ownFullscreen_ = true;
        }
        SDL_DisableScreenSaver();
    } else {
        if (ownFullscreen_) {
            ownFullscreen_ = false;
            SDL_SetWindowSize(sdl_, std::max<LONG>(1, savedRect_.right - savedRect_.left),
                              std::max<LONG>(1, savedRect_.bottom - savedRect_.top));
            SDL_SetWindowPosition(sdl_, savedRect_.left, savedRect_.top);
        } else {
            SDL_SetWindowFullscreen(sdl_, 0);
        }
        SDL_EnableScreenSaver();
    }
}

bool Window::IsMinimized() const {
    // Either the state noted from window events or SDL's own flag is enough.
    return sdl_ && (minimized_ || (SDL_GetWindowFlags(sdl_) & SDL_WINDOW_MINIMIZED));
}
bool Window::IsMaximized() const {
    return sdl_ && (SDL_GetWindowFlags(sdl_) & SDL_WINDOW_MAXIMIZED);
}

void Window::Show() {
    if (sdl_) SDL_ShowWindow(sdl_);
}

void Window::SetTitle(const std::string& title) {
    title_ = title;
    if (sdl_) SDL_SetWindowTitle(sdl_, Cp1252ToUtf8(title).c_str());
}

void Window::ClipCursor(bool confine) {
    if (sdl_) SDL_SetWindowGrab(sdl_, confine ? SDL_TRUE : SDL_FALSE);
}

// Opens a period of 500 ms in which move and size events count as ours: called at tick 1000, it
// lasts until 1500. The size is the full window's, strip included; with no positive width both
// values are stored as 0, which stands for any size.
void Window::SuppressSizeMove(int w, int h) {
    suppressUntil_ = SDL_GetTicks() + kSizeMoveSettleMs * 2;
    suppressW_ = w > 0 ? w : 0;
    suppressH_ = w > 0 ? h : 0;
}

void Window::DrawMenuStrip() {
    if (!HasMenuStrip()) return;
    BeginUiFrame(this);
    StripContents(this, &titleSpans_, -1);
    EndUiFrame(this);
}

// The backdrop goes under the strip, and both are finished in the back buffer before the swap
// shows them together.
void Window::DrawChromeAndSwap() {
    if (!sdl_) return;
    MakeCurrent();
    ClearAndBackdrop(this, backdrop_);
    DrawMenuStrip();
    SDL_GL_SwapWindow(sdl_);
}

namespace {
constexpr int kTextSize = 13;     // the desktop's sans-serif face at the size of a dialog's text
constexpr int kSmallestText = 8;  // a line too long for the window is drawn down to this size
constexpr int kTextMargin = 4;

// The window's default font at a size, opened once and kept to the end of the run (no font is
// closed while the exit tears the libraries down).
const GlyphRasterizer* DefaultFont(int size) {
    static auto* fonts = new std::map<int, std::unique_ptr<GlyphRasterizer>>();
    auto& font = (*fonts)[size];
    // A size that fails to open stays in the map too, so later calls return null without trying
    // again.
    if (!font) {
        font = std::make_unique<GlyphRasterizer>();
        font->Open("Sans", size, false, false);
    }
    return font->IsOpen() ? font.get() : nullptr;
}

// Adds up the cell widths byte by byte, as the text is single-byte. The optional cell is raised to
// the tallest glyph and not reset, so the caller starts it at 0.
int TextWidth(const GlyphRasterizer* font, const std::string& text, int* cell) {
    int width = 0;
    for (unsigned char c : text) {
        int cx = 0, cy = 0;
        font->Measure(c, &cx, &cy);
        width += cx;
        if (cell) *cell = std::max(*cell, cy);
    }
    return width;
}
}  // namespace

// Gives opaque ARGB pixels, top row first, with dark text centred on white. A width or height of 0
// or less gives an empty picture.
std::vector<uint32_t> RenderTextLine(const std::string& text, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    std::vector<uint32_t> out(static_cast<size_t>(width) * height, 0xFFFFFFFFu);
    // The line fits the client area: a smaller size of the face, and at the smallest size the text
    // cut with an ellipsis.
    const int room = std::max(1, width - 2 * kTextMargin);
    const GlyphRasterizer* font = nullptr;
    std::string line = text;
    // Tries 13 down to 8 and stops at the first size that fits. If none fits, the font left is
    // that of size 8.
    for (int size = kTextSize; size >= kSmallestText; --size) {
        font = DefaultFont(size);
        if (font && TextWidth(font, text, nullptr) <= room) break;
    }
    // Null here means that the last size tried did not open; the picture stays plain white.
    if (!font) return out;
    // Still too wide at the smallest size: characters go from the end until the rest fits together
    // with the dots, then trailing spaces go, so the dots follow a letter.
    if (TextWidth(font, line, nullptr) > room) {
        while (!line.empty() && TextWidth(font, line + "...", nullptr) > room) line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line += "...";
    }
    int cell = 0;
    const int textWidth = TextWidth(font, line, &cell);
    std::vector<uint8_t> coverage(out.size(), 0);
    int x = (width - textWidth) / 2, y = (height - cell) / 2;
    for (unsigned char c : line) {
        int cx = 0, cy = 0;
        font->Measure(c, &cx, &cy);
        font->Draw(c, x, y, coverage.data(), width, height, width);
        x += cx;
    }
    // Coverage becomes an inverted grey: 0 gives white, 255 gives black, and 64 gives 191, which
    // is 0xFFBFBFBF.
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t v = 255u - coverage[i];
        out[i] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    return out;
}

// Shows one line of text in place of the client picture and swaps at once, drawing the strip over
// it as usual.
void Window::DrawTextLine(const std::string& text) {
    if (!sdl_) return;
    MakeCurrent();
    int cx, cy, cw, ch;
    GetClientViewport(&cx, &cy, &cw, &ch);
    std::vector<uint32_t> picture = RenderTextLine(text, cw, ch);
    ClearAndBackdrop(this, nullptr);
    if (!picture.empty()) {
        // GL takes the rows bottom first.
        std::vector<uint32_t> rows(picture.size());
        for (int r = 0; r < ch; ++r)
            std::memcpy(&rows[static_cast<size_t>(ch - 1 - r) * cw], &picture[static_cast<size_t>(r) * cw],
                        static_cast<size_t>(cw) * 4);
        // The drawing shares the context with the client's own, so the server and client state
        // changed below is saved here and restored after it.
        glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_PIXEL_MODE_BIT | GL_TEXTURE_BIT);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        // glDrawPixels sends its pixels through texturing too, so a unit left enabled would tint
        // the picture.
        for (GLint u = 0; u < units; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glDisable(GL_TEXTURE_2D);
        }
        glActiveTexture(GL_TEXTURE0);
        for (GLenum cap : {GL_BLEND, GL_ALPHA_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_FOG, GL_SCISSOR_TEST})
            glDisable(cap);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glPixelZoom(1, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Places the picture in window pixels directly, whatever matrices are loaded.
        glWindowPos2i(cx, cy);
        // This format and type pair reads each 32-bit word as 0xAARRGGBB, the layout
        // RenderTextLine produces.
        glDrawPixels(cw, ch, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
        glPopClientAttrib();
        glPopAttrib();
    }
    DrawMenuStrip();
    SDL_GL_SwapWindow(sdl_);
}

// Finds the title under a screen x by the spans of the last strip drawing and runs its menu,
// blocking until it closes.
void Window::StripClick(int screenX) {
    int x = screenX - GetWindowRect().left;
    if (titleSpans_.empty() && !menus_.empty()) {
        // The strip has not been drawn yet: the first title starts at the left edge.
        titleSpans_.push_back({0.0f, 60.0f});
    }
    for (size_t i = 0; i < titleSpans_.size() && i < menus_.size(); ++i) {
        if (x >= titleSpans_[i].first && x < titleSpans_[i].second) {
            // Works on a copy, because handlers run inside the menu's loop could replace the menus
            // it came from.
            Menu menu = menus_[i];
            RunMenu(this, menu, ImVec2(titleSpans_[i].first, static_cast<float>(kStripHeight)), static_cast<int>(i));
            return;
        }
    }
}

// Takes the window events for this window: updates the focus and minimised flags, queues the
// matching message and notes moves and sizes for TickSizeMove.
void Window::HandleSdlEvent(const SDL_Event& e) {
    uint32_t now = SDL_GetTicks();
    auto sizeMoved = [&](bool sized) {
        if (IsFullscreen()) return;
        // SDL_TICKS_PASSED compares by difference, so it still works when the 32-bit tick count
        // wraps around.
        if (!SDL_TICKS_PASSED(now, suppressUntil_)) {
            // Ours: a move, any change of a style switch, or the very size we asked for.
            if (!sized || suppressW_ == 0) return;
            int w = 0, h = 0;
            SDL_GetWindowSize(sdl_, &w, &h);
            if (w == suppressW_ && h == suppressH_) return;
        }
        // Each event that counts restarts the settling time, so a long drag stays one burst.
        sizeMoving_ = true;
        lastSizeMoveTicks_ = now;
    };
    RECT c = GetClientRect();
    switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            Queue(this, WM_PAINT);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            minimized_ = true;
            Queue(this, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            Queue(this, WM_SIZE, SIZE_MAXHIDE, 0);
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            minimized_ = false;
            Queue(this, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            minimized_ = false;
            Queue(this, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(c.right, c.bottom));
            break;
        // SDL raises this for sizes set by the program as well as by the user, so one case covers
        // both.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            Queue(this, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
            sizeMoved(true);
            break;
        case SDL_WINDOWEVENT_MOVED:
            sizeMoved(false);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            focused_ = true;
            Queue(this, WM_ACTIVATEAPP, 1, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            focused_ = false;
            Queue(this, WM_ACTIVATEAPP, 0, 0);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            Queue(this, WM_CLOSE);
            break;
        default:
            break;
    }
}

// Turns a finished burst into one enter and exit pair. While a modal loop runs, the burst is kept
// pending and not dropped.
void Window::TickSizeMove() {
    if (!sizeMoving_ || S().modalDepth > 0) return;
    // With the last event at tick 1000, nothing is reported before 1250. The unsigned difference
    // stays right across a wrap of the counter.
    if (SDL_GetTicks() - lastSizeMoveTicks_ < kSizeMoveSettleMs) return;
    // Cleared before the test below, so a burst that ends in full screen or maximised is discarded
    // and not reported later.
    sizeMoving_ = false;
    // X11 has no modal move loop: one settled burst of moves and sizes becomes one pair. A
    // maximised window keeps its back buffer, as a maximise raises no pair either.
    if (IsFullscreen() || IsMaximized()) return;
    Queue(this, WM_ENTERSIZEMOVE);
    Queue(this, WM_EXITSIZEMOVE);
}

// Handles what the window's procedure leaves over, including the steps from raw input to higher
// messages: a strip click opens a menu, and some keys and the right button ask for a context menu.
// WM_CLOSE destroys the window outright, so a procedure that wants to ask first has to catch it.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!Window::IsWindow(hwnd)) return 0;
    switch (message) {
        case WM_CLOSE:
            hwnd->Destroy();
            return 0;
        case WM_NCHITTEST: {
            POINT p = hwnd->ScreenToClient({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return p.y < 0 && hwnd->HasMenuStrip() ? HTMENU : HTCLIENT;
        }
        case WM_NCLBUTTONDOWN:
            // The hit test goes through SendMessage, so the window's own procedure can answer it
            // differently.
            if (SendMessage(hwnd, WM_NCHITTEST, 0, lParam) == HTMENU) {
                // Let the strip measure its titles once before a click is matched against them.
                hwnd->StripClickPublic(GET_X_LPARAM(lParam));
            }
            return 0;
        case WM_SETCURSOR:
            SetArrowCursor();
            ShowCursor(true);
            return 1;
        case WM_SYSCOMMAND:
            if (wParam == SC_KEYMENU && hwnd->HasMenuStrip()) hwnd->StripClickPublic(hwnd->GetWindowRect().left + 1);
            return 0;
        case WM_KEYDOWN: {
            SDL_Keymod mod = static_cast<SDL_Keymod>(lParam & 0xFFFF);
            bool shift = (mod & KMOD_SHIFT) != 0;
            // F10 without modifiers is the menu key. Shift+F10 and the application key ask for a
            // context menu at the client's top left corner, there being no mouse position to use.
            if (wParam == SDLK_F10 && !shift && !(mod & (KMOD_CTRL | KMOD_ALT)))
                SendMessage(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
            else if (wParam == SDLK_APPLICATION || (wParam == SDLK_F10 && shift)) {
                POINT p = hwnd->ClientToScreen({0, 0});
                SendMessage(hwnd, WM_CONTEXTMENU, 0, MAKELPARAM(p.x, p.y));
            }
            return 0;
        }
        // WM_CONTEXTMENU carries screen coordinates, while button messages carry client ones.
        case WM_RBUTTONUP: {
            POINT p = hwnd->ClientToScreen({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            SendMessage(hwnd, WM_CONTEXTMENU, 0, MAKELPARAM(p.x, p.y));
            return 0;
        }
        default:
            return 0;
    }
}

// Calls the procedure directly and returns its result, without touching the queue. A window that
// no longer exists gives 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!Window::IsWindow(hwnd)) return 0;
    if (WindowProc p = hwnd->proc()) return p(hwnd, message, wParam, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Sends the message as an SDL user event, so it takes its turn among the input events and wakes a
// waiting loop. Returns false before SDL is up or when the push fails.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    if (!s.sdlUp) return false;
    SDL_Event e;
    SDL_zero(e);
    e.type = s.userEvent;
    e.user.data1 = new PostedMsg{hwnd, message, wParam, lParam};
    // SDL returns 0 when a filter drops the event and a negative value on error; in both cases the
    // payload is still ours to free.
    if (SDL_PushEvent(&e) != 1) {
        delete static_cast<PostedMsg*>(e.user.data1);
        return false;
    }
    return true;
}

// Falls back to the queue itself when no event can be pushed, so that GetMessage sees the quit
// even then.
void PostQuitMessage(int code) {
    if (!PostMessage(nullptr, WM_QUIT, static_cast<WPARAM>(code), 0))
        Queue(nullptr, WM_QUIT, static_cast<WPARAM>(code));
}

bool PeekMessage(Msg* msg) {
    State& s = S();
    Pump(false, 0);
    if (s.queue.empty()) return false;
    *msg = s.queue.front();
    s.queue.pop_front();
    return true;
}

// Returns at once if a message is already queued. Otherwise it sleeps until an event or the limit,
// then fills the queue.
void WaitMessage(int timeoutMs) {
    State& s = S();
    if (!s.queue.empty() || !s.sdlUp) return;
    // A pending move or size burst ends without any event, so the sleep is cut to 50 ms to let
    // TickSizeMove notice it.
    int limit = AnySizeMovePending() ? 50 : timeoutMs;
    // With a null event SDL leaves what arrived in its own queue, where Pump finds it. A negative
    // limit means one second per call, and GetMessage simply calls again.
    if (SDL_WaitEventTimeout(nullptr, limit < 0 ? 1000 : limit) == 0) {
        Pump(false, 0);
        return;
    }
    Pump(false, 0);
}

// Blocks until a message comes. On WM_QUIT it returns false but still fills msg, whose wParam
// holds the exit code.
bool GetMessage(Msg* msg) {
    while (!PeekMessage(msg)) WaitMessage(-1);
    return msg->message != WM_QUIT;
}

// Sends WM_COMMAND for the first table entry whose key and modifiers match exactly, so
// Ctrl+Shift+S does not fire an entry for Ctrl+S. True means that the key has been used up.
bool TranslateAccelerator(HWND hwnd, const std::vector<Accel>& table, const Msg& msg) {
    if (msg.message != WM_KEYDOWN || S().modalDepth > 0 || !Window::IsWindow(hwnd)) return false;
    SDL_Keymod mod = static_cast<SDL_Keymod>(msg.lParam & 0xFFFF);
    BYTE held = 0;
    if (mod & KMOD_ALT) held |= FALT;
    if (mod & KMOD_CTRL) held |= FCONTROL;
    if (mod & KMOD_SHIFT) held |= FSHIFT;
    SDL_Keycode key = static_cast<SDL_Keycode>(msg.wParam);
    // Lets the keypad's Enter match entries written for Return.
    if (key == SDLK_KP_ENTER) key = SDLK_RETURN;
    for (const Accel& a : table) {
        if (a.key == key && (a.fVirt & (FALT | FCONTROL | FSHIFT)) == held) {
            SendMessage(hwnd, WM_COMMAND, a.cmd, 0);
            return true;
        }
    }
    return false;
}

LRESULT DispatchMessage(const Msg& msg) {
    if (msg.message == WM_QUIT) return 0;
    return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void SetEventObserver(std::function<void(const SDL_Event&)> observer) {
    S().observer = std::move(observer);
}

bool IsModalActive() {
    return S().modalDepth > 0;
}

// The hook runs once per RunModal pass, before drawing, with a pass number that starts at 0 for
// each loop.
void SetModalPassHook(std::function<void(int pass)> hook) {
    S().modalHook = std::move(hook);
}

// Runs a nested loop that draws over the window's backdrop until draw returns false, the window is
// gone or a close is asked for; the last gives false. Mouse and key events go to the observer and
// ImGui but are not translated, so the client gets no input meanwhile.
bool RunModal(HWND hwnd, const std::function<bool()>& draw) {
    State& s = S();
    if (!Window::IsWindow(hwnd)) return false;
    // Lowered again after the loop, so the loop has to be left by break and not by return.
    ++s.modalDepth;
    bool closeRequested = false;
    bool sized = false;
    for (int pass = 0; Window::IsWindow(hwnd); ++pass) {
        SDL_Event e;
        // The first pass does not wait, so the first frame appears at once. Later ones wait up to
        // 15 ms, which keeps ImGui redrawing when no input comes.
        bool got = SDL_WaitEventTimeout(&e, pass == 0 ? 0 : 15) != 0;
        while (got) {
            if (s.observer) s.observer(e);
            ImGui_ImplSDL2_ProcessEvent(&e);
            if (e.type == SDL_QUIT) {
                closeRequested = true;
            } else if (e.type == SDL_WINDOWEVENT) {
                Window* w = FindBySdlId(e.window.windowID);
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        // Closing the modal window ends the loop; a close for another window is
                        // queued for the main loop.
                        if (w == hwnd)
                            closeRequested = true;
                        else if (w)
                            Queue(w, WM_CLOSE);
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                        // Sent at once, since a queued paint would wait until the loop is over.
                        if (w) SendMessage(w, WM_PAINT, 0, 0);
                        break;
                    case SDL_WINDOWEVENT_MOVED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        sized = true;
                        break;
                    default:
                        if (w) w->HandleSdlEvent(e);
                        break;
                }
            } else if (e.type == s.userEvent) {
                Translate(e);  // posted messages wait for the main loop
            }
            got = SDL_PollEvent(&e) != 0;
        }
        // The handlers above may have destroyed the window, so it is tested again before drawing
        // into it.
        if (closeRequested || !Window::IsWindow(hwnd)) break;
        if (s.modalHook) s.modalHook(pass);
        ClearAndBackdrop(hwnd, hwnd->backdropFn());
        BeginUiFrame(hwnd);
        bool keep = draw();
        EndUiFrame(hwnd);
        SDL_GL_SwapWindow(hwnd->sdl());
        if (!keep) break;
    }
    --s.modalDepth;
    // The request was held back during the loop and now reaches the window as an ordinary message,
    // once the caller has unwound.
    if (closeRequested && Window::IsWindow(hwnd)) Queue(hwnd, WM_CLOSE);
    // All moves and sizes seen during the loop are reported as a single pair.
    if (sized && Window::IsWindow(hwnd) && !hwnd->IsFullscreen()) {
        Queue(hwnd, WM_ENTERSIZEMOVE);
        Queue(hwnd, WM_EXITSIZEMOVE);
    }
    return !closeRequested;
}

// ImGui covers the whole window, so the position is taken from the window's corner and not the
// client's: with the window at (100, 50), screen (110, 89) becomes (10, 39).
UINT TrackPopupMenu(const Menu& menu, int screenX, int screenY, HWND owner) {
    if (!Window::IsWindow(owner)) return 0;
    RECT wr = owner->GetWindowRect();
    return RunMenu(owner, menu, ImVec2(static_cast<float>(screenX - wr.left), static_cast<float>(screenY - wr.top)),
                   -1);
}

namespace {
// Only the icon bits of flags are read. SDL's simple box has a single button, so the answer is
// IDOK in each case.
int SdlMessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    Uint32 f = SDL_MESSAGEBOX_INFORMATION;
    if ((flags & 0xF0) == MB_ICONERROR)
        f = SDL_MESSAGEBOX_ERROR;
    else if ((flags & 0xF0) == MB_ICONWARNING)
        f = SDL_MESSAGEBOX_WARNING;
    SDL_Window* parent = nullptr;
    if (Window::IsWindow(owner)) {
        // A full-screen window would hide the box and a grabbed mouse could not reach it.
        owner->ClipCursor(false);
        parent = owner->sdl();
    }
    SDL_ShowSimpleMessageBox(f, Cp1252ToUtf8(caption ? caption : "").c_str(), Cp1252ToUtf8(text ? text : "").c_str(),
                             parent);
    return IDOK;
}
}  // namespace

// Returns the handler in force so far, the built-in one if none was set, so a caller can chain to
// it or restore it. Null brings the built-in one back.
MessageBoxFn SetMessageBoxFunction(MessageBoxFn fn) {
    MessageBoxFn old = S().messageBox ? S().messageBox : SdlMessageBox;
    S().messageBox = fn;
    return old;
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    MessageBoxFn fn = S().messageBox ? S().messageBox : SdlMessageBox;
    return fn(owner, text, caption, flags);
}

// The cursor is made on first use and kept, as this runs on each default WM_SETCURSOR.
void SetArrowCursor() {
    State& s = S();
    if (!s.sdlUp) return;
    if (!s.arrow) s.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (s.arrow) SDL_SetCursor(s.arrow);
}

void ShowCursor(bool show) {
    if (S().sdlUp) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool SetColorCursor(const uint32_t* argb, int width, int height, int hotX, int hotY) {
    State& s = S();
    if (!s.sdlUp || !argb || width <= 0 || height <= 0) return false;
    SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32, width * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
    if (!surf) return false;
    SDL_Cursor* c = SDL_CreateColorCursor(surf, hotX, hotY);
    SDL_FreeSurface(surf);
    if (!c) return false;
    // The new cursor goes in before the old one is freed, because SDL falls back to its default
    // when the active cursor is freed. On an earlier failure the old one stays in use.
    SDL_SetCursor(c);
    if (s.colorCursor) SDL_FreeCursor(s.colorCursor);
    s.colorCursor = c;
    return true;
}

POINT GetCursorPos() {
    int x = 0, y = 0;
    if (S().sdlUp) SDL_GetGlobalMouseState(&x, &y);
    return {x, y};
}

// Drawn once into static storage, so the pointer stays good for the whole run. Pixels are ARGB,
// top row first.
const uint32_t* WindowIconPixels() {
    static uint32_t pixels[32 * 32];
    static bool made = false;
    if (!made) {
        // A dark disc with a pale arrow-head craft pointing up.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // The centre of pixels 0 to 31 lies at 15.5. The corners fall outside the radius
                // and stay transparent.
                float dx = x - 15.5f, dy = y - 15.5f;
                uint32_t p = 0;
                if (dx * dx + dy * dy <= 15.5f * 15.5f) p = 0xFF102040;
                // The craft widens by one pixel on each side every two rows: half is 0 at row 5, 5
                // at row 15 and 10 at row 26.
                int half = (y - 5) / 2;
                // Below row 20 a growing notch is cut from the tail: at row 24 the columns less
                // than 4 from the middle are left out, so two wings remain.
                if (y >= 5 && y <= 26 && std::abs(x - 15) <= half && !(y > 20 && std::abs(x - 15) < (y - 20)))
                    p = 0xFFC8E0FF;
                pixels[y * 32 + x] = p;
            }
        made = true;
    }
    return pixels;
}

// Built on the first call, with a width of 0 meaning not yet made. The height is doubled because
// the AND and XOR masks are stacked in one bitmap.
const CursorImage& ArrowCursorImage() {
    static CursorImage img;
    if (img.width == 0) {
        // A 12 x 19 arrow in a 32 x 32 cell: AND mask 0 where drawn, XOR white inside, black edge.
        const int w = 32, h = 32;
        img.width = w;
        img.height = h * 2;
        img.hotX = 0;
        img.hotY = 0;
        img.mask.assign(static_cast<size_t>(w) * h * 2, 0x00FFFFFF);
        auto setTop = [&](int x, int y, bool andBit, bool xorBit) {
            // Top-down (x, y) of the image; the bitmap is bottom row first, AND mask above XOR.
            int andRow = (h * 2 - 1) - y;  // AND rows are the top half of the bitmap
            // The image's top row, y 0, lands in AND row 63 and XOR row 31.
            int xorRow = (h - 1) - y;
            img.mask[static_cast<size_t>(andRow) * w + x] = andBit ? 0x00FFFFFF : 0;
            img.mask[static_cast<size_t>(xorRow) * w + x] = xorBit ? 0x00FFFFFF : 0;
        };
        // AND set with XOR clear leaves the screen as it is, so the whole cell starts out
        // transparent.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) setTop(x, y, true, false);
        for (int y = 0; y < 19; ++y) {
            // The last column of the row: it grows from 1 at row 0 to 12 at row 11, then goes 12,
            // 10, 8, 6 over rows 12 to 15, and is 0 from row 16 on.
            int span = y < 12 ? y + 1 : (y < 16 ? 12 - (y - 12) * 2 : 0);
            for (int x = 0; x <= span && x < 12; ++x) {
                bool edge = x == 0 || x == span || y == 18 || (y >= 12 && x >= span - 1);
                setTop(x, y, false, !edge);
            }
        }
        // The arrow's tail, three pixels wide and slanting right: columns 4 to 6 at row 12, 7 to 9
        // at row 18. It is white except for the black last row.
        for (int y = 12; y < 19; ++y)
            for (int x = 4 + (y - 12) / 2; x <= 6 + (y - 12) / 2 && x < 12; ++x) setTop(x, y, false, y != 18);
    }
    return img;
}

}  // namespace plat
