/*
 * Answers questions about displays and rendering abilities in Direct3D terms, using SDL for the
 * displays and OpenGL for the rest. CreateGfxSystem builds a GlSystem and runs Probe on it, which
 * opens a hidden window with a GL context, tries out framebuffers and stores the results in member
 * fields. The capability queries then read those fields and need no GL context, while the mode
 * queries ask SDL afresh on each call. The probe results are not kept per display, so they are
 * reported alike for each adapter.
 */
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/gfx/Device.h"
#include "platform/gfx/GlHeaders.h"

namespace plat {
namespace {

// SDL_BITSPERPIXEL counts used bits, so an RGB555 desktop gives 15 although its pixels take two
// bytes; that tells it apart from RGB565 with 16.
D3DFORMAT FromSdl(Uint32 f) {
    switch (SDL_BITSPERPIXEL(f)) {
        case 16:
            return D3DFMT_R5G6B5;
        case 15:
            return D3DFMT_X1R5G5B5;
        default:
            return D3DFMT_X8R8G8B8;  // 24, 30 and 32-bit desktops all render into X8R8G8B8
    }
}

bool IsDisplayFormat(D3DFORMAT f) {
    return f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_X8R8G8B8;
}

// Besides an exact match, a back buffer may only turn the display format's unused bits into alpha.
// R5G6B5 has no spare bit, so it pairs with nothing but itself.
bool BackBufferFits(D3DFORMAT display, D3DFORMAT bb) {
    if (bb == display) return true;
    if (display == D3DFMT_X8R8G8B8) return bb == D3DFMT_A8R8G8B8;
    if (display == D3DFMT_X1R5G5B5) return bb == D3DFMT_A1R5G5B5;
    return false;
}

class GlSystem : public GfxSystem {
public:
    bool Probe(std::string* error);

    UINT GetAdapterCount() override {
        int n = SDL_GetNumVideoDisplays();
        // SDL returns a negative number on failure; cast directly it would become a huge adapter
        // count and defeat the range checks in the other methods.
        return n > 0 ? static_cast<UINT>(n) : 0;
    }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, AdapterIdentifier* id) override {
        if (!id || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        *id = AdapterIdentifier{};
        const char* name = SDL_GetDisplayName(static_cast<int>(adapter));
        // snprintf cuts long names to the size of the field and still ends them with a zero.
        std::snprintf(id->Description, sizeof(id->Description), "%s (%s)", name ? name : "Display", renderer_.c_str());
        std::snprintf(id->Driver, sizeof(id->Driver), "%s", vendor_.c_str());
        // Adding the adapter index gives each display its own identifier although renderer and
        // vendor are the same.
        id->DeviceIdentifier.Data1 = 0x566F6C74u + adapter;
        return D3D_OK;
    }

    // Every distinct resolution of the display, in a 16-bit and a 32-bit format.
    std::vector<DisplayMode> Modes(UINT adapter) {
        // The list is rebuilt on each call, and its order is what gives a mode index its meaning.
        // Each resolution adds two neighbouring entries, 16-bit first, so indices 0 and 1 share
        // one size and differ in format.
        std::vector<DisplayMode> out;
        std::set<std::pair<int, int>> seen;
        int n = SDL_GetNumDisplayModes(static_cast<int>(adapter));
        auto add = [&](int w, int h, int refresh) {
            // The first refresh rate met for a resolution wins; later modes of the same size are
            // dropped.
            if (!seen.insert({w, h}).second) return;
            for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
                out.push_back(DisplayMode{static_cast<UINT>(w), static_cast<UINT>(h), static_cast<UINT>(refresh), f});
        };
        // An SDL error makes n negative, which skips the loop and leaves the desktop and classic
        // sizes.
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(static_cast<int>(adapter), i, &m) == 0) add(m.w, m.h, m.refresh_rate);
        }
        SDL_DisplayMode d;
        if (SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &d) == 0) add(d.w, d.h, d.refresh_rate);
        // The desktop is scaled to: smaller classic resolutions are offered as well.
        if (SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &d) == 0) {
            static const int classic[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1280, 1024}};
            // Both sides must fit: a 1366x768 desktop gains 640x480, 800x600 and 1024x768, but not
            // 1280x960, which is too tall. Refresh rate 0 marks these as sizes with no rate of
            // their own.
            for (auto& c : classic)
                if (c[0] <= d.w && c[1] <= d.h) add(c[0], c[1], 0);
        }
        return out;
    }

    UINT GetAdapterModeCount(UINT adapter) override {
        return adapter < GetAdapterCount() ? static_cast<UINT>(Modes(adapter).size()) : 0;
    }

    HRESULT EnumAdapterModes(UINT adapter, UINT mode, DisplayMode* out) override {
        if (!out || adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        // An index from GetAdapterModeCount fits here as long as the displays have not changed in
        // between, because both calls build the same list.
        auto modes = Modes(adapter);
        if (mode >= modes.size()) return D3DERR_INVALIDCALL;
        *out = modes[mode];
        return D3D_OK;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, DisplayMode* out) override {
        SDL_DisplayMode d;
        // Asks for the desktop mode rather than the current one, so a fullscreen mode switch by
        // SDL does not change the answer.
        if (!out || adapter >= GetAdapterCount() || SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &d) != 0)
            return D3DERR_INVALIDCALL;
        *out = DisplayMode{static_cast<UINT>(d.w), static_cast<UINT>(d.h), static_cast<UINT>(d.refresh_rate),
                           FromSdl(d.format)};
        return D3D_OK;
    }

    // Malformed requests give D3DERR_INVALIDCALL, well-formed ones that cannot be met give
    // D3DERR_NOTAVAILABLE. A window shares the desktop, so windowed use also demands that the
    // display format equals the desktop's.
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT bb, BOOL windowed) override {
        if (adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        if (!IsDisplayFormat(display) || !BackBufferFits(display, bb)) return D3DERR_NOTAVAILABLE;
        if (windowed) {
            DisplayMode desk;
            GetAdapterDisplayMode(adapter, &desk);
            if (desk.Format != display) return D3DERR_NOTAVAILABLE;
        }
        // Both X1R5G5B5 and R5G6B5 count as 16-bit and rely on the single RGB565 result from
        // Probe.
        bool is16 = display != D3DFMT_X8R8G8B8;
        return (is16 ? color16_ : color32_) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                              D3DFORMAT check) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        if (usage & D3DUSAGE_DEPTHSTENCIL) {
            if (rtype != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
            // One working colour depth is enough here; whether a depth format goes with a
            // particular render target is left to CheckDepthStencilMatch. The index test comes
            // first because -1 must not reach the arrays.
            return DepthIndex(check) >= 0 && (depth16_[DepthIndex(check)] || depth32_[DepthIndex(check)])
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        }
        // Formats without depth usage pass when FormatBytes gives them a non-zero size; nothing is
        // asked of GL.
        return FormatBytes(check) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT rt, D3DFORMAT ds) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        int i = DepthIndex(ds);
        if (i < 0) return D3DERR_NOTAVAILABLE;
        // Two bytes per pixel selects the results measured with RGB565, any other size those
        // measured with RGB8.
        bool is16 = FormatBytes(rt) == 2;
        return (is16 ? depth16_[i] : depth32_[i]) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL,
                                       D3DMULTISAMPLE_TYPE samples) override {
        if (adapter >= GetAdapterCount()) return D3DERR_INVALIDCALL;
        if (samples == 0) return D3D_OK;
        // samples_ holds just the counts that Probe confirmed, so a count between two supported
        // ones is refused instead of rounded.
        return samples >= 2 && samples <= 16 && samples_.count(static_cast<int>(samples)) ? D3D_OK
                                                                                          : D3DERR_NOTAVAILABLE;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, Caps* caps) override {
        if (!caps || adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        *caps = caps_;
        // Type and ordinal are filled in on the caller's copy, leaving the shared caps_ untouched.
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, PresentParameters* params,
                         GfxDevice** device) override {
        if (adapter >= GetAdapterCount() || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        Caps caps;
        // Cannot fail here: the checks above are the ones GetDeviceCaps makes, and the pointer is
        // not null.
        GetDeviceCaps(adapter, type, &caps);
        return GfxDevice::CreateGl(this, adapter, type, focus, behaviour, params, caps, device);
    }

private:
    // The returned index addresses depth16_ and depth32_, so its order must match the depths table
    // in Probe. Callers have to test for -1 before indexing.
    static int DepthIndex(D3DFORMAT f) {
        switch (f) {
            case D3DFMT_D16:
                return 0;
            case D3DFMT_D24X8:
                return 1;
            case D3DFMT_D24S8:
                return 2;
            case D3DFMT_D32:
                return 3;
            default:
                return -1;  // D15S1 and D24X4S4 have no GL counterpart
        }
    }

    std::string renderer_, vendor_;
    Caps caps_;
    bool color16_ = false, color32_ = false;
    bool depth16_[4] = {}, depth32_[4] = {};
    std::set<int> samples_;
};

// Fills the fields that the capability queries read, so it has to succeed before the object is
// handed out. The window and context live only for the length of the call and are released on each
// path that created them.
bool GlSystem::Probe(std::string* error) {
    if (!EnsureVideo(error)) return false;
    // Context attributes take effect when a context is created, so they are set before the window
    // and context exist. Profile mask 0 asks for no particular profile, which leaves the
    // fixed-function queries below, such as GL_MAX_LIGHTS, usable.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_Window* w = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) {
        if (error) *error = SDL_GetError();
        return false;
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    if (!ctx) {
        if (error) *error = SDL_GetError();
        SDL_DestroyWindow(w);
        return false;
    }
    SDL_GL_MakeCurrent(w, ctx);
    const char* ver = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* ren = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* ven = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    renderer_ = ren ? ren : "OpenGL";
    vendor_ = ven ? ven : "";
    int major = ver ? std::atoi(ver) : 0;
    // Framebuffer objects are core from OpenGL 3.0. atoi stops at the first dot, so "4.6.0" gives
    // 4 and passes, while "2.1" gives 2 and needs the extension.
    bool ok = major >= 3 || SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object");
    if (ok) {
        GLint maxTex = 0, maxLights = 0, units = 1, maxSamples = 0;
        GLfloat pointRange[2] = {1, 1};
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
        glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
        glGetFloatv(GL_POINT_SIZE_RANGE, pointRange);
        caps_.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
        caps_.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        caps_.MaxTextureWidth = caps_.MaxTextureHeight = static_cast<DWORD>(maxTex);
        // Reports at most 8 lights even when the driver offers more.
        caps_.MaxActiveLights = static_cast<DWORD>(std::min(maxLights, 8));
        // The clamp keeps at least one stage, and no more than kMaxStages even if GL has more
        // units.
        caps_.MaxTextureBlendStages = caps_.MaxSimultaneousTextures =
            static_cast<DWORD>(std::clamp(units, 1, static_cast<int>(kMaxStages)));
        caps_.MaxPointSize = pointRange[1];
        caps_.MaxPrimitiveCount = 0xFFFFF;
        caps_.MaxVertexIndex = 0xFFFFFF;
        // Which colour, depth and sample combinations make a complete framebuffer.
        auto complete = [](GLenum color, GLenum depth, int samples) {
            GLuint fb, rb[2] = {0, 0};
            glGenFramebuffers(1, &fb);
            glBindFramebuffer(GL_FRAMEBUFFER, fb);
            // Names are generated for depth only when it is wanted; the delete below uses the same
            // count.
            glGenRenderbuffers(depth ? 2 : 1, rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
            if (samples)
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, color, 64, 64);
            else
                glRenderbufferStorage(GL_RENDERBUFFER, color, 64, 64);
            GLint got = samples;
            // A driver may round a sample count up. Asking for 3 and getting 4 makes got differ
            // from samples, so 3 is not listed as supported.
            if (samples) glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &got);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
            if (depth) {
                glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
                glRenderbufferStorage(GL_RENDERBUFFER, depth, 64, 64);
                // The packed format carries stencil too and must go to the combined attachment
                // point; the pure depth formats go to the depth one.
                glFramebufferRenderbuffer(
                    GL_FRAMEBUFFER, depth == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                    GL_RENDERBUFFER, rb[1]);
            }
            bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && got == samples;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteRenderbuffers(depth ? 2 : 1, rb);
            glDeleteFramebuffers(1, &fb);
            // An unsupported format raises GL errors; they are drained so that they do not linger
            // into the next trial.
            while (glGetError() != GL_NO_ERROR) {
            }
            return ok;
        };
        color16_ = complete(GL_RGB565, 0, 0);
        color32_ = complete(GL_RGB8, 0, 0);
        // Same order as DepthIndex: D16, D24X8, D24S8, D32.
        const GLenum depths[4] = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH24_STENCIL8,
                                  GL_DEPTH_COMPONENT32};
        for (int i = 0; i < 4; ++i) {
            depth16_[i] = color16_ && complete(GL_RGB565, depths[i], 0);
            depth32_[i] = color32_ && complete(GL_RGB8, depths[i], 0);
        }
        // Each count up to 16 is tried, not just powers of two, and only with RGB8 colour and no
        // depth buffer.
        for (int s = 2; s <= 16 && s <= maxSamples; ++s)
            if (complete(GL_RGB8, 0, s)) samples_.insert(s);
        // 32-bit colour is the one hard requirement; missing 16-bit, depth or multisample support
        // merely makes the matching queries refuse.
        ok = color32_;
        if (!ok && error) *error = "no renderable 32-bit colour format";
    } else if (error) {
        *error = "OpenGL without framebuffer objects";
    }
    // The context is released from the thread before it is deleted, and the window goes last
    // because the context was made for it.
    SDL_GL_MakeCurrent(w, nullptr);
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(w);
    return ok;
}

}  // namespace

// Returns null with the reason in error when the probe fails. Otherwise the caller receives the
// raw pointer, and nothing here keeps a copy to delete later.
GfxSystem* CreateGfxSystem(std::string* error) {
    auto* s = new GlSystem();
    if (!s->Probe(error)) {
        delete s;
        return nullptr;
    }
    return s;
}

}  // namespace plat
