/*
 * Presents a Direct3D-style fixed-function device on top of OpenGL's fixed-function pipeline.
 * Setters store the wanted state in members, and Draw later compares it with what GL was last
 * given (glRs_ and rsStale_ for render states, GlShadow for the rest) and sends the differences.
 * Code that changes GL outside that path must mark what it touched, or a later draw trusts a stale
 * record. Rendering goes to an off-screen framebuffer of the back buffer's size; Present makes the
 * window swap, and the window's backdrop callback blits that framebuffer, scaled, into the client
 * area. While a state block is being recorded, the setters write into the block instead of the
 * device.
 */
#include "platform/gfx/Device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/DeviceCore.h"
#include "platform/gfx/GlHeaders.h"

namespace plat {

// A set of saved states. A key present in a map, an engaged optional or a true flag means that the
// block covers that state; the value beside it is what ApplyStateBlock will set. CaptureInto
// renews the values but adds and removes no keys, so what a block covers is settled when it is
// recorded or created.
struct GfxDevice::StateBlock {
    std::map<UINT, DWORD> rs;
    std::map<std::pair<UINT, UINT>, DWORD> tss;
    // Bare pointers, stored without taking a reference. ForgetResource nulls them when a resource
    // goes away, so that a later ApplyStateBlock does not bind a dead object.
    std::map<UINT, Texture*> textures;
    std::map<UINT, Matrix> transforms;
    std::optional<Viewport> viewport;
    std::optional<Material> material;
    std::map<DWORD, Light> lights;
    std::map<DWORD, BOOL> lightEnable;
    // Optional because 0 is itself a value to restore: an empty optional means the block leaves
    // the handle alone, while 0 means that it sets the handle to 0.
    std::optional<DWORD> vs, ps;
    // The flag is separate from the pointer because null is a value to restore: with stream true
    // and streamVb null, applying the block unbinds the vertex buffer. The index buffer's flag
    // works the same way.
    bool stream = false;
    VertexBuffer* streamVb = nullptr;
    UINT streamStride = 0;
    bool ib = false;
    IndexBuffer* ibBuf = nullptr;
    UINT ibBase = 0;
};

// What GL holds of what the layer has set. A value not known (a false flag, a tri-state of -1) is
// sent by the next draw that needs it; whatever changes GL behind the draws forgets exactly what it
// touched.
struct GfxDevice::GlShadow {
    // One client array's pointer as last given.
    struct Array {
        bool known = false;
        unsigned buffer = 0;
        const void* pointer = nullptr;
        GLsizei stride = 0;
        GLint size = 0;
        // The pointer is an offset when a buffer is bound and an address when none is, so the
        // buffer name takes part in the comparison: offset 0 in buffer 5 is not offset 0 in buffer
        // 7. For client memory an equal address is enough even when the contents changed, since GL
        // reads the memory at the draw.
        bool Same(unsigned b, const void* p, GLsizei st, GLint n) const {
            return known && buffer == b && pointer == p && stride == st && size == n;
        }
        void Set(unsigned b, const void* p, GLsizei st, GLint n) { *this = Array{true, b, p, st, n}; }
    };
    // One half (colour or alpha) of a unit's combiner.
    struct Half {
        // The op and arguments are kept as the D3D values last given to Combine, not as GL enums,
        // so an unchanged half of a stage costs one comparison instead of a run of glTexEnv calls.
        bool known = false;
        DWORD op = 0, arg1 = 0, arg2 = 0;
        bool Is(DWORD o, DWORD a1, DWORD a2) const { return known && op == o && arg1 == a1 && arg2 == a2; }
    };
    // What one texture unit holds. The int8_t members are tri-states (-1 unknown, 0 off, 1 on);
    // ApplyStages and SetupDraw bring them up to date, and UsePointProgram reads texture2D and
    // coordReplace to learn what the current draw will sample.
    struct Unit {
        int8_t texture2D = -1, combine = -1, coordReplace = -1, coordArray = -1;
        bool bindingKnown = false;
        unsigned binding = 0;
        bool factorKnown = false;
        std::array<float, 4> factor{};
        Half color, alpha;
        Array coords;
    };

    // A separate flag is needed because 0 is a real framebuffer name, the window's own, and so
    // cannot stand for "unknown".
    bool fbKnown = false;
    unsigned fb = 0;
    bool viewportKnown = false;
    std::array<GLint, 4> viewport{};
    bool depthRangeKnown = false;
    std::array<float, 2> depthRange{};
    // 0 is not a GL matrix mode, so here it can mean "not known" without a flag of its own.
    unsigned matrixMode = 0;
    bool projectionKnown = false, projectionOrtho = false;
    Matrix projection;  // for screen vertices: the viewport's x, y, width, height in row 0
    bool modelviewKnown = false;
    Matrix modelview;
    int8_t lighting = -1, colorMaterial = -1, fog = -1, pointSprite = -1, programPointSize = -1, provoking = -1;
    unsigned colorMaterialMode = 0;
    // ApplyLighting clears an entry while GL copies vertex colours into that property, because its
    // value after the draw is then unknown.
    std::array<bool, 4> materialKnown{};  // ambient, diffuse, specular, emission
    std::array<std::array<float, 4>, 4> material{};
    bool shininessKnown = false;
    float shininess = 0;
    // Draws without a colour or normal array take GL's current value, and these flags tell whether
    // it is already the white or the zero they need. A draw that feeds the array clears its flag.
    bool colorWhite = false, normalZero = false;  // the current colour and normal
    bool pointKnown = false;
    std::array<float, 6> point{};  // attenuation, size, least and largest size
    bool programKnown = false;
    unsigned program = 0;
    // Both hold the GL enum, GL_TEXTURE0 + n, not the plain unit number; subtract GL_TEXTURE0
    // before indexing units, as NoteTextureBound does.
    unsigned activeUnit = 0, clientUnit = 0;  // 0: not known
    std::array<Unit, kMaxStages> units;
    int8_t vertexArray = -1, normalArray = -1, colorArray = -1;
    Array vertices, normals, colors;
    bool arrayBufferKnown = false, elementBufferKnown = false;
    unsigned arrayBuffer = 0, elementBuffer = 0;

    // Drops the records that contain a texture or buffer name and keeps enables, combiners and
    // matrices. Names can come back: if texture 5 is deleted and a new one is also named 5, a
    // record saying "unit 0 holds 5" would make the next draw skip a bind it needs.
    void ForgetBindings() {
        for (Unit& u : units) {
            u.bindingKnown = false;
            u.coords.known = false;
        }
        arrayBufferKnown = elementBufferKnown = false;
        vertices.known = normals.known = colors.known = false;
    }
};

namespace {

// Switches a GL capability unless the shadow already agrees. A shadow of -1 equals neither 0 nor
// 1, so an unknown state is sent whichever way it should go. GL_TEXTURE_2D belongs to the active
// unit, so callers select the unit before calling this.
void Cap(GLenum cap, bool on, int8_t* shadow) {
    if (*shadow == (on ? 1 : 0)) return;
    on ? glEnable(cap) : glDisable(cap);
    *shadow = on ? 1 : 0;
}

// The same for client arrays. GL_TEXTURE_COORD_ARRAY belongs to the client-active unit, which is
// chosen by ClientUnit and not by ActiveUnit.
void ClientCap(GLenum array, bool on, int8_t* shadow) {
    if (*shadow == (on ? 1 : 0)) return;
    on ? glEnableClientState(array) : glDisableClientState(array);
    *shadow = on ? 1 : 0;
}

// The render states that a D3DSBT_ALL block covers. SetRenderState does not consult this list;
// there the number only has to be below kRenderStateCount.
constexpr DWORD kValidRenderStates[] = {D3DRS_ZENABLE,
                                        D3DRS_FILLMODE,
                                        D3DRS_SHADEMODE,
                                        D3DRS_ZWRITEENABLE,
                                        D3DRS_ALPHATESTENABLE,
                                        D3DRS_LASTPIXEL,
                                        D3DRS_SRCBLEND,
                                        D3DRS_DESTBLEND,
                                        D3DRS_CULLMODE,
                                        D3DRS_ZFUNC,
                                        D3DRS_ALPHAREF,
                                        D3DRS_ALPHAFUNC,
                                        D3DRS_DITHERENABLE,
                                        D3DRS_ALPHABLENDENABLE,
                                        D3DRS_FOGENABLE,
                                        D3DRS_SPECULARENABLE,
                                        D3DRS_FOGCOLOR,
                                        D3DRS_FOGTABLEMODE,
                                        D3DRS_FOGSTART,
                                        D3DRS_FOGEND,
                                        D3DRS_FOGDENSITY,
                                        D3DRS_EDGEANTIALIAS,
                                        D3DRS_ZBIAS,
                                        D3DRS_RANGEFOGENABLE,
                                        D3DRS_STENCILENABLE,
                                        D3DRS_STENCILFAIL,
                                        D3DRS_STENCILZFAIL,
                                        D3DRS_STENCILPASS,
                                        D3DRS_STENCILFUNC,
                                        D3DRS_STENCILREF,
                                        D3DRS_STENCILMASK,
                                        D3DRS_STENCILWRITEMASK,
                                        D3DRS_TEXTUREFACTOR,
                                        D3DRS_WRAP0,
                                        D3DRS_WRAP0 + 1,
                                        D3DRS_WRAP0 + 2,
                                        D3DRS_WRAP0 + 3,
                                        D3DRS_WRAP0 + 4,
                                        D3DRS_WRAP0 + 5,
                                        D3DRS_WRAP0 + 6,
                                        D3DRS_WRAP0 + 7,
                                        D3DRS_CLIPPING,
                                        D3DRS_LIGHTING,
                                        D3DRS_AMBIENT,
                                        D3DRS_FOGVERTEXMODE,
                                        D3DRS_COLORVERTEX,
                                        D3DRS_LOCALVIEWER,
                                        D3DRS_NORMALIZENORMALS,
                                        D3DRS_DIFFUSEMATERIALSOURCE,
                                        D3DRS_SPECULARMATERIALSOURCE,
                                        D3DRS_AMBIENTMATERIALSOURCE,
                                        D3DRS_EMISSIVEMATERIALSOURCE,
                                        D3DRS_VERTEXBLEND,
                                        D3DRS_CLIPPLANEENABLE,
                                        D3DRS_SOFTWAREVERTEXPROCESSING,
                                        D3DRS_POINTSIZE,
                                        D3DRS_POINTSIZE_MIN,
                                        D3DRS_POINTSPRITEENABLE,
                                        D3DRS_POINTSCALEENABLE,
                                        D3DRS_POINTSCALE_A,
                                        D3DRS_POINTSCALE_B,
                                        D3DRS_POINTSCALE_C,
                                        D3DRS_MULTISAMPLEANTIALIAS,
                                        D3DRS_MULTISAMPLEMASK,
                                        D3DRS_POINTSIZE_MAX,
                                        D3DRS_INDEXEDVERTEXBLENDENABLE,
                                        D3DRS_COLORWRITEENABLE,
                                        D3DRS_TWEENFACTOR,
                                        D3DRS_BLENDOP};

// The D3D comparisons 1 to 8 and the GL ones starting at GL_NEVER run in the same order, so an
// offset is enough: D3DCMP_LESSEQUAL is 4, which gives GL_NEVER + 3, that is GL_LEQUAL. A value of
// 0 counts as "never" and one above 8 as "always".
GLenum CmpGl(DWORD f) {
    return GL_NEVER + std::clamp<DWORD>(f, 1, 8) - 1;
}

// Translates one blend factor; src tells which side of glBlendFunc it is for. Values 12 and 13
// name a pair of factors, so the answer depends on the side, and ApplyRenderStates asks a second
// time with src false to get the destination half. An unknown value gives ONE for the source and
// ZERO for the destination, which is no blending.
GLenum BlendGl(DWORD b, bool src) {
    switch (b) {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_ONE:
            return GL_ONE;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA:
            return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR:
            return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR:
            return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT:
            return GL_SRC_ALPHA_SATURATE;
        case 12:  // both source alpha
            return src ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
        case 13:  // both inverse source alpha
            return src ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
        default:
            return src ? GL_ONE : GL_ZERO;
    }
}

// The names cross over: D3D's INCRSAT stops at the largest value, which is what GL_INCR does,
// while D3D's plain INCR wraps round and so becomes GL_INCR_WRAP. An unknown operation keeps the
// stencil value.
GLenum StencilOpGl(DWORD op) {
    switch (op) {
        case D3DSTENCILOP_ZERO:
            return GL_ZERO;
        case D3DSTENCILOP_REPLACE:
            return GL_REPLACE;
        case D3DSTENCILOP_INCRSAT:
            return GL_INCR;
        case D3DSTENCILOP_DECRSAT:
            return GL_DECR;
        case D3DSTENCILOP_INVERT:
            return GL_INVERT;
        case D3DSTENCILOP_INCR:
            return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR:
            return GL_DECR_WRAP;
        default:
            return GL_KEEP;
    }
}

// A D3DCOLOR is packed as 0xAARRGGBB, while out is ordered red, green, blue, alpha. 0x80FF0000
// gives {1, 0, 0, 0.502}.
void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// The number of vertices, or indices, that a draw consumes: four triangles take 12 as a list but 6
// as a strip or fan, where each triangle after the first adds one. An unknown type gives 0, which
// Draw refuses.
UINT VertexCount(D3DPRIMITIVETYPE t, UINT prims) {
    switch (t) {
        case D3DPT_POINTLIST:
            return prims;
        case D3DPT_LINELIST:
            return prims * 2;
        case D3DPT_LINESTRIP:
            return prims + 1;
        case D3DPT_TRIANGLELIST:
            return prims * 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return prims + 2;
        default:
            return 0;
    }
}

// Draw has already turned away unknown types, since their vertex count is 0, so in practice the
// default branch stands for the triangle list.
GLenum ModeGl(D3DPRIMITIVETYPE t) {
    switch (t) {
        case D3DPT_POINTLIST:
            return GL_POINTS;
        case D3DPT_LINELIST:
            return GL_LINES;
        case D3DPT_LINESTRIP:
            return GL_LINE_STRIP;
        case D3DPT_TRIANGLESTRIP:
            return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN:
            return GL_TRIANGLE_FAN;
        default:
            return GL_TRIANGLES;
    }
}

// The 16-bit formats share one storage format, so a 5-5-5 back buffer is kept as 5-6-5 in GL.
GLenum ColorInternal(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            return GL_RGB565;
        default:
            return GL_RGB8;  // no alpha bits: destination alpha reads as 1
    }
}

// Returns 0 for a format it does not list, and CreateBackBuffer turns that into
// D3DERR_INVALIDCALL. The three formats with stencil bits share 24-bit depth with 8-bit stencil,
// so D15S1 gets more of both than its name says.
GLenum DepthInternal(D3DFORMAT f, bool* stencil) {
    *stencil = false;
    switch (f) {
        case D3DFMT_D16:
        case D3DFMT_D16_LOCKABLE:
            return GL_DEPTH_COMPONENT16;
        case D3DFMT_D24X8:
            return GL_DEPTH_COMPONENT24;
        case D3DFMT_D32:
            return GL_DEPTH_COMPONENT32;
        case D3DFMT_D24S8:
        case D3DFMT_D24X4S4:
        case D3DFMT_D15S1:
            *stencil = true;
            return GL_DEPTH24_STENCIL8;
        default:
            return 0;
    }
}

// The fixed-function vertex shader handles are FVF codes; handles of created shaders never are.
constexpr DWORD kShaderHandleBit = 0x80000000u;

}  // namespace

// Builds the device in an order that matters. The window's context is made current before the
// first GL call, and the back buffer comes before ResetStates, because CreateBackBuffer may fill
// in a zero size or an unknown format that the default viewport then relies on. On success *params
// receives the completed parameters; on failure *out stays null.
HRESULT GfxDevice::CreateGl(GfxSystem* system, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                            PresentParameters* params, const Caps& caps, GfxDevice** out) {
    if (!out || !params) return D3DERR_INVALIDCALL;
    *out = nullptr;
    HWND win = params->hDeviceWindow ? params->hDeviceWindow : focus;
    if (!Window::IsWindow(win)) return D3DERR_INVALIDCALL;
    auto* d = new GfxDevice();
    // Resources are created with this core rather than with the device itself. Release calls the
    // core's Orphan just before it deletes the device, and nothing in this class deletes the core.
    d->core_ = new DeviceCore();
    d->core_->device = d;
    d->window_ = win;
    d->adapter_ = adapter;
    d->type_ = type;
    d->behaviour_ = behaviour;
    d->caps_ = caps;
    d->pp_ = *params;
    d->pp_.hDeviceWindow = win;
    d->shadow_ = std::make_unique<GlShadow>();
    // Nothing has been sent to GL yet, so each render state starts as stale and the first draw
    // sends those that ApplyRenderStates handles, whatever glRs_ happens to contain.
    d->rsStale_.set();
    system->GetAdapterDisplayMode(adapter, &d->desktop_);
    win->MakeCurrent();
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    // This limit counts fixed-function units. Stages from glUnits_ upwards still store and return
    // their states but take no part in a draw; on a GL with 4 units that goes for stage 4 and up.
    d->glUnits_ = std::clamp(units, 1, static_cast<int>(kMaxStages));
    d->hasFogDistance_ = SDL_GL_ExtensionSupported("GL_NV_fog_distance") == SDL_TRUE;
    // Bound to a stage that has no texture but still combines the factor or the colours.
    const uint32_t white = 0xFFFFFFFFu;
    glGenTextures(1, &d->whiteTexture_);
    glBindTexture(GL_TEXTURE_2D, d->whiteTexture_);
    // The default minifying filter expects mipmaps. Without this filter and the level limit the
    // one-texel texture would be incomplete, and GL would treat the unit as if texturing were off.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &white);
    d->ApplyWindowMode();
    HRESULT hr = d->CreateBackBuffer();
    // CreateBackBuffer has removed its own GL objects when it fails, so just the white texture and
    // the core are left to clear up here.
    if (FAILED(hr)) {
        glDeleteTextures(1, &d->whiteTexture_);
        d->core_->Orphan();
        d->core_ = nullptr;
        delete d;
        return hr;
    }
    *params = d->pp_;
    d->ResetStates();
    // The callback holds a bare pointer to the device, which is why Release has to take it off the
    // window before the device is deleted.
    win->SetBackdrop([d] { d->DrawBackdrop(); });
    *out = d;
    return D3D_OK;
}

GfxDevice::~GfxDevice() = default;

ULONG GfxDevice::LiveResources() const {
    return core_ ? static_cast<ULONG>(core_->resources.size()) : 0;
}

// Reset refuses to run while this is above 0, so the program must release its default-pool
// resources first.
UINT GfxDevice::LiveDefaultPoolResources() const {
    UINT n = 0;
    if (core_)
        for (Resource* r : core_->resources)
            if (r->pool() == D3DPOOL_DEFAULT) ++n;
    return n;
}

// Above one owner reference this just counts down. The last call takes the callback off the
// window, deletes GL objects while the window still exists, orphans the core and deletes the
// device, after which no member may be touched; that is why the count to return is taken at the
// start. A result above 0 from the last call is the number of resources still alive. If the window
// is already gone, the window calls and the deletion of the white texture and programs are
// skipped.
ULONG GfxDevice::Release() {
    if (ownerRefs_ > 1) return --ownerRefs_ + LiveResources();
    ULONG left = LiveResources();
    if (Window::IsWindow(window_)) {
        window_->MakeCurrent();
        window_->SetBackdrop(nullptr);
        window_->ClipCursor(false);
    }
    blocks_.clear();
    recording_.reset();
    FreeBackBuffer();
    if (whiteTexture_ && Window::IsWindow(window_)) glDeleteTextures(1, &whiteTexture_);
    if (Window::IsWindow(window_))
        for (auto& [key, p] : pointPrograms_) glDeleteProgram(p.program);
    pointPrograms_.clear();
    whiteTexture_ = 0;
    DeviceCore* core = core_;
    core_ = nullptr;
    core->Orphan();
    delete this;
    return left;
}

void GfxDevice::MakeContextCurrent() {
    if (Window::IsWindow(window_)) window_->MakeCurrent();
}

// Clears the places that hold r as a bare pointer: the current bindings, the saved blocks and the
// block being recorded. The setters take no reference, so a resource can go away while it is still
// bound, and without this a later draw or ApplyStateBlock would follow a dangling pointer.
void GfxDevice::ForgetResource(Resource* r) {
    for (auto& t : textures_)
        if (t == r) t = nullptr;
    if (stream_ == r) stream_ = nullptr;
    if (indices_ == r) indices_ = nullptr;
    auto scrub = [r](StateBlock* b) {
        for (auto& [k, t] : b->textures)
            if (t == r) t = nullptr;
        if (b->streamVb == r) b->streamVb = nullptr;
        if (b->ibBuf == r) b->ibBuf = nullptr;
    };
    for (auto& [k, b] : blocks_) scrub(b.get());
    if (recording_) scrub(recording_.get());
    // GL unbinds a deleted object everywhere and may hand its name out again.
    if (shadow_) shadow_->ForgetBindings();
}

// Tells the shadow of a texture bind made outside ApplyStages. The bind went to the active unit;
// when that unit is not known, whichever unit it was may have changed, so the binding records of
// them all are dropped.
void GfxDevice::NoteTextureBound(unsigned name) {
    GlShadow& g = *shadow_;
    if (g.activeUnit) {
        auto& u = g.units[g.activeUnit - GL_TEXTURE0];
        u.bindingKnown = true;
        u.binding = name;
    } else {
        for (auto& u : g.units) u.bindingKnown = false;
    }
}

// Records a buffer bind made elsewhere. The array pointer records stay valid, since GL attached
// each pointer to its buffer when the pointer was set and a later bind does not alter that.
void GfxDevice::NoteBufferBound(unsigned target, unsigned name) {
    GlShadow& g = *shadow_;
    if (target == GL_ARRAY_BUFFER) {
        g.arrayBufferKnown = true;
        g.arrayBuffer = name;
    } else {
        g.elementBufferKnown = true;
        g.elementBuffer = name;
    }
}

// Makes the next draw send its state afresh, for when GL may have been changed in unknown ways.
// The point programs themselves are kept, but their remembered uniform values are dropped, and the
// lights are marked for sending again.
void GfxDevice::ForgetGlState() {
    *shadow_ = GlShadow{};
    for (auto& [key, p] : pointPrograms_) p.known.fill(false);
    rsStale_.set();
    lightsDirty_ = true;
}

// GL_FRAMEBUFFER sets the read and the draw binding together, and the shadow describes both with
// one name. Code that binds them separately for a blit must clear fbKnown before it calls this, or
// the bind could be skipped.
void GfxDevice::BindFramebuffer(unsigned fb) {
    GlShadow& g = *shadow_;
    if (g.fbKnown && g.fb == fb) return;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    g.fbKnown = true;
    g.fb = fb;
}

// The references pick one pair of shadow fields by target; a target other than GL_ARRAY_BUFFER is
// taken as the element array buffer.
void GfxDevice::BindBuffer(unsigned target, unsigned name) {
    GlShadow& g = *shadow_;
    bool& known = target == GL_ARRAY_BUFFER ? g.arrayBufferKnown : g.elementBufferKnown;
    unsigned& bound = target == GL_ARRAY_BUFFER ? g.arrayBuffer : g.elementBuffer;
    if (known && bound == name) return;
    glBindBuffer(target, name);
    known = true;
    bound = name;
}

// Selects the unit that glBindTexture, glTexEnv and GL_TEXTURE_2D act on. Callers do this just
// before a GL call they really need, so that unchanged units are not even selected.
void GfxDevice::ActiveUnit(int unit) {
    GLenum u = GL_TEXTURE0 + static_cast<GLenum>(unit);
    if (shadow_->activeUnit == u) return;
    glActiveTexture(u);
    shadow_->activeUnit = u;
}

// Selects the unit for texture coordinate arrays. GL keeps this apart from the unit that
// ActiveUnit chooses, so changing one leaves the other as it was.
void GfxDevice::ClientUnit(int unit) {
    GLenum u = GL_TEXTURE0 + static_cast<GLenum>(unit);
    if (shadow_->clientUnit == u) return;
    glClientActiveTexture(u);
    shadow_->clientUnit = u;
}

void GfxDevice::MatrixMode(unsigned mode) {
    if (shadow_->matrixMode == mode) return;
    glMatrixMode(mode);
    shadow_->matrixMode = mode;
}

// Program 0 means fixed function and is a real setting, so "not known" needs the separate flag.
void GfxDevice::UseProgram(unsigned program) {
    GlShadow& g = *shadow_;
    if (g.programKnown && g.program == program) return;
    glUseProgram(program);
    g.programKnown = true;
    g.program = program;
}

// The window style is changed just when the window is not yet in the wanted mode. Fullscreen swaps
// wait for the vertical retrace and windowed ones do not. The swap interval belongs to the current
// context, so the context must be current first, as CreateGl and Reset see to.
void GfxDevice::ApplyWindowMode() {
    if (!Window::IsWindow(window_)) return;
    if (!pp_.Windowed) {
        if (!window_->IsFullscreen()) window_->SetStyle(WS_POPUP | WS_SYSMENU | WS_VISIBLE);
        SDL_GL_SetSwapInterval(1);
    } else {
        if (window_->IsFullscreen()) window_->SetStyle(WS_OVERLAPPED_GAME);
        SDL_GL_SetSwapInterval(0);
    }
}

// Checks and completes pp_, then builds the framebuffer that stands for the back buffer. The
// checks run before any GL object is made, and a later failure goes through FreeBackBuffer, so an
// error leaves no objects behind. In a window a zero size comes from the client area and an
// unknown format from the desktop; in fullscreen both must be given. The context must be current
// and the old objects already freed.
HRESULT GfxDevice::CreateBackBuffer() {
    if (pp_.Windowed) {
        RECT c = window_->GetClientRect();
        // An empty client area gives 1 rather than 0, so the zero-size check below does not refuse
        // it.
        if (pp_.BackBufferWidth == 0) pp_.BackBufferWidth = static_cast<UINT>(std::max<LONG>(1, c.right));
        if (pp_.BackBufferHeight == 0) pp_.BackBufferHeight = static_cast<UINT>(std::max<LONG>(1, c.bottom));
        if (pp_.BackBufferFormat == D3DFMT_UNKNOWN) pp_.BackBufferFormat = desktop_.Format;
    }
    if (pp_.BackBufferWidth == 0 || pp_.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
    switch (pp_.BackBufferFormat) {
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8:
            break;
        default:
            return D3DERR_INVALIDCALL;
    }
    if (pp_.BackBufferCount == 0) pp_.BackBufferCount = 1;
    GLint maxRb = 0, maxSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRb);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (pp_.BackBufferWidth > static_cast<UINT>(maxRb) || pp_.BackBufferHeight > static_cast<UINT>(maxRb))
        return D3DERR_OUTOFVIDEOMEMORY;
    // From 2 up the type is the number of samples itself, so a type of 4 asks for four samples. 0
    // means no multisampling, and 1 is refused on the next line, as are counts above 16 or above
    // what GL offers.
    samples_ = pp_.MultiSampleType >= 2 ? static_cast<int>(pp_.MultiSampleType) : 0;
    if (samples_ > maxSamples || pp_.MultiSampleType == 1 || pp_.MultiSampleType > 16) return D3DERR_INVALIDCALL;
    bool stencil = false;
    GLenum depth = 0;
    if (pp_.EnableAutoDepthStencil) {
        depth = DepthInternal(pp_.AutoDepthStencilFormat, &stencil);
        if (!depth) return D3DERR_INVALIDCALL;
    }
    // Clears errors left by earlier calls, so that the glGetError further down speaks for the
    // storage and attachment calls made here.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLsizei w = static_cast<GLsizei>(pp_.BackBufferWidth), h = static_cast<GLsizei>(pp_.BackBufferHeight);
    GLenum color = ColorInternal(pp_.BackBufferFormat);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glGenRenderbuffers(1, &colorRb_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
    if (samples_)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, color, w, h);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, color, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
    if (depth) {
        glGenRenderbuffers(1, &depthRb_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
        if (samples_)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, depth, w, h);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, depth, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, depthRb_);
    }
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // GL does not read pixels straight from a multisampled framebuffer, so a single-sampled one of
    // the same size is kept to resolve into; DrawBackdrop and ReadBackBuffer use it. Afterwards
    // fbo_ is bound again, because the clear below must reach the real back buffer.
    if (samples_ && status == GL_FRAMEBUFFER_COMPLETE) {
        glGenFramebuffers(1, &resolveFbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
        glGenRenderbuffers(1, &resolveRb_);
        glBindRenderbuffer(GL_RENDERBUFFER, resolveRb_);
        glRenderbufferStorage(GL_RENDERBUFFER, color, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveRb_);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    }
    GLenum err = glGetError();
    // GL may report a lack of memory as an error while the framebuffer status looks complete, so
    // both are tested, and the error decides which code is returned.
    if (status != GL_FRAMEBUFFER_COMPLETE || err != GL_NO_ERROR) {
        FreeBackBuffer();
        return err == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_NOTAVAILABLE;
    }
    // A fresh back buffer starts black.
    glDisable(GL_SCISSOR_TEST);
    // glClear obeys the write masks and the scissor test, so leftovers from earlier draws would
    // leave parts uncleared. The two masks opened here are marked stale below, which makes the
    // next draw set them to the program's values again.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0) | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
    shadow_->fbKnown = true;
    shadow_->fb = fbo_;
    rsStale_[D3DRS_COLORWRITEENABLE] = rsStale_[D3DRS_ZWRITEENABLE] = true;
    // Whether there is a depth buffer decides what these two mean to GL.
    rsStale_[D3DRS_ZENABLE] = rsStale_[D3DRS_STENCILENABLE] = true;
    return D3D_OK;
}

// Framebuffer 0 is bound first so that the one being deleted is not in use. Setting the names to 0
// makes a second call do no deletions, and a zero fbo_ tells Present, Clear and the others that
// there is no back buffer.
void GfxDevice::FreeBackBuffer() {
    if (Window::IsWindow(window_)) window_->MakeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (shadow_) {
        shadow_->fbKnown = true;
        shadow_->fb = 0;
    }
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (resolveFbo_) glDeleteFramebuffers(1, &resolveFbo_);
    if (colorRb_) glDeleteRenderbuffers(1, &colorRb_);
    if (depthRb_) glDeleteRenderbuffers(1, &depthRb_);
    if (resolveRb_) glDeleteRenderbuffers(1, &resolveRb_);
    fbo_ = resolveFbo_ = colorRb_ = depthRb_ = resolveRb_ = 0;
}

// Puts the default values into the members and sends nothing to GL; the next draw finds the
// differences. pp_ must be final by now, since the viewport takes the back buffer's size and depth
// testing starts on just when a depth buffer was asked for.
void GfxDevice::ResetStates() {
    rs_.fill(0);
    rs_[D3DRS_ZENABLE] = pp_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs_[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs_[D3DRS_ZWRITEENABLE] = TRUE;
    rs_[D3DRS_LASTPIXEL] = TRUE;
    rs_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs_[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // States that are floats in meaning are stored as their bit pattern in a DWORD: 1.0f is kept
    // as 0x3F800000. ApplyRenderStates turns them back with BitsFloat.
    rs_[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs_[D3DRS_FOGEND] = FloatBits(1.0f);
    rs_[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs_[D3DRS_STENCILFAIL] = rs_[D3DRS_STENCILZFAIL] = rs_[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs_[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs_[D3DRS_STENCILMASK] = rs_[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs_[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs_[D3DRS_CLIPPING] = TRUE;
    rs_[D3DRS_LIGHTING] = TRUE;
    rs_[D3DRS_COLORVERTEX] = TRUE;
    rs_[D3DRS_LOCALVIEWER] = TRUE;
    rs_[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs_[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs_[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs_[D3DRS_POINTSIZE_MIN] = FloatBits(0.0f);
    rs_[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    rs_[D3DRS_POINTSCALE_B] = FloatBits(0.0f);
    rs_[D3DRS_POINTSCALE_C] = FloatBits(0.0f);
    rs_[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs_[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs_[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    rs_[D3DRS_COLORWRITEENABLE] = 0xF;
    rs_[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    for (UINT s = 0; s < kMaxStages; ++s) {
        auto& t = tss_[s];
        t.fill(0);
        // By default stage 0 alone is active and multiplies its texture with the current colour.
        // The disabled operation in stage 1 ends the chain in ApplyStages, so the states of later
        // stages have no effect until stage 1 is switched on.
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = s;
        t[D3DTSS_ADDRESSU] = t[D3DTSS_ADDRESSV] = t[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        t[D3DTSS_MAGFILTER] = t[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        t[D3DTSS_MAXANISOTROPY] = 1;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        textures_[s] = nullptr;
        texMatrix_[s] = Matrix{};
    }
    world_ = view_ = proj_ = Matrix{};
    viewport_ = Viewport{0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
    material_ = Material{};
    lights_.clear();
    vertexShader_ = pixelShader_ = 0;
    stream_ = nullptr;
    streamStride_ = 0;
    indices_ = nullptr;
    baseVertex_ = 0;
    lightsDirty_ = true;
}

// True when the desktop's size differs from the one stored by CreateGl or Reset. The format is not
// compared, and a query that fails counts as no change.
bool GfxDevice::CheckDesktopMode() {
    DisplayMode now;
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(static_cast<int>(adapter_), &m) != 0) return false;
    now.Width = static_cast<UINT>(m.w);
    now.Height = static_cast<UINT>(m.h);
    return now.Width != desktop_.Width || now.Height != desktop_.Height;
}

// Moves coop_ between its states. A fullscreen device becomes Lost while minimised or without
// focus, and NotReset when the window comes back; a windowed one goes from Ok to NotReset when the
// desktop size changes. Just a successful Reset leads back to Ok. Loss is noticed here and not in
// Draw or Present, so the program has to call this regularly.
HRESULT GfxDevice::TestCooperativeLevel() {
    if (!Window::IsWindow(window_)) return D3DERR_DEVICELOST;
    if (!pp_.Windowed) {
        bool away = window_->IsMinimized() || !window_->HasFocus();
        if (away)
            coop_ = Coop::Lost;
        else if (coop_ == Coop::Lost)
            coop_ = Coop::NotReset;
    } else if (coop_ == Coop::Ok && CheckDesktopMode()) {
        coop_ = Coop::NotReset;
    }
    switch (coop_) {
        case Coop::Lost:
            return D3DERR_DEVICELOST;
        case Coop::NotReset:
            return D3DERR_DEVICENOTRESET;
        default:
            return D3D_OK;
    }
}

// Rebuilds the back buffer with new parameters. The refusals come before FreeBackBuffer and so
// leave the device as it was; a failure after it leaves no back buffer and coop_ at NotReset, from
// where Reset can be called again. On success the state blocks are dropped, the states return to
// their defaults and *params gets the completed values.
HRESULT GfxDevice::Reset(PresentParameters* params) {
    if (!params || !Window::IsWindow(window_)) return D3DERR_INVALIDCALL;
    // A fullscreen reset from the background is refused just for a device that is already lost or
    // not reset; a device in order may go fullscreen before its window has the focus.
    if (!params->Windowed && (window_->IsMinimized() || !window_->HasFocus()) && coop_ != Coop::Ok)
        return D3DERR_DEVICELOST;
    if (LiveDefaultPoolResources() > 0) return D3DERR_INVALIDCALL;
    window_->MakeCurrent();
    FreeBackBuffer();
    pp_ = *params;
    if (!pp_.hDeviceWindow) pp_.hDeviceWindow = window_;
    ApplyWindowMode();
    // Storing the desktop size again keeps CheckDesktopMode from reporting the same change a
    // second time. If the query fails, the old size stays.
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(static_cast<int>(adapter_), &m) == 0) {
        desktop_.Width = static_cast<UINT>(m.w);
        desktop_.Height = static_cast<UINT>(m.h);
    }
    HRESULT hr = CreateBackBuffer();
    if (FAILED(hr)) {
        coop_ = Coop::NotReset;
        return hr;
    }
    *params = pp_;
    blocks_.clear();
    recording_.reset();
    ResetStates();
    coop_ = Coop::Ok;
    inScene_ = false;
    return D3D_OK;
}

// Puts GL into the state that the window's own drawing starts from and notes each change in the
// shadow or in rsStale_, so that the next draw restores just what was touched. The loop over the
// units runs downwards and unit 0 is selected afterwards, which is where that drawing expects to
// be.
void GfxDevice::HandOverGl() {
    GlShadow& g = *shadow_;
    // The UI library draws with fixed function from client arrays on unit 0 and sets the rest itself.
    for (int u = glUnits_ - 1; u >= 0; --u) {
        // Only a unit known to be off is skipped; one whose state is unknown (-1) is switched off
        // as well.
        if (g.units[u].texture2D == 0) continue;
        ActiveUnit(u);
        Cap(GL_TEXTURE_2D, false, &g.units[u].texture2D);
    }
    ActiveUnit(0);
    ClientUnit(0);
    UseProgram(0);
    BindBuffer(GL_ARRAY_BUFFER, 0);
    BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    Cap(GL_FOG, false, &g.fog);
    glDisable(GL_ALPHA_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    rsStale_[D3DRS_ALPHATESTENABLE] = rsStale_[D3DRS_COLORWRITEENABLE] = true;
    // What the window and the UI then change: the viewport, their arrays and the current colour.
    g.viewportKnown = false;
    g.vertexArray = g.normalArray = g.colorArray = g.units[0].coordArray = -1;
    g.vertices.known = g.normals.known = g.colors.known = g.units[0].coords.known = false;
    g.colorWhite = false;
}

// Runs as the window's backdrop callback and copies the back buffer into the client area. It does
// nothing without a back buffer and stops early when the client area is empty. After the copy
// framebuffer 0 is left bound, so what the window draws next lands on the window and not in the
// back buffer.
void GfxDevice::DrawBackdrop() {
    if (!fbo_ || !Window::IsWindow(window_)) return;
    HandOverGl();
    shadow_->fbKnown = false;

    GLint bw = static_cast<GLint>(pp_.BackBufferWidth), bh = static_cast<GLint>(pp_.BackBufferHeight);
    GLuint src = fbo_;
    // GL resolves a multisampled source only at equal size, so the samples are merged here at 1:1
    // and the second blit below does the scaling.
    if (samples_) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
        glBlitFramebuffer(0, 0, bw, bh, 0, 0, bw, bh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        src = resolveFbo_;
    }
    int cx, cy, cw, ch;
    window_->GetClientViewport(&cx, &cy, &cw, &ch);
    if (cw <= 0 || ch <= 0) return;
    // Scale to fit, keep the aspect, centre with black bars.
    double scale = std::min(static_cast<double>(cw) / bw, static_cast<double>(ch) / bh);
    // An 800x600 back buffer in a 1920x1080 client area: the scale is min(2.4, 1.8) = 1.8, so the
    // picture is 1440x1080 and starts 240 pixels in from the left. The lower bound of 1 keeps a
    // very small window from producing an empty rectangle.
    int dw = std::max(1, static_cast<int>(std::lround(bw * scale)));
    int dh = std::max(1, static_cast<int>(std::lround(bh * scale)));
    int dx = cx + (cw - dw) / 2, dy = cy + (ch - dh) / 2;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Both framebuffers count rows from the bottom, so the picture needs no flip. At equal size
    // nearest filtering copies the pixels exactly.
    glBlitFramebuffer(0, 0, bw, bh, dx, dy, dx + dw, dy + dh, GL_COLOR_BUFFER_BIT,
                      (dw == bw && dh == bh) ? GL_NEAREST : GL_LINEAR);
    BindFramebuffer(0);
}

// The rectangles and window passed in are ignored: the whole back buffer goes to the device's own
// window. A device that is not Ok answers D3DERR_DEVICELOST, and TestCooperativeLevel then tells
// whether a Reset is due. The back buffer is bound again for the next frame and is not cleared
// here.
HRESULT GfxDevice::Present(const Rect*, const Rect*, HWND, const void*) {
    if (!Window::IsWindow(window_) || !fbo_) return D3DERR_INVALIDCALL;
    if (coop_ != Coop::Ok) return D3DERR_DEVICELOST;
    window_->MakeCurrent();
    window_->DrawChromeAndSwap();
    // The window bound its own framebuffer before the backdrop.
    shadow_->fbKnown = false;
    BindFramebuffer(fbo_);
    ++stats_.presents;
    return D3D_OK;
}

// Copies the back buffer out with the top row first, as 0xAARRGGBB with alpha forced to 255. GL
// delivers the bottom row first, so output row y comes from raw row bh - 1 - y; with 600 rows, row
// 0 is raw row 599. The two size pointers may be null.
bool GfxDevice::ReadBackBuffer(std::vector<uint32_t>* pixels, UINT* w, UINT* h) {
    if (!fbo_ || !pixels) return false;
    window_->MakeCurrent();
    GLint bw = static_cast<GLint>(pp_.BackBufferWidth), bh = static_cast<GLint>(pp_.BackBufferHeight);
    GLuint src = fbo_;
    if (samples_) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
        glBlitFramebuffer(0, 0, bw, bh, 0, 0, bw, bh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        src = resolveFbo_;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    std::vector<uint32_t> raw(static_cast<size_t>(bw) * bh);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, bw, bh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, raw.data());
    shadow_->fbKnown = false;
    BindFramebuffer(fbo_);
    pixels->resize(raw.size());
    for (GLint y = 0; y < bh; ++y)
        for (GLint x = 0; x < bw; ++x)
            (*pixels)[static_cast<size_t>(y) * bw + x] = raw[static_cast<size_t>(bh - 1 - y) * bw + x] | 0xFF000000u;
    if (w) *w = static_cast<UINT>(bw);
    if (h) *h = static_cast<UINT>(bh);
    return true;
}

// Each call makes a new Surface that stands for the back buffer, so two calls give different
// pointers. There is one back buffer to ask for, index 0, whatever BackBufferCount says.
HRESULT GfxDevice::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, Surface** out) {
    if (!out || index != 0 || !core_) return D3DERR_INVALIDCALL;
    *out = new Surface(core_, pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.BackBufferFormat, true);
    return D3D_OK;
}

HRESULT GfxDevice::GetDeviceCaps(Caps* caps) const {
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = caps_;
    return D3D_OK;
}

// In fullscreen the back buffer's size and format are reported as the display mode, although the
// picture is in fact scaled to the window and desktop_ keeps the real desktop size.
HRESULT GfxDevice::GetDisplayMode(DisplayMode* mode) const {
    if (!mode) return D3DERR_INVALIDCALL;
    *mode = desktop_;
    if (!pp_.Windowed) {
        mode->Width = pp_.BackBufferWidth;
        mode->Height = pp_.BackBufferHeight;
        mode->Format = pp_.BackBufferFormat;
    }
    return D3D_OK;
}

HRESULT GfxDevice::GetCreationParameters(UINT* adapter, D3DDEVTYPE* type, DWORD* behaviour) const {
    if (adapter) *adapter = adapter_;
    if (type) *type = type_;
    if (behaviour) *behaviour = behaviour_;
    return D3D_OK;
}

// The scene flag just checks that the two calls come in pairs; Draw and Clear do not look at it,
// and Reset clears it.
HRESULT GfxDevice::BeginScene() {
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT GfxDevice::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

// Clears the given rectangles, or the whole viewport when there are none; each is cut to the
// viewport. GL's clear obeys the colour, depth and stencil write masks, while this call should
// fill regardless of them, so the masks are opened and marked stale for the next draw to restore.
// A lost device reports success without doing anything.
HRESULT GfxDevice::Clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (!fbo_) return D3DERR_INVALIDCALL;
    if (coop_ == Coop::Lost) return D3D_OK;
    bool depth = pp_.EnableAutoDepthStencil != 0;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth) return D3DERR_INVALIDCALL;
    window_->MakeCurrent();
    BindFramebuffer(fbo_);
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        float c[4];
        ColorToFloats(color, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        // glRs_ is what GL holds, provided the state is not stale. rs_ would be the wrong one to
        // ask, because the program may have changed it since the last draw.
        if (rsStale_[D3DRS_COLORWRITEENABLE] || glRs_[D3DRS_COLORWRITEENABLE] != 0xF) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            rsStale_[D3DRS_COLORWRITEENABLE] = true;
        }
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
        if (rsStale_[D3DRS_ZWRITEENABLE] || !glRs_[D3DRS_ZWRITEENABLE]) {
            glDepthMask(GL_TRUE);
            rsStale_[D3DRS_ZWRITEENABLE] = true;
        }
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_STENCIL) {
        glClearStencil(static_cast<GLint>(stencil));
        glStencilMask(0xFFFFFFFF);
        rsStale_[D3DRS_STENCILWRITEMASK] = true;
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    LONG bh = static_cast<LONG>(pp_.BackBufferHeight);
    Rect vp{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
            static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
    // Rectangles count from the top and the scissor box from the bottom. In a 600-line buffer, a
    // rectangle from 100 to 300 gets a box starting at 600 - 300 = 300 with height 200. A
    // rectangle with nothing left inside the viewport is skipped.
    auto clearRect = [&](Rect r) {
        r.left = std::max(r.left, vp.left);
        r.top = std::max(r.top, vp.top);
        r.right = std::min(r.right, vp.right);
        r.bottom = std::min(r.bottom, vp.bottom);
        if (r.right <= r.left || r.bottom <= r.top) return;
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.left, bh - r.bottom, r.right - r.left, r.bottom - r.top);
        glClear(mask);
    };
    if (count && rects)
        for (DWORD i = 0; i < count; ++i) clearRect(rects[i]);
    else
        clearRect(vp);
    // The draws count on the scissor test being off, and ApplyRenderStates does not touch it, so
    // it must not stay on after this.
    glDisable(GL_SCISSOR_TEST);
    return D3D_OK;
}

// States.

#define RECORD_OR_APPLY(...)             \
    if (StateBlock* rec = Recording()) { \
        __VA_ARGS__;                     \
        return D3D_OK;                   \
    }

// RECORD_OR_APPLY returns from the method while a block is being recorded, so what follows it runs
// for the live device alone. A recorded transform type is therefore checked when ApplyStateBlock
// plays it back, not now.
HRESULT GfxDevice::SetTransform(D3DTRANSFORMSTATETYPE which, const Matrix* m) {
    if (!m) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->transforms[which] = *m);
    Matrix* target = nullptr;
    if (which == D3DTS_WORLD)
        target = &world_;
    else if (which == D3DTS_VIEW)
        target = &view_;
    else if (which == D3DTS_PROJECTION)
        target = &proj_;
    else if (which >= D3DTS_TEXTURE0 && which < D3DTS_TEXTURE0 + kMaxStages)
        target = &texMatrix_[which - D3DTS_TEXTURE0];
    else
        return D3DERR_INVALIDCALL;
    // Comparing first means that a program which sets the same view each frame does not have its
    // lights sent again. The comparison is by bytes.
    if (std::memcmp(target, m, sizeof(Matrix)) != 0) {
        ++stats_.stateChanges;
        if (which == D3DTS_VIEW) lightsDirty_ = true;  // lights go to GL through the view
    }
    *target = *m;
    return D3D_OK;
}

HRESULT GfxDevice::GetTransform(D3DTRANSFORMSTATETYPE which, Matrix* m) const {
    if (!m) return D3DERR_INVALIDCALL;
    if (which == D3DTS_WORLD)
        *m = world_;
    else if (which == D3DTS_VIEW)
        *m = view_;
    else if (which == D3DTS_PROJECTION)
        *m = proj_;
    else if (which >= D3DTS_TEXTURE0 && which < D3DTS_TEXTURE0 + kMaxStages)
        *m = texMatrix_[which - D3DTS_TEXTURE0];
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// Vectors are rows here, so *m acts before the transform already set. The current value is read
// from the live device even while a block is recorded, and the product then goes into that block.
HRESULT GfxDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE which, const Matrix* m) {
    Matrix cur;
    HRESULT hr = GetTransform(which, &cur);
    if (FAILED(hr) || !m) return D3DERR_INVALIDCALL;
    Matrix r = *m * cur;
    return SetTransform(which, &r);
}

// The viewport must lie within the back buffer, edges included: X 400 with Width 400 passes in an
// 800-wide buffer, X 401 does not. The test precedes recording, so a recorded viewport did fit
// when it was recorded.
HRESULT GfxDevice::SetViewport(const Viewport* vp) {
    if (!vp) return D3DERR_INVALIDCALL;
    if (vp->Width == 0 || vp->Height == 0 || vp->X + vp->Width > pp_.BackBufferWidth ||
        vp->Y + vp->Height > pp_.BackBufferHeight)
        return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->viewport = *vp);
    viewport_ = *vp;
    ++stats_.stateChanges;
    return D3D_OK;
}

HRESULT GfxDevice::GetViewport(Viewport* vp) const {
    if (!vp) return D3DERR_INVALIDCALL;
    *vp = viewport_;
    return D3D_OK;
}

HRESULT GfxDevice::SetMaterial(const Material* m) {
    if (!m) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->material = *m);
    material_ = *m;
    ++stats_.stateChanges;
    return D3D_OK;
}

HRESULT GfxDevice::GetMaterial(Material* m) const {
    if (!m) return D3DERR_INVALIDCALL;
    *m = material_;
    return D3D_OK;
}

// Replaces the parameters of a light; a slot that exists already keeps its enabled flag. Indices
// need not be small or consecutive, as ApplyLighting hands out the GL light numbers itself.
HRESULT GfxDevice::SetLight(DWORD index, const Light* light) {
    if (!light) return D3DERR_INVALIDCALL;
    if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->lights[index] = *light);
    lights_[index].light = *light;
    lightsDirty_ = true;
    ++stats_.stateChanges;
    return D3D_OK;
}

HRESULT GfxDevice::GetLight(DWORD index, Light* light) const {
    auto it = lights_.find(index);
    if (!light || it == lights_.end()) return D3DERR_INVALIDCALL;
    *light = it->second.light;
    return D3D_OK;
}

HRESULT GfxDevice::LightEnable(DWORD index, BOOL enable) {
    RECORD_OR_APPLY(rec->lightEnable[index] = enable);
    auto it = lights_.find(index);
    if (it == lights_.end()) {
        // Enabling an unset light gives the default white directional light along +z.
        Light l;
        l.Diffuse = {1, 1, 1, 0};
        l.Direction = {0, 0, 1};
        it = lights_.emplace(index, LightSlot{l, false}).first;
    }
    it->second.enabled = enable != 0;
    lightsDirty_ = true;
    ++stats_.stateChanges;
    return D3D_OK;
}

HRESULT GfxDevice::GetLightEnable(DWORD index, BOOL* enable) const {
    auto it = lights_.find(index);
    if (!enable || it == lights_.end()) return D3DERR_INVALIDCALL;
    *enable = it->second.enabled ? TRUE : FALSE;
    return D3D_OK;
}

// Just stores the value. The next draw compares rs_ with glRs_, so changing a state and changing
// it back between two draws costs no GL call. Values are not checked here; the translators, such
// as CmpGl and BlendGl, clamp odd values or have a default for them.
HRESULT GfxDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= kRenderStateCount) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->rs[state] = value);
    if (rs_[state] != value) ++stats_.stateChanges;
    rs_[state] = value;
    return D3D_OK;
}

HRESULT GfxDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) const {
    if (state >= kRenderStateCount || !value) return D3DERR_INVALIDCALL;
    *value = rs_[state];
    return D3D_OK;
}

// Filters and address modes are set here too, as stage states; ApplyStages passes them on to the
// texture bound to the stage.
HRESULT GfxDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= kMaxStages || type >= kStageStateCount) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->tss[{stage, type}] = value);
    if (tss_[stage][type] != value) ++stats_.stateChanges;
    tss_[stage][type] = value;
    return D3D_OK;
}

HRESULT GfxDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) const {
    if (stage >= kMaxStages || type >= kStageStateCount || !value) return D3DERR_INVALIDCALL;
    *value = tss_[stage][type];
    return D3D_OK;
}

// Keeps the pointer without adding a reference and relies on ForgetResource to clear it.
// GetTexture, by contrast, adds a reference for the caller, who must release it.
HRESULT GfxDevice::SetTexture(DWORD stage, Texture* texture) {
    if (stage >= kMaxStages) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY(rec->textures[stage] = texture);
    if (textures_[stage] != texture) ++stats_.stateChanges;
    textures_[stage] = texture;
    return D3D_OK;
}

HRESULT GfxDevice::GetTexture(DWORD stage, Texture** texture) const {
    if (stage >= kMaxStages || !texture) return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
}

// The handle is the vertex format that Draw reads the vertices by. It is stored unchecked; Draw
// refuses one that has the shader bit set or describes no vertex.
HRESULT GfxDevice::SetVertexShader(DWORD handle) {
    RECORD_OR_APPLY(rec->vs = handle);
    if (vertexShader_ != handle) ++stats_.stateChanges;
    vertexShader_ = handle;
    return D3D_OK;
}

HRESULT GfxDevice::GetVertexShader(DWORD* handle) const {
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = vertexShader_;
    return D3D_OK;
}

HRESULT GfxDevice::SetPixelShader(DWORD handle) {
    if (handle != 0) return D3DERR_INVALIDCALL;  // fixed function only
    RECORD_OR_APPLY(rec->ps = handle);
    pixelShader_ = handle;
    return D3D_OK;
}

HRESULT GfxDevice::GetPixelShader(DWORD* handle) const {
    if (!handle) return D3DERR_INVALIDCALL;
    *handle = pixelShader_;
    return D3D_OK;
}

HRESULT GfxDevice::SetStreamSource(UINT stream, VertexBuffer* vb, UINT stride) {
    if (stream != 0) return D3DERR_INVALIDCALL;
    RECORD_OR_APPLY((rec->stream = true, rec->streamVb = vb, rec->streamStride = stride));
    if (stream_ != vb || streamStride_ != stride) ++stats_.stateChanges;
    stream_ = vb;
    streamStride_ = stride;
    return D3D_OK;
}

HRESULT GfxDevice::GetStreamSource(UINT stream, VertexBuffer** vb, UINT* stride) const {
    if (stream != 0 || !vb || !stride) return D3DERR_INVALIDCALL;
    *vb = stream_;
    if (stream_) stream_->AddRef();
    *stride = streamStride_;
    return D3D_OK;
}

// The base is not added to the indices themselves: DrawIndexedPrimitive applies it by moving the
// start of the vertex data.
HRESULT GfxDevice::SetIndices(IndexBuffer* ib, UINT baseVertex) {
    RECORD_OR_APPLY((rec->ib = true, rec->ibBuf = ib, rec->ibBase = baseVertex));
    indices_ = ib;
    baseVertex_ = baseVertex;
    return D3D_OK;
}

HRESULT GfxDevice::GetIndices(IndexBuffer** ib, UINT* baseVertex) const {
    if (!ib || !baseVertex) return D3DERR_INVALIDCALL;
    *ib = indices_;
    if (indices_) indices_->AddRef();
    *baseVertex = baseVertex_;
    return D3D_OK;
}

// State blocks.

HRESULT GfxDevice::BeginStateBlock() {
    // From here to EndStateBlock the setters fill the block and leave the device untouched, so a
    // draw in between still uses the live state. Recordings do not nest.
    if (recording_) return D3DERR_INVALIDCALL;
    recording_ = std::make_unique<StateBlock>();
    return D3D_OK;
}

// Moving recording_ into the map leaves it null, and that is what ends the recording. Tokens come
// from a counter that runs on, so a deleted block's token is not given to the next one.
HRESULT GfxDevice::EndStateBlock(DWORD* token) {
    if (!recording_ || !token) return D3DERR_INVALIDCALL;
    *token = nextBlock_++;
    blocks_[*token] = std::move(recording_);
    return D3D_OK;
}

// First builds the set of keys the block is to cover and then lets CaptureInto read the real
// values. The zeros and default matrices stored below are placeholders; what counts is that the
// entries exist.
HRESULT GfxDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token) {
    if (!token || recording_) return D3DERR_INVALIDCALL;
    auto b = std::make_unique<StateBlock>();
    // Some states stand in both lists, D3DRS_SHADEMODE and the fog start, end and density among
    // them, so either kind of partial block saves them.
    static const DWORD pixelStates[] = {D3DRS_ZENABLE,          D3DRS_FILLMODE,         D3DRS_SHADEMODE,
                                        D3DRS_ZWRITEENABLE,     D3DRS_ALPHATESTENABLE,  D3DRS_LASTPIXEL,
                                        D3DRS_SRCBLEND,         D3DRS_DESTBLEND,        D3DRS_ZFUNC,
                                        D3DRS_ALPHAREF,         D3DRS_ALPHAFUNC,        D3DRS_DITHERENABLE,
                                        D3DRS_ALPHABLENDENABLE, D3DRS_FOGSTART,         D3DRS_FOGEND,
                                        D3DRS_FOGDENSITY,       D3DRS_EDGEANTIALIAS,    D3DRS_ZBIAS,
                                        D3DRS_STENCILENABLE,    D3DRS_STENCILFAIL,      D3DRS_STENCILZFAIL,
                                        D3DRS_STENCILPASS,      D3DRS_STENCILFUNC,      D3DRS_STENCILREF,
                                        D3DRS_STENCILMASK,      D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR,
                                        D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP};
    static const DWORD vertexStates[] = {D3DRS_SHADEMODE,
                                         D3DRS_SPECULARENABLE,
                                         D3DRS_CULLMODE,
                                         D3DRS_FOGENABLE,
                                         D3DRS_FOGCOLOR,
                                         D3DRS_FOGTABLEMODE,
                                         D3DRS_FOGSTART,
                                         D3DRS_FOGEND,
                                         D3DRS_FOGDENSITY,
                                         D3DRS_RANGEFOGENABLE,
                                         D3DRS_AMBIENT,
                                         D3DRS_COLORVERTEX,
                                         D3DRS_FOGVERTEXMODE,
                                         D3DRS_CLIPPING,
                                         D3DRS_LIGHTING,
                                         D3DRS_NORMALIZENORMALS,
                                         D3DRS_LOCALVIEWER,
                                         D3DRS_EMISSIVEMATERIALSOURCE,
                                         D3DRS_AMBIENTMATERIALSOURCE,
                                         D3DRS_DIFFUSEMATERIALSOURCE,
                                         D3DRS_SPECULARMATERIALSOURCE,
                                         D3DRS_VERTEXBLEND,
                                         D3DRS_CLIPPLANEENABLE,
                                         D3DRS_POINTSIZE,
                                         D3DRS_POINTSIZE_MIN,
                                         D3DRS_POINTSPRITEENABLE,
                                         D3DRS_POINTSCALEENABLE,
                                         D3DRS_POINTSCALE_A,
                                         D3DRS_POINTSCALE_B,
                                         D3DRS_POINTSCALE_C,
                                         D3DRS_MULTISAMPLEANTIALIAS,
                                         D3DRS_MULTISAMPLEMASK,
                                         D3DRS_POINTSIZE_MAX,
                                         D3DRS_INDEXEDVERTEXBLENDENABLE,
                                         D3DRS_TWEENFACTOR};
    bool all = type == D3DSBT_ALL, pixel = all || type == D3DSBT_PIXELSTATE, vertex = all || type == D3DSBT_VERTEXSTATE;
    if (all)
        for (DWORD s : kValidRenderStates) b->rs[s] = 0;
    if (pixel && !all)
        for (DWORD s : pixelStates) b->rs[s] = 0;
    if (vertex && !all)
        for (DWORD s : vertexStates) b->rs[s] = 0;
    for (UINT s = 0; s < kMaxStages; ++s)
        for (UINT t = 1; t < kStageStateCount; ++t) {
            // Of the stage states, the coordinate index and the transform flags concern vertices,
            // and the rest belong to the pixel part. The loop starts at 1 because the first stage
            // state, D3DTSS_COLOROP, has that number.
            bool vertexTss = t == D3DTSS_TEXCOORDINDEX || t == D3DTSS_TEXTURETRANSFORMFLAGS;
            if (all || (pixel && !vertexTss) || (vertex && vertexTss)) b->tss[{s, t}] = 0;
        }
    if (all) {
        for (UINT s = 0; s < kMaxStages; ++s) b->textures[s] = nullptr;
        b->transforms[D3DTS_WORLD] = b->transforms[D3DTS_VIEW] = b->transforms[D3DTS_PROJECTION] = Matrix{};
        b->viewport = Viewport{};
        b->material = Material{};
        b->stream = b->ib = true;
        b->ps = 0;
    }
    if (vertex) {
        // Takes in the lights that exist at this moment. A light set for the first time later is
        // not part of the block, even when the block is captured again.
        for (auto& [i, l] : lights_) {
            b->lights[i] = l.light;
            b->lightEnable[i] = l.enabled;
        }
        b->vs = 0;
    }
    CaptureInto(b.get());
    *token = nextBlock_++;
    blocks_[*token] = std::move(b);
    return D3D_OK;
}

// Rereads each covered state from the live device. A light that was recorded but never applied may
// be absent from lights_: its recorded parameters are then kept and its enable becomes false.
void GfxDevice::CaptureInto(StateBlock* b) {
    for (auto& [s, v] : b->rs) v = rs_[s];
    for (auto& [k, v] : b->tss) v = tss_[k.first][k.second];
    for (auto& [s, t] : b->textures) t = textures_[s];
    for (auto& [w, m] : b->transforms) GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(w), &m);
    if (b->viewport) b->viewport = viewport_;
    if (b->material) b->material = material_;
    for (auto& [i, l] : b->lights) {
        auto it = lights_.find(i);
        if (it != lights_.end()) l = it->second.light;
    }
    for (auto& [i, e] : b->lightEnable) {
        auto it = lights_.find(i);
        e = it != lights_.end() && it->second.enabled;
    }
    if (b->vs) b->vs = vertexShader_;
    if (b->ps) b->ps = pixelShader_;
    if (b->stream) b->streamVb = stream_, b->streamStride = streamStride_;
    if (b->ib) b->ibBuf = indices_, b->ibBase = baseVertex_;
}

HRESULT GfxDevice::CaptureStateBlock(DWORD token) {
    auto it = blocks_.find(token);
    if (it == blocks_.end() || recording_) return D3DERR_INVALIDCALL;
    CaptureInto(it->second.get());
    return D3D_OK;
}

// Plays the block back through the public setters, so their checks, change counts and dirty flags
// apply here too; the results of the single calls are not looked at. It is refused during
// recording, since the setters would then copy the block into the one being recorded.
HRESULT GfxDevice::ApplyStateBlock(DWORD token) {
    auto it = blocks_.find(token);
    if (it == blocks_.end() || recording_) return D3DERR_INVALIDCALL;
    StateBlock* b = it->second.get();
    for (auto& [s, v] : b->rs) SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), v);
    for (auto& [k, v] : b->tss) SetTextureStageState(k.first, static_cast<D3DTEXTURESTAGESTATETYPE>(k.second), v);
    for (auto& [s, t] : b->textures) SetTexture(s, t);
    for (auto& [w, m] : b->transforms) SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(w), &m);
    if (b->viewport && b->viewport->Width) SetViewport(&*b->viewport);
    if (b->material) SetMaterial(&*b->material);
    for (auto& [i, l] : b->lights) SetLight(i, &l);
    for (auto& [i, e] : b->lightEnable) LightEnable(i, e);
    if (b->vs) SetVertexShader(*b->vs);
    if (b->ps) SetPixelShader(*b->ps);
    if (b->stream) SetStreamSource(0, b->streamVb, b->streamStride);
    if (b->ib) SetIndices(b->ibBuf, b->ibBase);
    return D3D_OK;
}

HRESULT GfxDevice::DeleteStateBlock(DWORD token) {
    if (blocks_.erase(token) == 0) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// Vertex shader programs are not offered: the call fails whatever it is given and sets the handle
// to 0.
HRESULT GfxDevice::CreateVertexShader(const DWORD*, const DWORD*, DWORD* handle, DWORD) {
    if (handle) *handle = 0;
    return D3DERR_INVALIDCALL;
}

HRESULT GfxDevice::DeleteVertexShader(DWORD) {
    return D3DERR_INVALIDCALL;
}

// Resources.

HRESULT GfxDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, Texture** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (w == 0 || h == 0 || FormatBytes(fmt) == 0 || fmt == D3DFMT_R8G8B8) return D3DERR_INVALIDCALL;
    if (w > caps_.MaxTextureWidth || h > caps_.MaxTextureHeight) return D3DERR_INVALIDCALL;
    UINT maxLevels = 1;
    // Counts a full mip chain by halving the larger side: 256x64 gives 256, 128 and so on down to
    // 1, which is 9 levels. A request for 0 levels, or for more than exist, gets the full chain.
    for (UINT s = std::max(w, h); s > 1; s /= 2) ++maxLevels;
    if (levels == 0 || levels > maxLevels) levels = maxLevels;
    window_->MakeCurrent();
    // Old errors are cleared first, so that an out-of-memory error found after the constructor
    // belongs to this texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    auto* t = new Texture(core_, w, h, levels, usage, fmt, pool);
    if (glGetError() == GL_OUT_OF_MEMORY) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = t;
    return D3D_OK;
}

HRESULT GfxDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, VertexBuffer** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (length == 0) return D3DERR_INVALIDCALL;
    *out = new VertexBuffer(core_, length, usage, fvf, pool);
    return D3D_OK;
}

HRESULT GfxDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, IndexBuffer** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The draws treat an index format other than D3DFMT_INDEX32 as 16-bit, so this is where other
    // formats have to be kept out.
    if (length == 0 || (fmt != D3DFMT_INDEX16 && fmt != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
    *out = new IndexBuffer(core_, length, usage, fmt, pool);
    return D3D_OK;
}

HRESULT GfxDevice::CreateImageSurface(UINT w, UINT h, D3DFORMAT fmt, Surface** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The limit on the sides keeps the size in hand: 16384 x 16384 pixels of four bytes are 2^30
    // bytes.
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || FormatBytes(fmt) == 0) return D3DERR_INVALIDCALL;
    *out = new Surface(core_, w, h, fmt, false);
    return D3D_OK;
}

// Copies from an image surface to the back buffer; other directions are refused. The pixels go
// through glDrawPixels, whose fragments still pass texturing, fog and the per-fragment tests, so
// these are switched off first. With the depth test off GL writes no depth either. What was
// switched off is noted in the shadow or marked stale for the next draw.
HRESULT GfxDevice::CopyRects(Surface* src, const Rect* rects, UINT count, Surface* dst, const POINT* points) {
    if (!src || !dst || src->backBuffer_ || !dst->backBuffer_ || !fbo_) return D3DERR_INVALIDCALL;
    Rect whole{0, 0, static_cast<LONG>(src->w_), static_cast<LONG>(src->h_)};
    if (!rects || count == 0) {
        rects = &whole;
        count = 1;
    }
    window_->MakeCurrent();
    BindFramebuffer(fbo_);
    GlShadow& g = *shadow_;
    for (int u = 0; u < glUnits_; ++u) {
        if (g.units[u].texture2D == 0) continue;
        ActiveUnit(u);
        Cap(GL_TEXTURE_2D, false, &g.units[u].texture2D);
    }
    Cap(GL_FOG, false, &g.fog);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (DWORD st :
         {D3DRS_ZENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_STENCILENABLE, D3DRS_COLORWRITEENABLE})
        rsStale_[st] = true;
    int bpp = FormatBytes(src->format_);
    LONG bw = static_cast<LONG>(pp_.BackBufferWidth), bh = static_cast<LONG>(pp_.BackBufferHeight);
    for (UINT i = 0; i < count; ++i) {
        Rect r = rects[i];
        r.left = std::max<LONG>(0, r.left);
        r.top = std::max<LONG>(0, r.top);
        r.right = std::min<LONG>(static_cast<LONG>(src->w_), r.right);
        r.bottom = std::min<LONG>(static_cast<LONG>(src->h_), r.bottom);
        // Without points each rectangle lands where it lies in the source. When the target is cut
        // at the left or top, the source edge moves along with it: a target x of -10 with left 0
        // becomes left 10 and x 0, so the ten hidden columns are dropped and the rest stays in
        // place.
        LONG px = points ? points[i].x : r.left, py = points ? points[i].y : r.top;
        // Clip to the back buffer.
        if (px < 0) r.left -= px, px = 0;
        if (py < 0) r.top -= py, py = 0;
        r.right = std::min(r.right, r.left + (bw - px));
        r.bottom = std::min(r.bottom, r.top + (bh - py));
        if (r.right <= r.left || r.bottom <= r.top) continue;
        LONG w = r.right - r.left, h = r.bottom - r.top;
        // glDrawPixels draws upwards from its start, so the rows are stored in reverse and source
        // row y goes to row h - 1 - y. Each texel is widened to 32 bits on the way, which lets one
        // GL format serve every source format.
        std::vector<uint32_t> rows(static_cast<size_t>(w) * h);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                rows[static_cast<size_t>(h - 1 - y) * w + x] = UnpackTexel(
                    src->format_, &src->bits_[(static_cast<size_t>(r.top + y) * src->w_ + r.left + x) * bpp]);
        // glWindowPos works in window coordinates from the bottom and passes by the matrices and
        // the viewport. In a 600-line buffer, a 50-line picture at y 100 starts at 600 - 100 - 50
        // = 450.
        glWindowPos2i(px, bh - py - h);
        glDrawPixels(w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
    }
    return D3D_OK;
}

// Keeps its own copy of the image, so the surface may be released after the call. The copy takes
// four bytes a pixel, which the format check makes sure of.
HRESULT GfxDevice::SetCursorProperties(UINT hotX, UINT hotY, Surface* image) {
    if (!image || image->backBuffer_ || image->format_ != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
    cursorW_ = static_cast<int>(image->w_);
    cursorH_ = static_cast<int>(image->h_);
    cursorHotX_ = static_cast<int>(hotX);
    cursorHotY_ = static_cast<int>(hotY);
    cursorImage_.resize(static_cast<size_t>(cursorW_) * cursorH_);
    std::memcpy(cursorImage_.data(), image->bits_.data(), cursorImage_.size() * 4);
    if (!plat::SetColorCursor(cursorImage_.data(), cursorW_, cursorH_, cursorHotX_, cursorHotY_))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// The position is just remembered; the system's pointer is not moved.
void GfxDevice::SetCursorPosition(int x, int y, DWORD) {
    cursorPos_ = {x, y};
}

// Returns the previous setting. The system cursor is touched in fullscreen alone, and it is shown
// there once an image has been set. The plat:: prefix is needed, since the plain name would call
// this method itself.
BOOL GfxDevice::ShowCursor(BOOL show) {
    BOOL was = cursorShown_ ? TRUE : FALSE;
    cursorShown_ = show != 0;
    if (!pp_.Windowed) plat::ShowCursor(cursorShown_ && !cursorImage_.empty());
    return was;
}

// Drawing.

void GfxDevice::ApplyRenderStates(bool pretransformed) {
    // Sends the render states that are stale or differ from glRs_. At the end glRs_ becomes a copy
    // of rs_ and the stale bits are cleared, so each state then counts as sent; a newly supported
    // one has to be sent before that point. Fog and point parameters also depend on
    // pretransformed, the viewport or the caps, so they are compared through the shadow instead.
    GlShadow& g = *shadow_;
    auto changed = [&](DWORD s) { return rsStale_[s] || rs_[s] != glRs_[s]; };
    bool hasDepth = pp_.EnableAutoDepthStencil != 0;
    // A depth mode other than 0 counts as on, D3DZB_USEW included. Without a depth buffer the test
    // stays off whatever the state says.
    if (changed(D3DRS_ZENABLE)) (rs_[D3DRS_ZENABLE] && hasDepth) ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    if (changed(D3DRS_ZWRITEENABLE)) glDepthMask(rs_[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    if (changed(D3DRS_ZFUNC)) glDepthFunc(CmpGl(rs_[D3DRS_ZFUNC]));
    if (changed(D3DRS_FILLMODE)) {
        DWORD f = rs_[D3DRS_FILLMODE];
        glPolygonMode(GL_FRONT_AND_BACK, f == D3DFILL_POINT ? GL_POINT : f == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    }
    if (changed(D3DRS_SHADEMODE)) glShadeModel(rs_[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
    if (g.provoking != 1) {
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);  // flat shading takes the first vertex
        g.provoking = 1;
    }
    if (changed(D3DRS_ALPHATESTENABLE)) rs_[D3DRS_ALPHATESTENABLE] ? glEnable(GL_ALPHA_TEST) : glDisable(GL_ALPHA_TEST);
    // glAlphaFunc takes the function and the reference together, so a change in either sends both.
    // The low byte of the reference counts: 0x80 becomes 128 / 255, about 0.502.
    if (changed(D3DRS_ALPHAFUNC) || changed(D3DRS_ALPHAREF))
        glAlphaFunc(CmpGl(rs_[D3DRS_ALPHAFUNC]), (rs_[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
    if (changed(D3DRS_ALPHABLENDENABLE)) rs_[D3DRS_ALPHABLENDENABLE] ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    if (changed(D3DRS_SRCBLEND) || changed(D3DRS_DESTBLEND)) {
        DWORD src = rs_[D3DRS_SRCBLEND], dst = rs_[D3DRS_DESTBLEND];
        GLenum s = BlendGl(src, true), d = BlendGl(dst, false);
        // The two "both" modes set the destination as well: source mode 12 gives source alpha and
        // one minus source alpha, whatever D3DRS_DESTBLEND holds.
        if (src == 12 || src == 13) d = BlendGl(src, false);
        glBlendFunc(s, d);
    }
    if (changed(D3DRS_BLENDOP)) {
        // Indexed by the D3D operation, which runs from 1 (add) to 5 (maximum). Entry 0 makes an
        // unset value mean add, and a value above 5 is taken as maximum.
        static const GLenum ops[] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT,
                                     GL_MIN,      GL_MAX};
        glBlendEquation(ops[std::min<DWORD>(rs_[D3DRS_BLENDOP], 5)]);
    }
    if (changed(D3DRS_CULLMODE)) {
        DWORD c = rs_[D3DRS_CULLMODE];
        if (c == D3DCULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CW);  // front faces are clockwise on screen
            // D3D names the winding to remove, GL the side to remove. With clockwise faces as the
            // front, D3DCULL_CW drops the front faces and D3DCULL_CCW the back ones.
            glCullFace(c == D3DCULL_CW ? GL_FRONT : GL_BACK);
        }
    }
    if (changed(D3DRS_DITHERENABLE)) rs_[D3DRS_DITHERENABLE] ? glEnable(GL_DITHER) : glDisable(GL_DITHER);
    if (changed(D3DRS_COLORWRITEENABLE)) {
        DWORD m = rs_[D3DRS_COLORWRITEENABLE];
        // Bits 0 to 3 stand for red, green, blue and alpha, so 0x7 writes the colours and leaves
        // alpha alone.
        glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    }
    if (changed(D3DRS_STENCILENABLE))
        (rs_[D3DRS_STENCILENABLE] && hasDepth) ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
    if (changed(D3DRS_STENCILFUNC) || changed(D3DRS_STENCILREF) || changed(D3DRS_STENCILMASK))
        glStencilFunc(CmpGl(rs_[D3DRS_STENCILFUNC]), static_cast<GLint>(rs_[D3DRS_STENCILREF]), rs_[D3DRS_STENCILMASK]);
    if (changed(D3DRS_STENCILWRITEMASK)) glStencilMask(rs_[D3DRS_STENCILWRITEMASK]);
    if (changed(D3DRS_STENCILFAIL) || changed(D3DRS_STENCILZFAIL) || changed(D3DRS_STENCILPASS))
        glStencilOp(StencilOpGl(rs_[D3DRS_STENCILFAIL]), StencilOpGl(rs_[D3DRS_STENCILZFAIL]),
                    StencilOpGl(rs_[D3DRS_STENCILPASS]));
    if (changed(D3DRS_NORMALIZENORMALS)) rs_[D3DRS_NORMALIZENORMALS] ? glEnable(GL_NORMALIZE) : glDisable(GL_NORMALIZE);
    if (changed(D3DRS_AMBIENT)) {
        float c[4];
        ColorToFloats(rs_[D3DRS_AMBIENT], c);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
    }
    if (changed(D3DRS_LOCALVIEWER)) glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, rs_[D3DRS_LOCALVIEWER] ? 1 : 0);

    // Fog: the table (pixel) mode wins over the vertex mode; screen-space vertices are never fogged.
    // The parameters go to GL whenever they change, fog on or off, so that a later enable finds them.
    DWORD fogMode = rs_[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? rs_[D3DRS_FOGTABLEMODE] : rs_[D3DRS_FOGVERTEXMODE];
    if (changed(D3DRS_FOGTABLEMODE) || changed(D3DRS_FOGVERTEXMODE)) {
        glFogi(GL_FOG_MODE, fogMode == D3DFOG_EXP ? GL_EXP : fogMode == D3DFOG_EXP2 ? GL_EXP2 : GL_LINEAR);
        glHint(GL_FOG_HINT, rs_[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? GL_NICEST : GL_FASTEST);
    }
    if (changed(D3DRS_FOGSTART)) glFogf(GL_FOG_START, BitsFloat(rs_[D3DRS_FOGSTART]));
    if (changed(D3DRS_FOGEND)) glFogf(GL_FOG_END, BitsFloat(rs_[D3DRS_FOGEND]));
    if (changed(D3DRS_FOGDENSITY)) glFogf(GL_FOG_DENSITY, BitsFloat(rs_[D3DRS_FOGDENSITY]));
    if (changed(D3DRS_FOGCOLOR)) {
        float c[4];
        ColorToFloats(rs_[D3DRS_FOGCOLOR], c);
        glFogfv(GL_FOG_COLOR, c);
    }
    // Range fog measures the distance from the eye, vertex fog only; table fog and plain vertex fog
    // use the depth. Without the radial mode the depth stands in.
    if (hasFogDistance_ && (changed(D3DRS_RANGEFOGENABLE) || changed(D3DRS_FOGTABLEMODE))) {
        bool radial = RadialFog();
        glFogi(GL_FOG_DISTANCE_MODE_NV, radial ? GL_EYE_RADIAL_NV : GL_EYE_PLANE_ABSOLUTE_NV);
    }
    Cap(GL_FOG, rs_[D3DRS_FOGENABLE] && fogMode != D3DFOG_NONE && !pretransformed, &g.fog);

    // Point sprites and point scale (the scale follows the viewport height).
    Cap(GL_POINT_SPRITE, rs_[D3DRS_POINTSPRITEENABLE] != 0, &g.pointSprite);
    // The slots are the three attenuation factors, the size, and the least and largest size. 1, 0,
    // 0 means no change with distance. The largest size is held to what the caps allow, or to 64
    // when the caps give none.
    std::array<float, 6> point = {1,
                                  0,
                                  0,
                                  BitsFloat(rs_[D3DRS_POINTSIZE]),
                                  std::max(0.0f, BitsFloat(rs_[D3DRS_POINTSIZE_MIN])),
                                  std::max(0.0f, std::min(BitsFloat(rs_[D3DRS_POINTSIZE_MAX]),
                                                          caps_.MaxPointSize > 0 ? caps_.MaxPointSize : 64.0f))};
    // A scaled point's size is a fraction of the viewport height: 0.05 in a 600-line viewport is
    // 30 pixels before the distance factors act.
    if (rs_[D3DRS_POINTSCALEENABLE] && !pretransformed) {
        point[0] = BitsFloat(rs_[D3DRS_POINTSCALE_A]);
        point[1] = BitsFloat(rs_[D3DRS_POINTSCALE_B]);
        point[2] = BitsFloat(rs_[D3DRS_POINTSCALE_C]);
        point[3] *= static_cast<float>(viewport_.Height);
    }
    point[3] = std::max(point[3], 0.0f);
    if (!g.pointKnown || std::memcmp(point.data(), g.point.data(), sizeof point) != 0) {
        // Compares the bits rather than the values, so even a NaN matches itself and is not sent
        // again at each draw.
        auto differs = [&](int i) { return !g.pointKnown || std::memcmp(&point[i], &g.point[i], sizeof(float)) != 0; };
        if (differs(0) || differs(1) || differs(2)) glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, point.data());
        if (differs(3)) glPointSize(point[3]);
        if (differs(4)) glPointParameterf(GL_POINT_SIZE_MIN, point[4]);
        if (differs(5)) glPointParameterf(GL_POINT_SIZE_MAX, point[5]);
        g.point = point;
        g.pointKnown = true;
    }
    glRs_ = rs_;
    rsStale_.reset();
}

// Sets up lighting, material and lights for one draw. It must come before Draw loads the modelview
// matrix, because sending the lights loads the view matrix in its place. An unlit draw takes the
// vertex colours as they are, or white when the vertices have none.
void GfxDevice::ApplyLighting(bool lit, bool hasNormal, bool hasDiffuse) {
    GlShadow& g = *shadow_;
    if (!lit) {
        Cap(GL_LIGHTING, false, &g.lighting);
        Cap(GL_COLOR_MATERIAL, false, &g.colorMaterial);
        if (!hasDiffuse && !g.colorWhite) {
            glColor4f(1, 1, 1, 1);
            g.colorWhite = true;
        }
        return;
    }
    Cap(GL_LIGHTING, true, &g.lighting);
    if (!hasNormal && !g.normalZero) {
        glNormal3f(0, 0, 0);  // unlit by the lights: ambient and emissive only
        g.normalZero = true;
    }
    GLenum mode = 0;
    if (hasDiffuse && rs_[D3DRS_COLORVERTEX]) {
        // GL tracks a single property, or ambient and diffuse as a pair, so one mode must be
        // chosen: diffuse goes first, then ambient, then emission. If diffuse and emissive both
        // name the vertex colour, diffuse follows it.
        bool d = rs_[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1;
        bool a = rs_[D3DRS_AMBIENTMATERIALSOURCE] == D3DMCS_COLOR1;
        bool e = rs_[D3DRS_EMISSIVEMATERIALSOURCE] == D3DMCS_COLOR1;
        mode = d && a ? GL_AMBIENT_AND_DIFFUSE : d ? GL_DIFFUSE : a ? GL_AMBIENT : e ? GL_EMISSION : 0;
    }
    // GL ignores the material of what follows the colour, so tracking stops before the material goes.
    if (g.colorMaterial != 0 && (mode == 0 || g.colorMaterialMode != mode))
        Cap(GL_COLOR_MATERIAL, false, &g.colorMaterial);
    // The entries of tracked, what and want share the shadow's order: ambient, diffuse, specular,
    // emission. Keep the order the same in all of them.
    const bool tracked[4] = {mode == GL_AMBIENT || mode == GL_AMBIENT_AND_DIFFUSE,
                             mode == GL_DIFFUSE || mode == GL_AMBIENT_AND_DIFFUSE, false, mode == GL_EMISSION};
    const GLenum what[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
    const ColorValue zero{0, 0, 0, 0};
    // GL's lighting adds highlights whenever the material has a specular colour, so a disabled
    // specular state is expressed by a black one.
    const ColorValue* want[4] = {&material_.Ambient, &material_.Diffuse,
                                 rs_[D3DRS_SPECULARENABLE] ? &material_.Specular : &zero, &material_.Emissive};
    for (int i = 0; i < 4; ++i) {
        if (tracked[i]) continue;  // the vertex colours overwrite it
        std::array<float, 4> v = {want[i]->r, want[i]->g, want[i]->b, want[i]->a};
        if (g.materialKnown[i] && g.material[i] == v) continue;
        glMaterialfv(GL_FRONT_AND_BACK, what[i], v.data());
        g.material[i] = v;
        g.materialKnown[i] = true;
    }
    // GL accepts exponents from 0 to 128 and reports an error for others, so a Power of 200 is
    // sent as 128.
    float shininess = std::clamp(material_.Power, 0.0f, 128.0f);
    if (!g.shininessKnown || g.shininess != shininess) {
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
        g.shininess = shininess;
        g.shininessKnown = true;
    }
    if (mode) {
        // The mode is set before tracking is enabled. Enabling copies the current colour at once
        // into the property that the mode names, so in the other order the property of the
        // previous mode would be overwritten.
        if (g.colorMaterialMode != mode) {
            glColorMaterial(GL_FRONT_AND_BACK, mode);
            g.colorMaterialMode = mode;
        }
        Cap(GL_COLOR_MATERIAL, true, &g.colorMaterial);
        for (int i = 0; i < 4; ++i)
            if (tracked[i]) g.materialKnown[i] = false;
    }
    if (!lightsDirty_) return;
    lightsDirty_ = false;
    // Lights are given in world space; GL takes them through the modelview of the moment.
    MatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view_.data());
    // The shadow is told about the view matrix, so that Draw sees that it differs from world times
    // view and loads the right one.
    g.modelview = view_;
    g.modelviewKnown = true;
    int n = 0;
    // Enabled lights are packed into GL lights from 0 up: if just lights 3 and 40 are on, they
    // fill GL_LIGHT0 and GL_LIGHT1. Beyond eight the rest are left out. The packing also matters
    // to the point program, which loops over the first glLightsOn_ lights.
    for (auto& [idx, slot] : lights_) {
        if (!slot.enabled || n >= 8) continue;
        GLenum L = GL_LIGHT0 + n++;
        const Light& l = slot.light;
        glEnable(L);
        float dif[4] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Diffuse.a};
        float amb[4] = {l.Ambient.r, l.Ambient.g, l.Ambient.b, l.Ambient.a};
        float spc[4] = {l.Specular.r, l.Specular.g, l.Specular.b, l.Specular.a};
        glLightfv(L, GL_DIFFUSE, dif);
        glLightfv(L, GL_AMBIENT, amb);
        glLightfv(L, GL_SPECULAR, spc);
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            // D3D gives the direction in which the light travels, GL the direction towards it,
            // hence the minus signs: light along +z gets the position (0, 0, -1, 0). The last 0
            // marks it as directional.
            float pos[4] = {-l.Direction.x, -l.Direction.y, -l.Direction.z, 0};
            glLightfv(L, GL_POSITION, pos);
            // The GL light may have served a spot or point light before, so its cone and
            // attenuation are reset.
            glLightf(L, GL_SPOT_CUTOFF, 180);
            glLightf(L, GL_CONSTANT_ATTENUATION, 1);
            glLightf(L, GL_LINEAR_ATTENUATION, 0);
            glLightf(L, GL_QUADRATIC_ATTENUATION, 0);
        } else {
            float pos[4] = {l.Position.x, l.Position.y, l.Position.z, 1};
            glLightfv(L, GL_POSITION, pos);
            float a0 = l.Attenuation0, a1 = l.Attenuation1, a2 = l.Attenuation2;
            // GL divides by the sum of the attenuation terms; with all three at 0 a constant of 1
            // stands in, which means no falloff.
            if (a0 == 0 && a1 == 0 && a2 == 0) a0 = 1;
            glLightf(L, GL_CONSTANT_ATTENUATION, a0);
            glLightf(L, GL_LINEAR_ATTENUATION, a1);
            glLightf(L, GL_QUADRATIC_ATTENUATION, a2);
            if (l.Type == D3DLIGHT_SPOT) {
                float dir[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
                glLightfv(L, GL_SPOT_DIRECTION, dir);
                // Phi is the full cone angle in radians, GL wants half of it in degrees: Phi of pi
                // / 2 becomes 45. The limit of 90 is the largest cone GL takes besides 180, which
                // means no cone at all.
                glLightf(L, GL_SPOT_CUTOFF, std::clamp(l.Phi * 0.5f * 180.0f / kPi, 0.0f, 90.0f));
                glLightf(L, GL_SPOT_EXPONENT, std::clamp(l.Falloff, 0.0f, 128.0f));
            } else {
                glLightf(L, GL_SPOT_CUTOFF, 180);
            }
        }
    }
    glLightsOn_ = n;
    // Switches off GL lights left on by an earlier, larger set.
    for (; n < 8; ++n) glDisable(GL_LIGHT0 + n);
}

namespace {
// GL_COMBINE has no source for a secondary colour, so specular reads the primary one. Other values
// read the previous unit's result, like D3DTA_CURRENT; on unit 0 GL takes the primary colour for
// that, as D3D's current colour starts out as the diffuse one.
GLenum ArgSource(DWORD arg) {
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE:
        case D3DTA_SPECULAR:
            return GL_PRIMARY_COLOR;
        case D3DTA_TEXTURE:
            return GL_TEXTURE;
        case D3DTA_TFACTOR:
            return GL_CONSTANT;
        default:
            return GL_PREVIOUS;
    }
}
// The alpha half may use alpha operands only, so there the replicate flag makes no difference; in
// the colour half it spreads the argument's alpha over the three colours. The complement flag
// gives one minus the value.
GLenum ArgOperand(DWORD arg, bool alpha) {
    bool comp = (arg & D3DTA_COMPLEMENT) != 0;
    if (alpha || (arg & D3DTA_ALPHAREPLICATE)) return comp ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    return comp ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
}
// One half (colour or alpha) of a stage as GL_COMBINE.
void Combine(DWORD op, DWORD arg1, DWORD arg2, bool alpha) {
    // Works on the active unit, so the caller selects it first. Sources that the chosen function
    // does not use keep old settings, which GL ignores, but the scale is sent in each case:
    // otherwise a factor of 2 or 4 from an earlier operation would stay in force.
    GLenum fn = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
    auto pick = [alpha](GLenum a, GLenum c) { return alpha ? a : c; };
    GLenum src[3] = {pick(GL_SOURCE0_ALPHA, GL_SOURCE0_RGB), pick(GL_SOURCE1_ALPHA, GL_SOURCE1_RGB),
                     pick(GL_SOURCE2_ALPHA, GL_SOURCE2_RGB)};
    GLenum opnd[3] = {pick(GL_OPERAND0_ALPHA, GL_OPERAND0_RGB), pick(GL_OPERAND1_ALPHA, GL_OPERAND1_RGB),
                      pick(GL_OPERAND2_ALPHA, GL_OPERAND2_RGB)};
    GLenum scale = alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE;
    float sc = 1.0f;
    auto set = [&](int i, DWORD arg) {
        glTexEnvi(GL_TEXTURE_ENV, src[i], ArgSource(arg));
        glTexEnvi(GL_TEXTURE_ENV, opnd[i], ArgOperand(arg, alpha));
    };
    auto setAlphaOf = [&](int i, GLenum source) {
        glTexEnvi(GL_TEXTURE_ENV, src[i], source);
        glTexEnvi(GL_TEXTURE_ENV, opnd[i], GL_SRC_ALPHA);
    };
    switch (op) {
        case D3DTOP_DISABLE:  // alpha only: keep the current alpha
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_REPLACE);
            set(0, D3DTA_CURRENT);
            break;
        case D3DTOP_SELECTARG1:
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_REPLACE);
            set(0, arg1);
            break;
        case D3DTOP_SELECTARG2:
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_REPLACE);
            set(0, arg2);
            break;
        case D3DTOP_ADD:
        case D3DTOP_ADDSMOOTH:
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_ADD);
            set(0, arg1), set(1, arg2);
            break;
        // GL_ADD_SIGNED gives a + b - 0.5, and the scale then doubles it: 0.5 and 0.4 make 0.4,
        // then 0.8.
        case D3DTOP_ADDSIGNED2X:
            sc = 2.0f;
            [[fallthrough]];
        case D3DTOP_ADDSIGNED:
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_ADD_SIGNED);
            set(0, arg1), set(1, arg2);
            break;
        case D3DTOP_SUBTRACT:
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_SUBTRACT);
            set(0, arg1), set(1, arg2);
            break;
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDCURRENTALPHA:
            // The third source weighs the first against the second: with an alpha of 0.25 the
            // result is 0.25 * arg1 + 0.75 * arg2. The operation decides whose alpha that is.
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_INTERPOLATE);
            set(0, arg1), set(1, arg2);
            setAlphaOf(2, op == D3DTOP_BLENDDIFFUSEALPHA   ? GL_PRIMARY_COLOR
                          : op == D3DTOP_BLENDTEXTUREALPHA ? GL_TEXTURE
                          : op == D3DTOP_BLENDFACTORALPHA  ? GL_CONSTANT
                                                           : GL_PREVIOUS);
            break;
        case D3DTOP_DOTPRODUCT3:
            // GL_DOT3_RGBA writes its result into alpha too, so the colour half settles both. The
            // alpha half goes on to plain modulation, with a scale of 1, because the labels below
            // test op before they set theirs.
            if (!alpha) {
                glTexEnvi(GL_TEXTURE_ENV, fn, GL_DOT3_RGBA);
                set(0, arg1), set(1, arg2);
                break;
            }
            [[fallthrough]];
        case D3DTOP_MODULATE4X:
            if (op == D3DTOP_MODULATE4X) sc = 4.0f;
            [[fallthrough]];
        case D3DTOP_MODULATE2X:
            if (op == D3DTOP_MODULATE2X) sc = 2.0f;
            [[fallthrough]];
        // Multiplication is also what an operation not listed above turns into.
        default:
            glTexEnvi(GL_TEXTURE_ENV, fn, GL_MODULATE);
            set(0, arg1), set(1, arg2);
            break;
    }
    glTexEnvf(GL_TEXTURE_ENV, scale, sc);
}
}  // namespace

namespace {
// Whether a stage half reads its texture.
bool ReadsTexture(DWORD op, DWORD arg1, DWORD arg2) {
    // Looks just at the arguments the operation uses, so a leftover D3DTA_TEXTURE in the unused
    // one does not count. Blending by texture alpha reads the texture for its weight even when
    // neither argument names it.
    auto tex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    switch (op) {
        case D3DTOP_DISABLE:
            return false;
        case D3DTOP_SELECTARG1:
            return tex(arg1);
        case D3DTOP_SELECTARG2:
            return tex(arg2);
        case D3DTOP_BLENDTEXTUREALPHA:
            return true;
        default:
            return tex(arg1) || tex(arg2);
    }
}
}  // namespace

// Maps stage s to texture unit s. The chain ends at the first stage whose colour operation is
// disabled: with stage 0 on, stage 1 disabled and stage 2 on, unit 0 alone is used. points is true
// for point lists, where sprites may supply the coordinates. It must run before UsePointProgram,
// which reads the unit states left in the shadow.
void GfxDevice::ApplyStages(bool points) {
    GlShadow& g = *shadow_;
    bool on = true;
    std::array<float, 4> factor;
    ColorToFloats(rs_[D3DRS_TEXTUREFACTOR], factor.data());
    const int8_t sprite = points && rs_[D3DRS_POINTSPRITEENABLE] ? 1 : 0;
    for (int s = 0; s < glUnits_; ++s) {
        auto& u = g.units[s];
        const auto& t = tss_[s];
        if (on && t[D3DTSS_COLOROP] == D3DTOP_DISABLE) on = false;
        Texture* tex = textures_[s];
        bool have = tex && tex->alive();
        bool colorReads = ReadsTexture(t[D3DTSS_COLOROP], t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2]);
        bool alphaReads = ReadsTexture(t[D3DTSS_ALPHAOP], t[D3DTSS_ALPHAARG1], t[D3DTSS_ALPHAARG2]);
        // With no texture and both halves reading one, there is nothing for the stage to compute,
        // so the unit is switched off although the chain goes on.
        if (!on || (!have && colorReads && alphaReads)) {
            // A stage without a texture passes the colour through; a unit once off stays off.
            if (u.texture2D == 0 && u.coordReplace == 0) continue;
            ActiveUnit(s);
            Cap(GL_TEXTURE_2D, false, &u.texture2D);
            if (u.coordReplace != 0) {
                glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_FALSE);
                u.coordReplace = 0;
            }
            continue;
        }
        if (u.texture2D != 1) {
            ActiveUnit(s);
            Cap(GL_TEXTURE_2D, true, &u.texture2D);
        }
        // Without a texture the stage still runs on the texture factor and the colours; the half
        // that would read the texture passes the current value through.
        unsigned name = have ? tex->glName() : whiteTexture_;
        if (!u.bindingKnown || u.binding != name) {
            ActiveUnit(s);
            glBindTexture(GL_TEXTURE_2D, name);
            u.bindingKnown = true;
            u.binding = name;
        }
        // Filters and address modes belong to the GL texture object and not to the unit, so the
        // texture itself is asked whether it has them. This comes after the bind, which puts the
        // texture on this unit.
        if (have && !tex->SamplerIs(t[D3DTSS_MINFILTER], t[D3DTSS_MAGFILTER], t[D3DTSS_MIPFILTER], t[D3DTSS_ADDRESSU],
                                    t[D3DTSS_ADDRESSV])) {
            ActiveUnit(s);
            tex->ApplySampler(t[D3DTSS_MINFILTER], t[D3DTSS_MAGFILTER], t[D3DTSS_MIPFILTER], t[D3DTSS_ADDRESSU],
                              t[D3DTSS_ADDRESSV]);
        }
        if (u.combine != 1) {
            ActiveUnit(s);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            u.combine = 1;
        }
        if (!u.factorKnown || u.factor != factor) {
            ActiveUnit(s);
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor.data());
            u.factor = factor;
            u.factorKnown = true;
        }
        auto half = [&](GlShadow::Half* h, DWORD op, DWORD arg1, DWORD arg2, bool alpha) {
            if (h->Is(op, arg1, arg2)) return;
            ActiveUnit(s);
            Combine(op, arg1, arg2, alpha);
            *h = GlShadow::Half{true, op, arg1, arg2};
        };
        // What gets recorded is the operation really sent. For a half without its texture that is
        // the pass-through, so when a texture is bound later the comparison fails and the stage's
        // own operation is sent.
        if (have || !colorReads)
            half(&u.color, t[D3DTSS_COLOROP], t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2], false);
        else
            half(&u.color, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, false);
        if (have || !alphaReads)
            half(&u.alpha, t[D3DTSS_ALPHAOP], t[D3DTSS_ALPHAARG1], t[D3DTSS_ALPHAARG2], true);
        else
            half(&u.alpha, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, true);
        // Besides steering GL, this record tells UsePointProgram that the unit needs no
        // coordinates from the vertices.
        if (u.coordReplace != sprite) {
            ActiveUnit(s);
            glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, sprite ? GL_TRUE : GL_FALSE);
            u.coordReplace = sprite;
        }
    }
}

namespace {
// Scaled point sprites: the fixed function of this GL sizes them by the eye depth, the device we stand
// in for by the distance from the eye. This vertex program sizes them by the distance and does the
// rest of the fixed-function vertex work (lighting, fog distance, texture coordinates) as GL would;
// the fragment side stays fixed function. It is made for each kind of draw: what a draw cannot use
// (the lights' diffuse and specular parts without a normal, the coordinates of units that are off or
// replaced by the sprite's own) is left out.
const char* const kPointProgram = R"(#version 120
#define LIT %d
#define NORMAL %d
#define LIGHTS %d
uniform vec3 uAtten;
uniform float uSize;
uniform vec2 uClamp;
uniform bool uDiffuseFromColor, uAmbientFromColor, uEmissiveFromColor;
uniform bool uNormalize, uRadialFog;
void main() {
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    gl_Position = gl_ProjectionMatrix * eye;
    float d = length(eye.xyz);
    float k = uAtten.x + uAtten.y * d + uAtten.z * d * d;
    gl_PointSize = clamp(k > 0.0 ? uSize * inversesqrt(k) : uClamp.y, uClamp.x, uClamp.y);
    gl_FogFragCoord = uRadialFog ? d : abs(eye.z);
    TEXCOORDS
#if !LIT
    gl_FrontColor = gl_BackColor = gl_Color;
#else
#if NORMAL
    vec3 n = gl_NormalMatrix * gl_Normal;
    if (uNormalize && dot(n, n) > 0.0) n = normalize(n);
    vec4 diffuse = uDiffuseFromColor ? gl_Color : gl_FrontMaterial.diffuse;
#endif
    float alpha = uDiffuseFromColor ? gl_Color.a : gl_FrontMaterial.diffuse.a;
    vec4 ambient = uAmbientFromColor ? gl_Color : gl_FrontMaterial.ambient;
    vec4 emissive = uEmissiveFromColor ? gl_Color : gl_FrontMaterial.emission;
    vec3 c = emissive.rgb + ambient.rgb * gl_LightModel.ambient.rgb;
    for (int i = 0; i < LIGHTS; ++i) {
        vec3 L;
        float att = 1.0;
        if (gl_LightSource[i].position.w == 0.0) {
            L = normalize(gl_LightSource[i].position.xyz);
        } else {
            vec3 v = gl_LightSource[i].position.xyz - eye.xyz;
            float dist = length(v);
            L = dist > 0.0 ? v / dist : vec3(0.0);
            att = 1.0 / (gl_LightSource[i].constantAttenuation + gl_LightSource[i].linearAttenuation * dist +
                         gl_LightSource[i].quadraticAttenuation * dist * dist);
            if (gl_LightSource[i].spotCutoff <= 90.0) {
                float sd = dot(-L, normalize(gl_LightSource[i].spotDirection));
                att *= sd < gl_LightSource[i].spotCosCutoff ? 0.0 : pow(max(sd, 0.0), gl_LightSource[i].spotExponent);
            }
        }
#if NORMAL
        float nl = max(dot(n, L), 0.0);
        c += att * (ambient.rgb * gl_LightSource[i].ambient.rgb + nl * diffuse.rgb * gl_LightSource[i].diffuse.rgb);
        if (nl > 0.0) {
            vec3 h = normalize(L - normalize(eye.xyz));
            c += att * pow(max(dot(n, h), 0.0), gl_FrontMaterial.shininess) * gl_FrontMaterial.specular.rgb *
                 gl_LightSource[i].specular.rgb;
        }
#else
        c += att * (ambient.rgb * gl_LightSource[i].ambient.rgb);  // a zero normal takes no diffuse, no specular
#endif
    }
    gl_FrontColor = gl_BackColor = vec4(c, alpha);
#endif
}
)";
}  // namespace

// Picks the program variant for this draw, building it on first use, makes it current and sends
// the uniforms that changed. It relies on ApplyLighting for the light count and on ApplyStages for
// the unit states. A single build failure sets pointProgramFailed_, after which no variant is
// tried again and Draw keeps to fixed function.
bool GfxDevice::UsePointProgram(bool lit, bool hasNormal, bool hasDiffuse) {
    if (pointProgramFailed_) return false;
    GlShadow& g = *shadow_;
    // The coordinates the fragments read: units on whose coordinates the sprite does not replace.
    uint32_t coords = 0;
    for (int u = 0; u < glUnits_; ++u)
        if (g.units[u].texture2D == 1 && g.units[u].coordReplace != 1) coords |= 1u << u;
    const int lights = lit ? glLightsOn_ : 0;
    // Bit 0 is lit, bit 1 is lit with normals, the light count starts at bit 2 and the units at
    // bit 8. Lit with normals, two lights and unit 0 gives 1 + 2 + 8 + 256 = 267. The count is at
    // most 8, so it stays clear of the unit bits.
    const uint32_t key =
        (lit ? 1u : 0u) | (lit && hasNormal ? 2u : 0u) | static_cast<uint32_t>(lights) << 2 | coords << 8;
    auto found = pointPrograms_.find(key);
    if (found == pointPrograms_.end()) {
        // The shader text is a format string for snprintf with three %d, so a percent sign added
        // to it would have to be doubled. The extra 64 bytes leave room for the numbers.
        std::vector<char> text(std::strlen(kPointProgram) + 64);
        std::snprintf(text.data(), text.size(), kPointProgram, lit ? 1 : 0, lit && hasNormal ? 1 : 0, lights);
        std::string src = text.data(), lines;
        for (int u = 0; u < glUnits_; ++u)
            if (coords & (1u << u))
                lines += "gl_TexCoord[" + std::to_string(u) + "] = gl_MultiTexCoord" + std::to_string(u) + ";\n    ";
        // The marker word stands once in the shader text and is nine letters long; renaming it
        // there means changing both the name and the length here.
        src.replace(src.find("TEXCOORDS"), 9, lines);
        GLuint vs = glCreateShader(GL_VERTEX_SHADER);
        const char* source = src.c_str();
        glShaderSource(vs, 1, &source, nullptr);
        glCompileShader(vs);
        GLint ok = 0;
        glGetShaderiv(vs, GL_COMPILE_STATUS, &ok);
        GLuint prog = ok ? glCreateProgram() : 0;
        if (prog) {
            glAttachShader(prog, vs);
            glLinkProgram(prog);
            glGetProgramiv(prog, GL_LINK_STATUS, &ok);
        }
        // Deleting an attached shader just marks it, and GL frees it together with the program.
        // After a failed compile it goes at once.
        glDeleteShader(vs);
        if (!ok) {
            // Without it the points keep GL's own sizing by depth.
            if (prog) glDeleteProgram(prog);
            pointProgramFailed_ = true;
            return false;
        }
        PointProgram p;
        p.program = prog;
        p.atten = glGetUniformLocation(prog, "uAtten");
        p.size = glGetUniformLocation(prog, "uSize");
        p.clamp = glGetUniformLocation(prog, "uClamp");
        p.diffuseFromColor = glGetUniformLocation(prog, "uDiffuseFromColor");
        p.ambientFromColor = glGetUniformLocation(prog, "uAmbientFromColor");
        p.emissiveFromColor = glGetUniformLocation(prog, "uEmissiveFromColor");
        p.normalize = glGetUniformLocation(prog, "uNormalize");
        p.radialFog = glGetUniformLocation(prog, "uRadialFog");
        found = pointPrograms_.emplace(key, p).first;
    }
    PointProgram& p = found->second;
    // glUniform writes to the program in use, so this has to come before the uniforms below.
    UseProgram(p.program);
    // Only changed values go; a uniform the program left out (location -1) is skipped by GL.
    auto put = [&](int slot, GLint loc, int n, float a, float b = 0, float c = 0) {
        // n chooses the kind of uniform: 0 is an integer or bool, 1 to 3 the number of floats.
        // Values are remembered for each program, because GL stores uniforms with the program and
        // keeps them while another one is in use.
        std::array<float, 3> v = {a, b, c};
        if (p.known[slot] && p.values[slot] == v) return;
        if (n == 0)
            glUniform1i(loc, static_cast<GLint>(a));
        else if (n == 1)
            glUniform1f(loc, a);
        else if (n == 2)
            glUniform2f(loc, a, b);
        else
            glUniform3f(loc, a, b, c);
        p.values[slot] = v;
        p.known[slot] = true;
    };
    put(0, p.atten, 3, BitsFloat(rs_[D3DRS_POINTSCALE_A]), BitsFloat(rs_[D3DRS_POINTSCALE_B]),
        BitsFloat(rs_[D3DRS_POINTSCALE_C]));
    // With a size of 0.05, a 600-line viewport and factors 0, 0, 1, a point at distance 2 has k =
    // 4, so the shader makes it 30 / 2 = 15 pixels.
    put(1, p.size, 1, BitsFloat(rs_[D3DRS_POINTSIZE]) * static_cast<float>(viewport_.Height));
    float maxSize = std::min(BitsFloat(rs_[D3DRS_POINTSIZE_MAX]), caps_.MaxPointSize > 0 ? caps_.MaxPointSize : 64.0f);
    put(2, p.clamp, 2, std::max(0.0f, BitsFloat(rs_[D3DRS_POINTSIZE_MIN])), std::max(0.0f, maxSize));
    bool track = lit && hasDiffuse && rs_[D3DRS_COLORVERTEX];
    // An unlit variant contains no code that reads these, and one without normals does not read
    // the normalize switch.
    if (lit) {
        put(3, p.diffuseFromColor, 0, track && rs_[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1);
        put(4, p.ambientFromColor, 0, track && rs_[D3DRS_AMBIENTMATERIALSOURCE] == D3DMCS_COLOR1);
        put(5, p.emissiveFromColor, 0, track && rs_[D3DRS_EMISSIVEMATERIALSOURCE] == D3DMCS_COLOR1);
        if (hasNormal) put(6, p.normalize, 0, rs_[D3DRS_NORMALIZENORMALS] != 0);
    }
    put(7, p.radialFog, 0, hasFogDistance_ && RadialFog());
    // Without this capability GL ignores gl_PointSize and uses the fixed point size. Draw switches
    // it off again when no program is used.
    Cap(GL_VERTEX_PROGRAM_POINT_SIZE, true, &g.programPointSize);
    return true;
}

// Points GL's arrays at vertices laid out by fvf, walking the fields in their fixed order. base is
// an offset when buffer is not 0 and an address otherwise, and that buffer must already be bound,
// because GL ties each pointer to it. Position, normal, diffuse colour and one 2D coordinate set
// lie at 0, 12, 24 and 28, in 36 bytes.
void GfxDevice::SetupDraw(DWORD fvf, unsigned buffer, uintptr_t base, UINT stride) {
    GlShadow& g = *shadow_;
    auto at = [base](UINT off) { return reinterpret_cast<const void*>(base + off); };
    const GLsizei st = static_cast<GLsizei>(stride);
    bool rhw = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    ClientCap(GL_VERTEX_ARRAY, true, &g.vertexArray);
    if (!g.vertices.Same(buffer, at(0), st, 3)) {
        glVertexPointer(3, GL_FLOAT, st, at(0));
        g.vertices.Set(buffer, at(0), st, 3);
    }
    // A pretransformed position is four floats, of which GL is given the first three; the offset
    // steps over the fourth.
    UINT off = rhw ? 16 : 12;
    ClientCap(GL_NORMAL_ARRAY, (fvf & D3DFVF_NORMAL) != 0, &g.normalArray);
    if (fvf & D3DFVF_NORMAL) {
        if (!g.normals.Same(buffer, at(off), st, 3)) {
            glNormalPointer(GL_FLOAT, st, at(off));
            g.normals.Set(buffer, at(off), st, 3);
        }
        off += 12;
    }
    // The point size has no array of its own here; the offset just moves past it, as it does for
    // the specular colour below. Leaving either step out would shift the fields that follow.
    if (fvf & D3DFVF_PSIZE) off += 4;
    ClientCap(GL_COLOR_ARRAY, (fvf & D3DFVF_DIFFUSE) != 0, &g.colorArray);
    if (fvf & D3DFVF_DIFFUSE) {
        // GL_BGRA in place of a component count makes GL read the bytes in the order blue, green,
        // red, alpha, which is how a D3DCOLOR lies in little-endian memory.
        if (!g.colors.Same(buffer, at(off), st, GL_BGRA)) {
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, st, at(off));
            g.colors.Set(buffer, at(off), st, GL_BGRA);
        }
        off += 4;
    }
    if (fvf & D3DFVF_SPECULAR) off += 4;
    UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    UINT setOffset[8] = {}, setSize[8] = {};
    for (UINT i = 0; i < sets && i < 8; ++i) {
        setOffset[i] = off;
        setSize[i] = FvfTexCoordSize(fvf, i);
        off += 4 * setSize[i];
    }
    for (int s = 0; s < glUnits_; ++s) {
        auto& u = g.units[s];
        // The low 16 bits are the number of the coordinate set; higher bits hold flags. Two stages
        // may read the same set. A stage that names a set the vertices lack gets its array
        // switched off, since the pointer would otherwise run into other data.
        UINT set = tss_[s][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
        const bool want = set < sets;
        if (u.coordArray != (want ? 1 : 0)) {
            ClientUnit(s);
            ClientCap(GL_TEXTURE_COORD_ARRAY, want, &u.coordArray);
        }
        if (!want) continue;
        const GLint size = static_cast<GLint>(setSize[set]);
        if (u.coords.Same(buffer, at(setOffset[set]), st, size)) continue;
        ClientUnit(s);
        glTexCoordPointer(size, GL_FLOAT, st, at(setOffset[set]));
        u.coords.Set(buffer, at(setOffset[set]), st, size);
    }
}

// The common end of the four draw calls, which have checked their ranges before. The order counts:
// ApplyLighting may load the view matrix, so the matrices follow it; ApplyStages precedes the
// point program, which reads its results; and the vertex buffer is bound before SetupDraw sets the
// pointers.
HRESULT GfxDevice::Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, Source vertices, UINT stride, Source indices,
                        D3DFORMAT indexFormat) {
    DWORD fvf = vertexShader_;
    UINT count = VertexCount(type, primitiveCount);
    // A stride larger than the vertex is allowed, a smaller one is not. These tests come before
    // the one on coop_, so wrong arguments fail even on a lost device, while a correct draw there
    // reports success and draws nothing.
    if (count == 0 || (fvf & kShaderHandleBit) || FvfSize(fvf) == 0 || stride < FvfSize(fvf)) return D3DERR_INVALIDCALL;
    if (coop_ != Coop::Ok) return D3D_OK;
    window_->MakeCurrent();
    GlShadow& g = *shadow_;
    BindFramebuffer(fbo_);
    bool pre = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    GLint bh = static_cast<GLint>(pp_.BackBufferHeight);
    // GL counts the viewport from the bottom: in a 600-line buffer a viewport with Y 0 and height
    // 300 starts at 300.
    std::array<GLint, 4> vp = {static_cast<GLint>(viewport_.X), bh - static_cast<GLint>(viewport_.Y + viewport_.Height),
                               static_cast<GLsizei>(viewport_.Width), static_cast<GLsizei>(viewport_.Height)};
    if (!g.viewportKnown || g.viewport != vp) {
        glViewport(vp[0], vp[1], vp[2], vp[3]);
        g.viewport = vp;
        g.viewportKnown = true;
    }
    std::array<float, 2> range = {viewport_.MinZ, viewport_.MaxZ};
    if (!g.depthRangeKnown || g.depthRange != range) {
        glDepthRange(range[0], range[1]);
        g.depthRange = range;
        g.depthRangeKnown = true;
    }
    ApplyRenderStates(pre);
    bool lit = rs_[D3DRS_LIGHTING] && !pre;
    ApplyLighting(lit, (fvf & D3DFVF_NORMAL) != 0, (fvf & D3DFVF_DIFFUSE) != 0);
    // A default Matrix is the identity. Pretransformed draws use the modelview just as it is here,
    // and the depth matrix below changes two entries of it.
    Matrix projection, modelview;
    if (pre) {
        // Keyed by the viewport, which gives the ortho below.
        projection.m[0][0] = static_cast<float>(viewport_.X);
        projection.m[0][1] = static_cast<float>(viewport_.Y);
        projection.m[0][2] = static_cast<float>(viewport_.Width);
        projection.m[0][3] = static_cast<float>(viewport_.Height);
    } else {
        // Projection depth 0..1 becomes GL's -1..1: z' = 2z - w.
        Matrix fix;
        // With w = 1, a depth of 0 becomes -1 and a depth of 1 stays 1.
        fix.m[2][2] = 2.0f;
        fix.m[3][2] = -1.0f;
        projection = proj_ * fix;
        modelview = world_ * view_;
    }
    // The ortho flag is compared as well, because for screen vertices the stored matrix is just a
    // key made of the viewport and must not be taken for a real projection.
    if (!g.projectionKnown || g.projectionOrtho != pre ||
        std::memcmp(&g.projection, &projection, sizeof(Matrix)) != 0) {
        MatrixMode(GL_PROJECTION);
        if (pre) {
            // Screen coordinates of the render target; pixel centres sit on integers here, at +0.5 in GL.
            glLoadIdentity();
            // A viewport of 800x600 at the origin spans x from -0.5 to 799.5, so x = 0 lands on
            // 0.5, the centre of GL's first pixel. Top and bottom are exchanged to make y grow
            // downwards, and the near and far values of 0 and -1 carry a depth of 0..1 to GL's
            // -1..1.
            double l = viewport_.X - 0.5, t = viewport_.Y - 0.5;
            glOrtho(l, l + viewport_.Width, t + viewport_.Height, t, 0.0, -1.0);
        } else {
            glLoadMatrixf(projection.data());
        }
        g.projection = projection;
        g.projectionOrtho = pre;
        g.projectionKnown = true;
    }
    if (!g.modelviewKnown || std::memcmp(&g.modelview, &modelview, sizeof(Matrix)) != 0) {
        MatrixMode(GL_MODELVIEW);
        glLoadMatrixf(modelview.data());
        g.modelview = modelview;
        g.modelviewKnown = true;
    }
    ApplyStages(type == D3DPT_POINTLIST);
    // The program serves scaled point lists alone. Other draws, and points whose program could not
    // be built, go back to fixed function below.
    bool program = type == D3DPT_POINTLIST && rs_[D3DRS_POINTSCALEENABLE] && !pre &&
                   UsePointProgram(lit, (fvf & D3DFVF_NORMAL) != 0, (fvf & D3DFVF_DIFFUSE) != 0);
    if (!program) {
        UseProgram(0);
        Cap(GL_VERTEX_PROGRAM_POINT_SIZE, false, &g.programPointSize);
    }
    BindBuffer(GL_ARRAY_BUFFER, vertices.gl);
    SetupDraw(fvf, vertices.gl, vertices.gl ? vertices.offset : reinterpret_cast<uintptr_t>(vertices.memory), stride);
    GlDrawCall call{ModeGl(type), static_cast<int>(count), 0, nullptr};
    if (indices.gl || indices.memory) {
        BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.gl);
        call.indexType = indexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        // As with the vertices, GL takes this as an offset while an element buffer is bound and as
        // an address while none is, so the bind above must match.
        call.indices = indices.gl ? reinterpret_cast<const void*>(indices.offset) : indices.memory;
        if (drawHook_) drawHook_(call);
        glDrawElements(call.mode, call.count, call.indexType, call.indices);
    } else {
        if (drawHook_) drawHook_(call);
        glDrawArrays(call.mode, 0, call.count);
    }
    // What the arrays feed is left as the last vertex gave it.
    if (fvf & D3DFVF_DIFFUSE) g.colorWhite = false;
    if (fvf & D3DFVF_NORMAL) g.normalZero = false;
    ++stats_.draws;
    return D3D_OK;
}

// The end is worked out in 64 bits, so large arguments cannot wrap round and pass. From vertex
// 100, two listed triangles with a stride of 32 need (100 + 6) * 32 = 3392 bytes in the buffer.
HRESULT GfxDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    if (!stream_ || streamStride_ == 0) return D3DERR_INVALIDCALL;
    uint64_t end = (static_cast<uint64_t>(startVertex) + VertexCount(type, primitiveCount)) * streamStride_;
    if (end > stream_->size()) return D3DERR_INVALIDCALL;
    size_t offset = static_cast<size_t>(startVertex) * streamStride_;
    Source v{stream_->data() + offset, 0, offset};
    // The GL buffer is asked for just when the device is Ok and with the context current.
    // Otherwise Draw returns before it uses the source.
    if (coop_ == Coop::Ok) {
        window_->MakeCurrent();
        v.gl = stream_->glBuffer();
    }
    return Draw(type, primitiveCount, v, streamStride_, Source{}, D3DFMT_INDEX16);
}

namespace {
// Largest index among count indices; false when they run past the buffer.
bool MaxIndex(const uint8_t* data, size_t bytes, D3DFORMAT fmt, UINT start, UINT count, uint32_t* maxOut) {
    // The length is tested in 64 bits before anything is read. With no indices the largest is
    // reported as 0. Values are copied out with memcpy, so the data need not be aligned.
    size_t isz = fmt == D3DFMT_INDEX32 ? 4 : 2;
    if ((static_cast<uint64_t>(start) + count) * isz > bytes) return false;
    uint32_t m = 0;
    for (UINT i = 0; i < count; ++i) {
        uint32_t v;
        if (isz == 4)
            std::memcpy(&v, data + (start + i) * 4, 4);
        else {
            uint16_t s;
            std::memcpy(&s, data + (start + i) * 2, 2);
            v = s;
        }
        m = std::max(m, v);
    }
    *maxOut = m;
    return true;
}
}  // namespace

// The caller's least index and vertex count are ignored; the range is checked against the indices
// themselves.
HRESULT GfxDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT, UINT, UINT startIndex, UINT primitiveCount) {
    if (!stream_ || streamStride_ == 0 || !indices_) return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitiveCount);
    size_t isz = indices_->format() == D3DFMT_INDEX32 ? 4 : 2;
    if ((static_cast<uint64_t>(startIndex) + count) * isz > indices_->size()) return D3DERR_INVALIDCALL;
    // Every index must stay inside the vertex buffer; a static buffer knows its largest index.
    uint64_t vertices = stream_->size() / streamStride_;
    uint32_t maxIdx = 0;
    // The largest index of the whole buffer, when known and small enough, clears the draw without
    // a scan. If it is unknown or too large, the drawn part is scanned, since the large index may
    // lie outside it: with 100 vertices and a buffer maximum of 150, a range that stays below 100
    // is still drawn.
    if (!indices_->maxIndex(&maxIdx) || baseVertex_ + static_cast<uint64_t>(maxIdx) >= vertices) {
        if (!MaxIndex(indices_->data(), indices_->size(), indices_->format(), startIndex, count, &maxIdx))
            return D3DERR_INVALIDCALL;
        if (baseVertex_ + static_cast<uint64_t>(maxIdx) >= vertices) return D3DERR_INVALIDCALL;
    }
    // Moving the vertex start is what applies the base: with base 10 and a stride of 32 the data
    // starts at byte 320, and index 0 reads vertex 10.
    size_t vOffset = static_cast<size_t>(baseVertex_) * streamStride_, iOffset = startIndex * isz;
    Source v{stream_->data() + vOffset, 0, vOffset}, i{indices_->data() + iOffset, 0, iOffset};
    if (coop_ == Coop::Ok) {
        window_->MakeCurrent();
        v.gl = stream_->glBuffer();
        i.gl = indices_->glBuffer();
    }
    return Draw(type, primitiveCount, v, streamStride_, i, indices_->format());
}

// Draws from the caller's memory. With no GL buffer in the source, Draw binds buffer 0 and
// SetupDraw passes plain addresses; GL reads the vertices during the draw call, so the memory has
// to last no longer than that.
HRESULT GfxDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) {
    if (!vertices || stride == 0) return D3DERR_INVALIDCALL;
    stream_ = nullptr;  // as the original: the stream source is reset by an immediate draw
    return Draw(type, primitiveCount, Source{static_cast<const uint8_t*>(vertices)}, stride, Source{}, D3DFMT_INDEX16);
}

// numVertices is the caller's word for how many vertices the memory holds, and each index must
// stay below it. The byte count given to MaxIndex is worked out from the count itself, so the
// index values are what is tested here. Both the stream and the index bindings are cleared before
// the draw.
HRESULT GfxDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT numVertices, UINT primitiveCount,
                                          const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                          UINT stride) {
    if (!vertices || !indices || stride == 0) return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitiveCount);
    uint32_t maxIdx = 0;
    size_t isz = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    if (!MaxIndex(static_cast<const uint8_t*>(indices), count * isz, indexFormat, 0, count, &maxIdx) ||
        maxIdx >= numVertices)
        return D3DERR_INVALIDCALL;
    stream_ = nullptr;
    indices_ = nullptr;
    return Draw(type, primitiveCount, Source{static_cast<const uint8_t*>(vertices)}, stride,
                Source{static_cast<const uint8_t*>(indices)}, indexFormat);
}

}  // namespace plat
