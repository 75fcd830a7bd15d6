// The desktop face: a window with the log list and the administrator's line, as started from the
// launcher without a terminal.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "server/face/Faces.h"

namespace {

class DesktopFace : public IServerFace {
public:
    ~DesktopFace() override {
        if (imgui_) {
            ImGui_ImplOpenGL2_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext();
        }
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        // The video subsystem and the GL library stay up until the process ends: the GL driver
        // does not unload cleanly (the thread sanitizer loses track of it), so it is never unloaded.
    }

    bool Open() {
        // Only a desktop counts: no window on a bare console or an offscreen driver.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        sdl_ = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) return false;
        if (SDL_GL_LoadLibrary(nullptr) != 0) return false;  // held for the whole run
        window_ = SDL_CreateWindow("Voltrix Game Server", 100, 100, 600, 400, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
        if (!window_) return false;
        gl_ = SDL_GL_CreateContext(window_);
        if (!gl_) return false;
        SDL_GL_SetSwapInterval(0);
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // the server stores nothing
        ImGui::StyleColorsLight();
        ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
        ImGui_ImplOpenGL2_Init();
        imgui_ = true;
        return true;
    }

    const char* name() const override { return "desktop"; }

    void AddLogLine(const std::string& line) override {
        log_.Add(line);
        utf8Lines_.push_back(plat::Cp1252ToUtf8(plat::ReplaceControlChars(line)));
        if (utf8Lines_.size() > ServerLogModel::kKeep) utf8Lines_.pop_front();
    }

    void Poll(std::vector<std::string>* adminLines, bool* quit) override {
        SDL_Event e;
        bool events = false;
        // The line's widget sees a key as down or up once a frame: a key pressed and released
        // before the next frame would never be seen down, so its release waits for the frame after.
        std::vector<SDL_Scancode> pressed;
        auto take = [&](const SDL_Event& ev) {
            events = true;
            ImGui_ImplSDL2_ProcessEvent(&ev);
            if (ev.type == SDL_KEYDOWN) pressed.push_back(ev.key.keysym.scancode);
            if (ev.type == SDL_QUIT) *quit = true;
            if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE) *quit = true;
        };
        if (heldRelease_) {
            heldRelease_ = false;
            take(held_);
        }
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_KEYUP &&
                std::find(pressed.begin(), pressed.end(), e.key.keysym.scancode) != pressed.end()) {
                held_ = e;
                heldRelease_ = true;
                break;
            }
            take(e);
        }
        // Redraw on input (and a few frames after it), on a new log line, and a few times a second
        // otherwise: a software-rendered window at the loop's rate would cost a core for nothing.
        auto now = SDL_GetTicks64();
        if (events) settleFrames_ = 3;
        if (settleFrames_ == 0 && log_.revision() == shownRevision_ && now - lastFrame_ < 250) return;
        if (settleFrames_ > 0) --settleFrames_;
        lastFrame_ = now;
        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::Begin("##server", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        float footer = ImGui::GetFrameHeightWithSpacing();
        ImGui::BeginChild("log", ImVec2(0, -footer), true, ImGuiWindowFlags_HorizontalScrollbar);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(utf8Lines_.size()));
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                ImGui::TextUnformatted(utf8Lines_[i].c_str());
        if (log_.revision() != shownRevision_) {
            ImGui::SetScrollHereY(1.0f);  // the newest line stays in view
            shownRevision_ = log_.revision();
        }
        ImGui::EndChild();
        ImGui::SetNextItemWidth(-1);
        if (focusInput_) {
            ImGui::SetKeyboardFocusHere();
            focusInput_ = false;
        }
        if (ImGui::InputText("##admin", input_, sizeof input_, ImGuiInputTextFlags_EnterReturnsTrue)) {
            AdminLineModel model;
            model.Type(input_);
            std::string ansi = model.Submit();
            if (!ansi.empty() && adminLines) adminLines->push_back(ansi);
            input_[0] = '\0';
            focusInput_ = true;
        }
        ImGui::End();
        ImGui::Render();
        int w, h;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.94f, 0.94f, 0.94f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window_);
    }

    void ShowMessageBox(const ServerMessage& msg) override {
        AddLogLine(msg.caption + ": " + msg.text);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, plat::Cp1252ToUtf8(msg.caption).c_str(),
                                 plat::Cp1252ToUtf8(msg.text).c_str(), window_);
    }

private:
    bool sdl_ = false, imgui_ = false, focusInput_ = true;
    bool heldRelease_ = false;
    SDL_Event held_{};
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    ServerLogModel log_;
    std::deque<std::string> utf8Lines_;
    uint64_t shownRevision_ = 0;
    uint64_t lastFrame_ = 0;
    int settleFrames_ = 3;
    char input_[352] = {};
};

}  // namespace

std::unique_ptr<IServerFace> OpenDesktopFace() {
    auto face = std::make_unique<DesktopFace>();
    if (!face->Open()) return nullptr;
    return face;
}
