/*
 * Runs the launcher's borderless form: an SDL window with an OpenGL context, in which Dear ImGui
 * draws the controls and passes clicks to the handlers of TForm1 and TForm2. Run calls Start, then
 * alternates RunFrame and WaitForWork until RunFrame returns false, then calls Finish. RunFrame
 * collects input, builds a frame only if something may look different, and compares a hash of the
 * draw data to decide how much Render paints. The animation follows its own path: its texture is
 * swapped inside the last draw data and its rectangle alone is repainted. State lives in the form
 * objects and is read afresh in each built frame, so handlers change fields and never touch
 * widgets.
 */
#include "frontend/FrontEndApp.h"

#include <GL/glx.h>
#include <SDL2/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/IntroWindow.h"
#include "frontend/Music.h"
#include "platform/paths.h"

namespace frontend {
namespace {

// Name, x, y, width and height in form pixels. The radio buttons and labels have zero sizes
// because their drawing uses the position alone. The animation starts at y 64 while the logo
// reaches down to y 88, so the two overlap by 24 rows and the animation has to be drawn later.
constexpr ControlPlace kMainForm[] = {
    {"ImageLogo", 0, 0, 500, 88},
    {"RadioButtonDedicatedServer", 16, 91, 0, 0},
    {"RadioButtonLocalServer", 16, 115, 0, 0},
    {"RadioButtonSelectServer", 16, 137, 0, 0},
    {"ButtonDelete", 183, 117, 75, 17},
    {"ButtonAddServer", 183, 137, 75, 17},
    {"ListBox1", 16, 161, 241, 113},
    {"LabelNickName", 16, 286, 0, 0},
    {"EditNick", 80, 281, 177, 21},
    {"LabelIPAddress", 293, 252, 0, 0},
    {"Button1", 271, 247, 18, 22},
    {"ButtonStartGame", 271, 281, 75, 22},
    {"ButtonExit", 418, 281, 75, 22},
    {"AnimateHarvane", 277, 64, 201, 121},
};

// Positions are relative to the dialog's own top left corner, not to the form, since SetCursorPos
// counts from the current ImGui window.
constexpr ControlPlace kDialog[] = {
    {"LabelName", 8, 16, 0, 0},  {"LabelIP", 24, 40, 0, 0},         {"EditName", 72, 16, 153, 21},
    {"EditIP", 72, 40, 121, 21}, {"ButtonCancel", 112, 72, 75, 25}, {"ButtonAdd", 192, 72, 75, 25},
};

// A linear search by exact, case-sensitive name. An unknown name yields a static all-zero place,
// so the returned reference stays valid in that case too.
const ControlPlace& FindPlace(const ControlPlace* table, size_t n, const char* name) {
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(table[i].name, name) == 0) return table[i];
    static const ControlPlace none{"", 0, 0, 0, 0};
    return none;
}

// Scales bytes to ImGui's range of 0 to 1: a channel of 51 becomes 0.2.
ImVec4 Col(Rgb c, float a = 1.0f) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, a);
}
ImU32 Col32(Rgb c) {
    return IM_COL32(c.r, c.g, c.b, 255);
}

// The blink period as RunFrame and WaitForWork see it. Time divided by it gives a phase number:
// 1000 ms is phase 2, and phase 3 begins at 1200 ms.
constexpr double kCaretBlinkMs = 400.0;
constexpr SDL_Rect kNothing{0, 0, 0, 0};  // a frame shown again as it is

// A steady clock never jumps when the system time is set, so animation and caret phases only move
// forward.
double SteadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Windows-1252's characters, so that every byte of a list file can be shown.
const ImWchar kCp1252Ranges[] = {0x0020, 0x00FF, 0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x0178, 0x017D, 0x017E, 0x0192,
                                 0x0192, 0x02C6, 0x02C6, 0x02DC, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2022, 0x2026, 0x2026,
                                 0x2030, 0x2030, 0x2039, 0x203A, 0x20AC, 0x20AC, 0x2122, 0x2122, 0};

// ImGui edits through a raw pointer into the string. Resizing sets the string's length to that of
// the edited text and may move its storage, so Buf must be pointed at the new data before ImGui
// writes on.
int ResizeCallback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

// An edit box of the form's colours over a string of any length.
void Edit(const char* id, EditState& edit, float width) {
    // The same colour serves the normal, hovered and active states, so the box always shows what
    // the form chose and does not react to the pointer.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Col(edit.color));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Col(edit.color));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Col(edit.color));
    ImGui::PushStyleColor(ImGuiCol_Text, Col(kAqua));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));  // 21 pixels high
    ImGui::BeginDisabled(!edit.enabled);
    ImGui::SetNextItemWidth(width);
    // The size passed counts the terminating zero, which a std::string stores beyond its capacity,
    // hence the plus one. The string itself goes along as user data for ResizeCallback to grow.
    ImGui::InputText(id, edit.text.data(), edit.text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, ResizeCallback,
                     &edit.text);
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
}

// Asks about the item submitted last, so it must be called directly after its widget.
void HandCursorOnHover() {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Non-null only while RunFrame draws the main form and the dialog. It points at captions_, which
// is emptied before each built frame.
std::vector<CaptionFit>* g_captions = nullptr;  // the frame's captions, when someone is measuring

// A button at its place; a caption wider than the button is drawn narrower, never cut off.
bool Button(const char* label, const ControlPlace& p) {
    ImGui::SetCursorPos(ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)));
    // With a horizontal frame padding of 2, a 75 pixel button has room for 71. A caption 142 wide
    // then gets the scale 0.5, while one of 60 keeps 1.
    const float room = static_cast<float>(p.w) - 2.0f * ImGui::GetStyle().FramePadding.x;
    const float width = ImGui::CalcTextSize(label, nullptr, true).x;
    const float scale = width > room && width > 0.0f ? room / width : 1.0f;
    // The font scale belongs to the whole ImGui window, so it is put back to 1 right after the
    // button; otherwise every later control would shrink too.
    if (scale != 1.0f) ImGui::SetWindowFontScale(scale);
    // Measured again under the new scale, so the recorded width is the one really drawn.
    const float drawn = ImGui::CalcTextSize(label, nullptr, true).x;
    const bool clicked = ImGui::Button(label, ImVec2(static_cast<float>(p.w), static_cast<float>(p.h)));
    if (scale != 1.0f) ImGui::SetWindowFontScale(1.0f);
    HandCursorOnHover();
    if (g_captions) g_captions->push_back(CaptionFit{p.name, drawn, room});
    return clicked;
}

void Label(const std::string& text, const ControlPlace& p) {
    ImGui::SetCursorPos(ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)));
    // Unformatted output with an explicit end shows percent signs in the text as they are.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

// The message box's text: the CR of a "\n\r" line break has no place on screen.
std::string ShownText(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

}  // namespace

const ControlPlace& MainFormPlace(const char* name) {
    return FindPlace(kMainForm, std::size(kMainForm), name);
}
const ControlPlace& DialogPlace(const char* name) {
    return FindPlace(kDialog, std::size(kDialog), name);
}

// Fills in the clock and the music player once, so later code can use them without a test. The
// other hooks may stay empty; the methods that use them test for that at each call.
FrontEndApp::FrontEndApp(AppOptions options) : options_(std::move(options)) {
    if (!options_.clockMs) options_.clockMs = SteadyMs;
    if (!options_.music) options_.music = CreateMusicPlayer();
}

// Finish does its work once only, so destroying the object after Run has already finished it is
// harmless.
FrontEndApp::~FrontEndApp() {
    Finish();
}

std::string FrontEndApp::ProgramDir() {
    return options_.programDir.empty() ? FrontEndHost::ProgramDir() : options_.programDir;
}

std::string FrontEndApp::LocalAddress() {
    return options_.localAddress ? options_.localAddress() : FrontEndHost::LocalAddress();
}

void FrontEndApp::StartProgram(const std::string& path, const std::string& workDir) {
    if (options_.startProgram)
        options_.startProgram(path, workDir);
    else
        FrontEndHost::StartProgram(path, workDir);
}

// Does nothing before Start has made the window and after Finish has destroyed it.
void FrontEndApp::SetApplicationTitle(const std::string& title) {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

// Only queues the text. RunFrame notices the changed queue length and DrawMessage shows the oldest
// entry first, so the caller does not wait for the player's answer.
void FrontEndApp::ShowMessage(const std::string& text) {
    messages_.push_back(text);
}

void FrontEndApp::SetClipboardText(const std::string& text) {
    SDL_SetClipboardText(text.c_str());
}

std::string FrontEndApp::Clipboard() const {
    char* t = SDL_GetClipboardText();
    // SDL hands over an allocated string, so it is copied first and then released with SDL_free.
    std::string s = t ? t : "";
    SDL_free(t);
    return s;
}

// Runs its own loop and returns only when the intro has closed. If the intro cannot be created,
// the reason goes to standard error and the launcher carries on without it.
void FrontEndApp::ShowIntro() {
    IntroWindow intro(ProgramDir(), options_.clockMs);
    std::string error;
    if (!intro.Create(&error)) {
        std::fprintf(stderr, "VoltrixMain: no intro: %s\n", error.c_str());
        return;
    }
    while (!intro.Closed()) {
        intro.RunFrame();
        SDL_Delay(5);
    }
    // Quitting during the intro ends the whole launcher: the next RunFrame sees the flag and
    // returns false.
    if (intro.QuitRequested()) terminated_ = true;
}

// Needs the form's GL context to be current, and rows packed without gaps, four bytes a pixel. The
// caller keeps the returned name, and Finish deletes the textures.
unsigned int FrontEndApp::MakeTexture(const Picture& p) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps, and without them the texture would count as
    // incomplete and not be drawn. Nearest also keeps the pixels sharp.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    return tex;
}

// On failure the members made so far stay set, and Finish releases just those. The error pointer
// may be null.
bool FrontEndApp::Start(std::string* error) {
    // The launcher's pictures are small: on the software renderer, waking its pool of drawing threads
    // for each of them costs more than the drawing (the player's own setting wins). The renderer reads
    // the setting once, with the first context; the programs started later must not inherit it.
    const bool ownThreadSetting = !std::getenv("LP_NUM_THREADS");
    if (ownThreadSetting) setenv("LP_NUM_THREADS", "0", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window starts hidden and is shown as the last step, once fonts, textures and form are
    // ready, so an empty window never appears.
    window_ = SDL_CreateWindow(kApplicationTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kMainFormWidth,
                               kMainFormHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!window_) {
        if (error) *error = SDL_GetError();
        return false;
    }
    gl_ = SDL_GL_CreateContext(window_);
    if (ownThreadSetting) unsetenv("LP_NUM_THREADS");
    if (!gl_) {
        if (error) *error = SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(window_, gl_);
    SDL_GL_SetSwapInterval(1);
    // With a copy from the back buffer to the window the back buffer keeps the last frame, and a frame
    // that changes a small part of the form repaints and sends that part alone.
    if (Display* dpy = glXGetCurrentDisplay(); dpy && glXGetCurrentDrawable()) {
        const char* ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
        // The extension string is checked first because glXGetProcAddressARB may return a pointer
        // even for a function the driver does not support. While copySubBuffer_ stays null, Render
        // paints whole frames and swaps buffers.
        if (ext && std::strstr(ext, "GLX_MESA_copy_sub_buffer"))
            copySubBuffer_ =
                reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Tells Finish that there is an ImGui context to shut down.
    imgui_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files into the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A narrow sans close to the width of the classic 8-point dialog font the form's sizes were made for.
    const char* fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
    // The file is tested first because ImGui asserts when it cannot open a font. The range table
    // is static since ImGui keeps the pointer until it builds the font atlas. If either step
    // fails, the built-in font is used.
    if (!plat::IsReadableFile(fontPath) || !io.Fonts->AddFontFromFileTTF(fontPath, 13.0f, nullptr, kCp1252Ranges))
        io.Fonts->AddFontDefault();
    ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
    ImGui_ImplOpenGL2_Init();

    ImGuiStyle& st = ImGui::GetStyle();
    st.WindowPadding = ImVec2(0, 0);
    st.WindowBorderSize = 0;
    st.WindowRounding = 0;
    st.PopupRounding = 0;
    st.PopupBorderSize = 1;
    st.FrameRounding = 0;
    st.FrameBorderSize = 1;
    st.FramePadding = ImVec2(2, 2);
    st.ItemInnerSpacing = ImVec2(5, 4);
    st.DisabledAlpha = 1.0f;  // a disabled control shows exactly the grey its handler gave it
    ImVec4* c = st.Colors;
    c[ImGuiCol_WindowBg] = Col(kBlack);
    c[ImGuiCol_PopupBg] = Col(kBlack);
    c[ImGuiCol_Text] = Col(kSilver);
    c[ImGuiCol_Border] = ImVec4(0.45f, 0.45f, 0.5f, 1.0f);
    c[ImGuiCol_Button] = ImVec4(0.16f, 0.16f, 0.18f, 1.0f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.26f, 0.26f, 0.30f, 1.0f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.36f, 0.36f, 0.42f, 1.0f);
    c[ImGuiCol_FrameBg] = ImVec4(0.08f, 0.08f, 0.10f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.14f, 0.14f, 0.18f, 1.0f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.20f, 0.20f, 0.26f, 1.0f);
    c[ImGuiCol_CheckMark] = Col(kSilver);
    c[ImGuiCol_Header] = Col(kAqua, 0.45f);
    c[ImGuiCol_HeaderHovered] = Col(kAqua, 0.25f);
    c[ImGuiCol_HeaderActive] = Col(kAqua, 0.55f);
    c[ImGuiCol_TextSelectedBg] = Col(kAqua, 0.35f);
    // Fully transparent, so the form keeps its colours behind an open dialog or message.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0.3f);

    logoTexture_ = MakeTexture(LogoPicture());
    // May find nothing. The texture list then stays empty, AnimationFrameAt returns -1, and only
    // the maroon background is drawn.
    harvane_ = FindAviResource("Harvane");
    if (harvane_)
        for (const Picture& f : harvane_->frames) harvaneTextures_.push_back(MakeTexture(f));

    form_ = std::make_unique<TForm1>(*this);
    form_->FormCreate();
    // Makes this window's context current again, whichever one FormCreate left behind.
    SDL_GL_MakeCurrent(window_, gl_);
    // The animation's time starts after FormCreate, so however long that call takes, no frames are
    // skipped.
    harvaneStartMs_ = options_.clockMs();
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    return true;
}

void FrontEndApp::HandleEvent(const SDL_Event& e) {
    // RunFrame has already asked this filter about the events it passes on, so acceptEvent runs
    // twice for them and should give the same answer both times.
    if (options_.acceptEvent && !options_.acceptEvent(e)) return;
    ImGui_ImplSDL2_ProcessEvent(&e);
    // Pointer and window events carrying another window's ID are ignored below, so they do not
    // disturb the mouse state kept here.
    const Uint32 id = SDL_GetWindowID(window_);
    switch (e.type) {
        case SDL_QUIT:
            Terminate();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID != id) break;
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) Terminate();
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) presentDue_ = true;
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.windowID != id) break;
            mouseX_ = e.motion.x;
            mouseY_ = e.motion.y;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.windowID != id) break;
            mouseX_ = e.button.x;
            mouseY_ = e.button.y;
            // Translates SDL's button numbers to ImGui's order of left, right, middle. Other
            // buttons become -1 and are dropped.
            const int b = e.button.button == SDL_BUTTON_LEFT     ? 0
                          : e.button.button == SDL_BUTTON_RIGHT  ? 1
                          : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                 : -1;
            if (b < 0) break;
            mouseHeld_[b] = e.type == SDL_MOUSEBUTTONDOWN;
            // Remembers a press until the next built frame. If down and up arrive in the same
            // poll, mouseHeld_ is already false again, and without this flag the click would be
            // lost.
            if (mouseHeld_[b]) mousePressed_[b] = true;
            break;
        }
        default:
            break;
    }
}

// The frame number counts on without wrapping, and users of it take the remainder by the number of
// textures. At 10 frames a second, 250 ms after the start gives frame 2. The result is -1 when no
// animation is to be shown. form_ must exist.
long FrontEndApp::AnimationFrameAt(double nowMs) const {
    if (!form_->AnimateHarvaneActive || !harvane_ || harvaneTextures_.empty()) return -1;
    return std::max(0L, static_cast<long>((nowMs - harvaneStartMs_) / 1000.0 * harvane_->framesPerSecond));
}

// Ends in one of three ways: nothing to do, the animation's rectangle repainted from the old draw
// data, or a new frame built and painted as far as needed. Returns false once the launcher is to
// stop, or when there is no form.
bool FrontEndApp::RunFrame() {
    if (!form_ || finished_) return false;
    SDL_GL_MakeCurrent(window_, gl_);
    SDL_Event e;
    bool changed = false;
    while (SDL_PollEvent(&e)) {
        // Events a test filters out (other windows' pointer on a shared display) change nothing.
        if (options_.acceptEvent && !options_.acceptEvent(e)) continue;
        HandleEvent(e);
        changed = true;
    }
    if (Music().PollPlayEnd()) {
        form_->MPlayerPlayEnd();
        changed = true;
    }
    // Drawing costs a good part of a core under software rendering: a frame is built only when something
    // may show differently (input, a new animation frame, a message, the edit caret's blink), and painted
    // only when it does.
    const double now = options_.clockMs();
    const long animationFrame = AnimationFrameAt(now);
    // While no edit box wants text the phase is fixed at -1, so time passing alone causes no
    // rebuilds.
    const long caretPhase = ImGui::GetIO().WantTextInput ? static_cast<long>(now / kCaretBlinkMs) : -1;
    // A new frame of the animation alone needs no new frame of the form (see below); its start or stop does.
    if ((animationFrame < 0) != (shownAnimationFrame_ < 0) || caretPhase != shownCaretPhase_ ||
        messages_.size() != shownMessages_ || terminated_)
        changed = true;
    // Stored before drawing because DrawMainForm takes the picture to show from
    // shownAnimationFrame_.
    shownAnimationFrame_ = animationFrame;
    shownCaretPhase_ = caretPhase;
    shownMessages_ = messages_.size();
    // Compared with the frame last painted, not the one last noted, so a tick stays due until it
    // has reached the window.
    const bool animationTick = animationFrame != paintedAnimationFrame_;
    if (changed) ++changes_;
    const auto& a = MainFormPlace("AnimateHarvane");
    const SDL_Rect animationRect{a.x, a.y, a.w, a.h};
    if (!changed && !settling_ && !capture_ && !presentDue_) {
        // A new frame of the animation alone: the last frame's draw data with the animation's new
        // picture, painted over its rectangle.
        if (animationTick && painted_) {
            // ImGui's draw data stays valid until the next NewFrame, so it can be altered and
            // painted again without building the form.
            ShowAnimationFrame(ImGui::GetDrawData(), animationFrame);
            Render(&animationRect);
            paintedAnimationFrame_ = animationFrame;
        }
        return !terminated_;
    }

    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // Set after the SDL backend's NewFrame, which writes its own mouse position, so that the
    // position gathered by HandleEvent wins. A negative mouseX_ is passed on as ImGui's value for
    // no mouse.
    io.MousePos =
        mouseX_ >= 0 ? ImVec2(static_cast<float>(mouseX_), static_cast<float>(mouseY_)) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int b = 0; b < 3; ++b) {
        // A short click counts as down for this one frame. Clearing the flag lets the next built
        // frame see the release.
        io.MouseDown[b] = mouseHeld_[b] || mousePressed_[b];
        mousePressed_[b] = false;
    }
    ImGui::NewFrame();
    captions_.clear();
    g_captions = &captions_;
    DrawMainForm();
    DrawDialog();
    g_captions = nullptr;
    DrawMessage();
    ImGui::Render();

    const uint64_t hash = DrawDataHash();
    // ImGui may need more than one frame to settle, for instance to size a new popup. Frames are
    // therefore built until two in a row hash the same: after results A, B, B the third build
    // clears the flag.
    settling_ = hash != builtHash_;
    builtHash_ = hash;
    // New content repaints everything, a mere animation tick only its rectangle. A pending capture
    // or exposure with unchanged content passes an empty rectangle, which still reaches Render's
    // capture and present steps.
    if (!painted_ || hash != paintedHash_)
        Render(nullptr);
    else if (animationTick)
        Render(&animationRect);
    else if (capture_ || presentDue_)
        Render(&kNothing);
    // Whichever branch ran, the window now matches this build, so both values are recorded even if
    // nothing had to be painted.
    paintedHash_ = hash;
    paintedAnimationFrame_ = animationFrame;
    return !terminated_;
}

// Replaces texture IDs in place inside ImGui's draw data. The rectangle's corners stay as built,
// which relies on all pictures having the size in harvane_. With 12 textures, frame 25 shows the
// one at index 1.
void FrontEndApp::ShowAnimationFrame(ImDrawData* d, long frame) const {
    if (!d || frame < 0 || harvaneTextures_.empty()) return;
    const auto shown = reinterpret_cast<ImTextureID>(
        static_cast<intptr_t>(harvaneTextures_[static_cast<size_t>(frame) % harvaneTextures_.size()]));
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (ImDrawCmd& c : d->CmdLists[l]->CmdBuffer)
            if (IsAnimationTexture(c.TextureId)) c.TextureId = shown;
}

bool FrontEndApp::IsAnimationTexture(ImTextureID id) const {
    // Reverses the cast by which texture names are given to ImGui as IDs.
    const auto tex = static_cast<unsigned int>(reinterpret_cast<intptr_t>(id));
    return std::find(harvaneTextures_.begin(), harvaneTextures_.end(), tex) != harvaneTextures_.end();
}

void FrontEndApp::WaitForWork() {
    // The music's end is polled, so the wait is bounded; otherwise the next frame due sets it.
    double waitMs = 50.0;
    const double now = options_.clockMs();
    if (AnimationFrameAt(now) >= 0) {
        // Time left until the next animation frame. At 10 frames a second the period is 100 ms, so
        // 230 ms after the start 70 ms remain, which the 50 ms limit then cuts short.
        const double period = 1000.0 / harvane_->framesPerSecond;
        waitMs = std::min(waitMs, period - std::fmod(now - harvaneStartMs_, period));
    }
    if (ImGui::GetIO().WantTextInput) waitMs = std::min(waitMs, kCaretBlinkMs - std::fmod(now, kCaretBlinkMs));
    // Another build or present is already owed, so the loop goes on without sleeping.
    if (settling_ || presentDue_) waitMs = 0.0;
    // With a null event pointer SDL leaves the event in the queue for RunFrame to poll. Rounding
    // up avoids waking just before a frame is due and spinning through waits of 0 ms.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(std::ceil(std::max(waitMs, 0.0))));
}

// Reads the form's state and calls its handlers in the middle of drawing. Controls submitted
// before a clicked one still show the old state in this frame and catch up in the next build.
void FrontEndApp::DrawMainForm() {
    TForm1& f = *form_;
    // At the origin, the draw list's screen coordinates equal the window coordinates of
    // SetCursorPos, so both can use the same table of places.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kMainFormWidth, kMainFormHeight));
    ImGui::Begin("##TForm1", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto& logo = MainFormPlace("ImageLogo");
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(logoTexture_)), ImVec2(logo.x, logo.y),
                 ImVec2(logo.x + logo.w, logo.y + logo.h));

    struct Radio {
        const char* name;
        const char* text;
        Mode mode;
    };
    for (const Radio& r : {Radio{"RadioButtonDedicatedServer", "Start Server Only", Mode::DedicatedServer},
                           Radio{"RadioButtonLocalServer", "Start Server and Client", Mode::LocalServer},
                           Radio{"RadioButtonSelectServer", "Join an Extern Server", Mode::SelectServer}}) {
        const auto& p = MainFormPlace(r.name);
        ImGui::SetCursorPos(ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)));
        if (ImGui::RadioButton(r.text, f.CheckedMode() == r.mode)) f.SelectMode(r.mode);
        HandCursorOnHover();
    }
    if (Button("Delete Servers", MainFormPlace("ButtonDelete"))) f.ButtonDeleteClick();
    if (Button("Add Server", MainFormPlace("ButtonAddServer"))) f.ButtonAddServerClick();

    // The server names.
    {
        const auto& p = MainFormPlace("ListBox1");
        ImGui::SetCursorPos(ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, Col(f.ListBox1.color));
        ImGui::PushStyleColor(ImGuiCol_Text, Col(kAqua));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3, 2));
        ImGui::BeginDisabled(!f.ListBox1.enabled);
        // EndListBox may only be called when this returns true, while the disabled state and the
        // styles are undone in both cases.
        if (ImGui::BeginListBox("##ListBox1", ImVec2(static_cast<float>(p.w), static_cast<float>(p.h)))) {
            for (size_t i = 0; i < f.ListBox1.items.size(); ++i) {
                // The row's index serves as its ID, so servers with equal names remain separate
                // items.
                ImGui::PushID(static_cast<int>(i));
                const std::string& item = f.ListBox1.items[i];
                const bool selected = f.ListBox1.itemIndex == static_cast<int>(i);
                // An empty name is drawn as a space, giving the row a label that can still be
                // clicked.
                if (ImGui::Selectable(item.empty() ? " " : item.c_str(), selected))
                    f.ListBox1.itemIndex = static_cast<int>(i);
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
    }

    Label("Nick Name:", MainFormPlace("LabelNickName"));
    {
        const auto& p = MainFormPlace("EditNick");
        ImGui::SetCursorPos(ImVec2(static_cast<float>(p.x), static_cast<float>(p.y)));
        Edit("##EditNick", f.EditNick, static_cast<float>(p.w));
    }
    Label(f.LabelIPAddress, MainFormPlace("LabelIPAddress"));
    if (Button(">", MainFormPlace("Button1"))) f.Button1Click();
    // Refers to the copy button just submitted, which works because Button adds no further item
    // after it.
    if (ImGui::IsItemHovered()) {
        ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(1.0f, 1.0f, 0.88f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4, 2));
        ImGui::SetTooltip("Copy your IP-Address to ClipBoard");
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
    }
    if (Button("Start Game", MainFormPlace("ButtonStartGame"))) f.ButtonStartGameClick();
    if (Button("Exit", MainFormPlace("ButtonExit"))) f.ButtonExitClick();

    // The animation lies over the logo.
    const auto& a = MainFormPlace("AnimateHarvane");
    // Added after the logo so that it covers it. The dialog and the message are separate ImGui
    // windows and still appear above the animation.
    dl->AddRectFilled(ImVec2(a.x, a.y), ImVec2(a.x + a.w, a.y + a.h), Col32(kMaroon));
    if (shownAnimationFrame_ >= 0) {
        const size_t frame = static_cast<size_t>(shownAnimationFrame_) % harvaneTextures_.size();
        // Centres the picture in its place: one 181 wide in the 201 pixel place starts 10 pixels
        // in, at x 287.
        const float x = a.x + (a.w - harvane_->width) * 0.5f, y = a.y + (a.h - harvane_->height) * 0.5f;
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(harvaneTextures_[frame])), ImVec2(x, y),
                     ImVec2(x + harvane_->width, y + harvane_->height));
    }
    ImGui::End();
}

// The form's Visible flag decides, and ImGui's popup is made to follow it. The popup is opened
// once when the flag is first seen set, and closed in the first build that finds it cleared.
void FrontEndApp::DrawDialog() {
    TForm2& d = form_->Form2;
    if (d.Visible && !ImGui::IsPopupOpen("##TForm2")) {
        ImGui::OpenPopup("##TForm2");
        focusDialogEdit_ = true;
    }
    ImGui::SetNextWindowPos(ImVec2(kDialogLeft, kDialogTop));
    ImGui::SetNextWindowSize(ImVec2(kDialogWidth, kDialogHeight));
    if (!ImGui::BeginPopupModal(
            "##TForm2", nullptr,
            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
        return;
    if (!d.Visible) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    Label("LabelName", DialogPlace("LabelName"));
    Label("LabelIp", DialogPlace("LabelIP"));
    const auto& pn = DialogPlace("EditName");
    ImGui::SetCursorPos(ImVec2(static_cast<float>(pn.x), static_cast<float>(pn.y)));
    // Focus is requested for the next widget, so this comes before the name box. It happens once
    // per opening; repeating it would pull the keyboard back from the address box every frame.
    if (focusDialogEdit_) {
        ImGui::SetKeyboardFocusHere();
        focusDialogEdit_ = false;
    }
    Edit("##EditName", d.EditName, static_cast<float>(pn.w));
    const auto& pi = DialogPlace("EditIP");
    ImGui::SetCursorPos(ImVec2(static_cast<float>(pi.x), static_cast<float>(pi.y)));
    Edit("##EditIP", d.EditIP, static_cast<float>(pi.w));
    if (Button("Cancel", DialogPlace("ButtonCancel"))) d.ButtonCancelClick();
    if (Button("Add", DialogPlace("ButtonAdd"))) d.ButtonAddClick();
    // Required only after BeginPopupModal returned true. If a button's handler has just hidden the
    // dialog, the next build closes the popup.
    ImGui::EndPopup();
}

void FrontEndApp::DrawMessage() {
    // Messages queued while the dialog is open wait until it has gone, so the two modal popups
    // never compete.
    if (messages_.empty() || form_->Form2.Visible) return;
    if (!ImGui::IsPopupOpen("##Message")) ImGui::OpenPopup("##Message");
    ImGui::SetNextWindowPos(ImVec2(kMainFormWidth * 0.5f, kMainFormHeight * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    const bool open = ImGui::BeginPopupModal("##Message", nullptr,
                                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // Popped before the early return, so the style stack is balanced whether or not the popup
    // opened.
    ImGui::PopStyleVar(2);
    if (!open) return;
    ImGui::TextUnformatted(kApplicationTitle);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::PushTextWrapPos(kMainFormWidth - 40.0f);
    ImGui::TextUnformatted(ShownText(messages_.front()).c_str());
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 4));
    const float w = std::max(ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x, 75.0f);
    // Centres the 75 pixel button: with 200 pixels of content it moves right by 62.5. The minimum
    // of 75 above keeps the shift from turning negative.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - 75.0f) * 0.5f);
    const bool ok = ImGui::Button("OK", ImVec2(75, 22));
    HandCursorOnHover();
    if (ok || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        // Removed only after its text was drawn. If more messages wait, the next build opens the
        // popup again for the new front entry.
        messages_.pop_front();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

uint64_t FrontEndApp::DrawDataHash() const {
    // FNV-1a over what the frame draws; the animation's picture counts only as "the animation", since its
    // frame is followed apart.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    const ImDrawData* d = ImGui::GetDrawData();
    // Without draw data the hash is just the starting value.
    if (!d) return h;
    for (int l = 0; l < d->CmdListsCount; ++l) {
        const ImDrawList* list = d->CmdLists[l];
        mix(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : list->CmdBuffer) {
            // Every animation picture counts as -1, so swapping them in ShowAnimationFrame or by a
            // tick does not look like a change of the form.
            const intptr_t tex = IsAnimationTexture(c.TextureId) ? -1 : reinterpret_cast<intptr_t>(c.TextureId);
            // The fields are mixed one at a time, not the whole struct, because its padding bytes
            // could differ between equal frames.
            mix(&tex, sizeof tex);
            mix(&c.ClipRect, sizeof c.ClipRect);
            mix(&c.ElemCount, sizeof c.ElemCount);
            mix(&c.IdxOffset, sizeof c.IdxOffset);
            mix(&c.VtxOffset, sizeof c.VtxOffset);
        }
    }
    return h;
}

// Paints the current draw data, serves a pending capture and presents the result. The clip is in
// pixels from the top left; null asks for the whole window.
void FrontEndApp::Render(const SDL_Rect* clip) {
    ImDrawData* d = ImGui::GetDrawData();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    // Where frames are shown by copying from the back buffer, it holds the last frame: the rest of the
    // form is kept from there. Otherwise every frame is painted whole.
    const bool kept = clip && copySubBuffer_ && painted_ && w == paintedWidth_ && h == paintedHeight_;
    // The clip is honoured only if the back buffer still holds a frame of the same size. An empty
    // clip then skips painting altogether, whereas without a kept frame it turns into a full
    // repaint.
    const SDL_Rect r = kept ? *clip : SDL_Rect{0, 0, w, h};
    glViewport(0, 0, w, h);
    if (r.w > 0 && r.h > 0) {
        glEnable(GL_SCISSOR_TEST);
        // OpenGL counts rows from the bottom: in a window 300 high, a rectangle at y 64 with
        // height 121 gets the lower edge 300 - 185 = 115.
        glScissor(r.x, h - (r.y + r.h), r.w, r.h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // Everything that lies over the rectangle is drawn again there (a dialog over the animation),
        // and nothing outside it.
        std::vector<ImVec4> clips;
        const bool whole = r.w == w && r.h == h;
        if (!whole && d) {
            const ImVec4 keep(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.w),
                              static_cast<float>(r.y + r.h));
            for (int l = 0; l < d->CmdListsCount; ++l)
                for (ImDrawCmd& c : d->CmdLists[l]->CmdBuffer) {
                    // The ImGui backend sets its own scissor for each command, so a scissor set
                    // here would be overridden. The commands' clip rectangles are narrowed
                    // instead, and the old ones saved in drawing order.
                    clips.push_back(c.ClipRect);
                    c.ClipRect = ImVec4(std::max(c.ClipRect.x, keep.x), std::max(c.ClipRect.y, keep.y),
                                        std::min(c.ClipRect.z, keep.z), std::min(c.ClipRect.w, keep.w));
                }
        }
        if (d) ImGui_ImplOpenGL2_RenderDrawData(d);
        if (!whole && d) {
            // The same draw data may be painted again on the next tick, so the full clip
            // rectangles must come back, in the order they were saved.
            size_t i = 0;
            for (int l = 0; l < d->CmdListsCount; ++l)
                for (ImDrawCmd& c : d->CmdLists[l]->CmdBuffer) c.ClipRect = clips[i++];
        }
        if (whole)
            ++repaints_.whole;
        else
            ++repaints_.animation;
    }
    lastRepaint_ = r;
    painted_ = true;
    paintedWidth_ = w;
    paintedHeight_ = h;
    // Kept in a local because presentDue_ is cleared before the present step below needs it.
    const bool exposed = presentDue_;
    presentDue_ = false;
    ++framesDrawn_;
    if (capture_) {
        capture_->width = w;
        capture_->height = h;
        capture_->rgba.assign(static_cast<size_t>(w) * h * 4, 0);
        std::vector<uint8_t> rows(capture_->rgba.size());
        // Read before presenting, since the back buffer's contents are undefined after a swap.
        // Rows arrive bottom first and are turned over: output row 0 is the last row read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(&capture_->rgba[static_cast<size_t>(y) * w * 4], &rows[static_cast<size_t>(h - 1 - y) * w * 4],
                        static_cast<size_t>(w) * 4);
        // A capture request serves one frame; the buffer it pointed to belongs to the requester.
        capture_ = nullptr;
    }
    if (!copySubBuffer_) {
        SDL_GL_SwapWindow(window_);
        return;
    }
    // Only what was repainted goes to the window; an exposed window gets the whole frame.
    const SDL_Rect shown = r.w > 0 && r.h > 0 && !exposed ? r : SDL_Rect{0, 0, w, h};
    // The copy also takes its y from the bottom edge. When nothing was painted, as for a capture
    // alone, the whole frame is copied.
    reinterpret_cast<void (*)(Display*, GLXDrawable, int, int, int, int)>(copySubBuffer_)(
        glXGetCurrentDisplay(), glXGetCurrentDrawable(), shown.x, h - (shown.y + shown.h), shown.w, shown.h);
}

// Copes with a Start that stopped halfway, since each resource is tested before its release. The
// order matters: FormDestroy runs while the window still exists, textures and ImGui's GL objects
// go while the context is current, then the context, then the window.
void FrontEndApp::Finish() {
    if (finished_) return;
    // Set first, so a call coming back here from FormDestroy returns at once and RunFrame refuses
    // further frames.
    finished_ = true;
    if (form_) form_->FormDestroy();
    if (imgui_) {
        SDL_GL_MakeCurrent(window_, gl_);
        if (logoTexture_) glDeleteTextures(1, &logoTexture_);
        if (!harvaneTextures_.empty())
            glDeleteTextures(static_cast<GLsizei>(harvaneTextures_.size()), harvaneTextures_.data());
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        imgui_ = false;
    }
    if (gl_) SDL_GL_DeleteContext(gl_);
    gl_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
}

// Returns the exit code: 1 when Start failed, after printing the reason and releasing what it had
// made, otherwise 0.
int FrontEndApp::Run() {
    std::string error;
    if (!Start(&error)) {
        std::fprintf(stderr, "VoltrixMain: %s\n", error.c_str());
        Finish();
        return 1;
    }
    while (RunFrame()) WaitForWork();
    Finish();
    return 0;
}

}  // namespace frontend
