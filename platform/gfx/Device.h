// The device layer: a Direct3D-8-like system (adapters, modes, capability checks, device creation)
// and device (states, transforms, lights, resources, draws, present) on OpenGL 2.1 fixed function.
//
// The device keeps its own copy of every state it was given, applies it to GL lazily at draw time,
// and renders into an offscreen back buffer of the presentation parameters' size, colour format,
// depth format and sample count; Present blits it, scaled and letterboxed, into the window's client
// area (below the menu strip), draws the strip and swaps. The back buffer has no alpha bits.
//
// It also keeps a shadow of what it has set in GL, so a draw sends only what differs. Whatever
// changes GL behind the draws (the window's blit and UI, a reset, clears, copies, uploads) forgets
// exactly the part it touched.
//
// Resources are reference counted (AddRef/Release). Each live resource holds a reference on the
// device, so the owner's final Release returns the number of resources still alive; the device then
// frees their GL objects anyway (their calls fail from then on) and the objects themselves go away
// with their last Release.
//
// Device loss is emulated: in full screen the device is lost while the window is minimised or has no
// focus and needs a reset once it is back; in a window it is lost when the desktop mode changes.
// Reset fails with D3DERR_INVALIDCALL while default-pool resources are alive.
//
// Window thread only.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/GfxTypes.h"
#include "platform/window/Window.h"

namespace plat {

class GfxDevice;
struct DeviceCore;

class Resource {
public:
    ULONG AddRef() { return ++refs_; }
    ULONG Release();
    D3DPOOL pool() const { return pool_; }
    bool alive() const;  // false once its device has gone

protected:
    Resource(DeviceCore* core, D3DPOOL pool);
    virtual ~Resource();
    virtual void FreeGl() {}
    friend struct DeviceCore;
    DeviceCore* core_;
    D3DPOOL pool_;
    ULONG refs_ = 1;
};

class Texture : public Resource {
public:
    UINT GetLevelCount() const { return static_cast<UINT>(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, SurfaceDesc* desc) const;
    // Pitch in bytes; the pixels are in the format's own layout (ARGB words, 16-bit words...), top row
    // first. Unlock uploads the level.
    HRESULT LockRect(UINT level, LockedRect* locked, const Rect* rect, DWORD flags);
    HRESULT UnlockRect(UINT level);
    D3DFORMAT format() const { return format_; }

    // Internal.
    unsigned glName() const { return gl_; }
    bool SamplerIs(DWORD minF, DWORD magF, DWORD mipF, DWORD addrU, DWORD addrV) const {
        return sampler_ == std::array<DWORD, 5>{minF, magF, mipF, addrU, addrV};
    }
    // Sets the texture's filters and wrapping; it must be bound to the active unit.
    void ApplySampler(DWORD minF, DWORD magF, DWORD mipF, DWORD addrU, DWORD addrV);

private:
    friend class GfxDevice;
    Texture(DeviceCore* core, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool);
    ~Texture() override;
    void FreeGl() override;
    void Upload(UINT level);
    struct Level {
        UINT w, h;
        std::vector<uint8_t> bits;
        bool locked = false;
    };
    std::vector<Level> levels_;
    D3DFORMAT format_;
    DWORD usage_;
    unsigned gl_ = 0;
    std::array<DWORD, 5> sampler_ = {0, 0, 0, 0, 0};
};

// Vertex and index buffers keep their bytes in memory (locks, the collider's read-only locks and
// resets never touch GL). A static buffer (no D3DUSAGE_DYNAMIC) also lives in a GL buffer object,
// written when it is unlocked after a lock that may have changed it; draws take it from there. A
// dynamic buffer is streamed from memory by each draw.
class Buffer : public Resource {
public:
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT Unlock();
    const uint8_t* data() const { return bytes_.data(); }
    UINT size() const { return static_cast<UINT>(bytes_.size()); }
    bool streamed() const { return (usage_ & D3DUSAGE_DYNAMIC) != 0; }

    // Internal: the GL buffer object of a static buffer (made on first use), 0 for a dynamic one.
    unsigned glBuffer();

protected:
    Buffer(DeviceCore* core, UINT length, DWORD usage, D3DPOOL pool, unsigned target);
    void FreeGl() override;
    virtual void Changed(size_t, size_t) {}
    std::vector<uint8_t> bytes_;
    DWORD usage_;
    unsigned target_;
    unsigned gl_ = 0;
    bool locked_ = false;
    bool lockWrites_ = false;
    size_t lockBegin_ = 0, lockEnd_ = 0;
};

class VertexBuffer : public Buffer {
public:
    HRESULT GetDesc(BufferDesc* desc) const;

private:
    friend class GfxDevice;
    VertexBuffer(DeviceCore* core, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    DWORD fvf_;
};

class IndexBuffer : public Buffer {
public:
    HRESULT GetDesc(BufferDesc* desc) const;
    D3DFORMAT format() const { return format_; }
    // The largest index in the whole buffer, when known (static buffers, after each unlock).
    bool maxIndex(uint32_t* out) const {
        if (maxKnown_) *out = max_;
        return maxKnown_;
    }

private:
    friend class GfxDevice;
    IndexBuffer(DeviceCore* core, UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool);
    void Changed(size_t begin, size_t end) override;
    D3DFORMAT format_;
    uint32_t max_ = 0;
    bool maxKnown_ = false;
};

// An image surface in system memory (cursor images, copies into the back buffer), or the back buffer
// itself (GetDesc; LockRect reads its pixels back as X8R8G8B8, read-only).
class Surface : public Resource {
public:
    HRESULT GetDesc(SurfaceDesc* desc) const;
    HRESULT LockRect(LockedRect* locked, const Rect* rect, DWORD flags);
    HRESULT UnlockRect();
    const uint8_t* bits() const { return bits_.data(); }

private:
    friend class GfxDevice;
    Surface(DeviceCore* core, UINT w, UINT h, D3DFORMAT fmt, bool backBuffer);
    UINT w_, h_;
    D3DFORMAT format_;
    bool backBuffer_;
    std::vector<uint8_t> bits_;
    bool locked_ = false;
};

enum D3DSTATEBLOCKTYPE : uint32_t { D3DSBT_ALL = 1, D3DSBT_PIXELSTATE = 2, D3DSBT_VERTEXSTATE = 3 };

// The "Direct3D object": adapters (displays), their modes, capability checks, device creation.
class GfxSystem {
public:
    virtual ~GfxSystem() = default;
    ULONG Release() {
        delete this;
        return 0;
    }
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, AdapterIdentifier* id) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, UINT mode, DisplayMode* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, DisplayMode* out) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer,
                                    BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT check) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTarget, D3DFORMAT depthStencil) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface, BOOL windowed,
                                               D3DMULTISAMPLE_TYPE samples) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, Caps* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, PresentParameters* params,
                                 GfxDevice** device) = 0;
};

// The system on the OpenGL driver: one adapter per SDL display; HAL and REF both are the driver.
// Every resolution of at least the desktop's kind is listed in R5G6B5 and X8R8G8B8. Null when
// there is no usable OpenGL (then *error says why).
GfxSystem* CreateGfxSystem(std::string* error = nullptr);

// Counters of the device's work, for benches and tests.
struct DeviceStats {
    uint64_t stateChanges = 0;  // Set* calls that changed a value
    uint64_t draws = 0;
    uint64_t presents = 0;
};

class GfxDevice {
public:
    ULONG AddRef() { return ++ownerRefs_ + LiveResources(); }
    // Returns the references left: the owner's plus one per live resource.
    ULONG Release();

    HRESULT TestCooperativeLevel();
    HRESULT Reset(PresentParameters* params);
    HRESULT Present(const Rect* src, const Rect* dst, HWND override, const void* dirty);
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, Surface** out);
    HRESULT GetDeviceCaps(Caps* caps) const;
    HRESULT GetDisplayMode(DisplayMode* mode) const;
    HRESULT GetCreationParameters(UINT* adapter, D3DDEVTYPE* type, DWORD* behaviour) const;
    const PresentParameters& presentParameters() const { return pp_; }

    HRESULT BeginScene();
    HRESULT EndScene();
    // Clears the viewport (and the rectangles, when given, inside it).
    HRESULT Clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE which, const Matrix* m);
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE which, Matrix* m) const;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE which, const Matrix* m);
    HRESULT SetViewport(const Viewport* vp);
    HRESULT GetViewport(Viewport* vp) const;
    HRESULT SetMaterial(const Material* m);
    HRESULT GetMaterial(Material* m) const;
    HRESULT SetLight(DWORD index, const Light* light);
    HRESULT GetLight(DWORD index, Light* light) const;
    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT GetLightEnable(DWORD index, BOOL* enable) const;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) const;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) const;
    HRESULT SetTexture(DWORD stage, Texture* texture);
    HRESULT GetTexture(DWORD stage, Texture** texture) const;  // adds a reference, like the original
    // An FVF code or a handle from CreateVertexShader.
    HRESULT SetVertexShader(DWORD handle);
    HRESULT GetVertexShader(DWORD* handle) const;
    HRESULT SetPixelShader(DWORD handle);
    HRESULT GetPixelShader(DWORD* handle) const;
    HRESULT SetStreamSource(UINT stream, VertexBuffer* vb, UINT stride);
    HRESULT GetStreamSource(UINT stream, VertexBuffer** vb, UINT* stride) const;
    HRESULT SetIndices(IndexBuffer* ib, UINT baseVertex);
    HRESULT GetIndices(IndexBuffer** ib, UINT* baseVertex) const;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                 UINT primitiveCount);
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride);
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride);

    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, Texture** out);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, VertexBuffer** out);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, IndexBuffer** out);
    HRESULT CreateImageSurface(UINT w, UINT h, D3DFORMAT fmt, Surface** out);
    // Copies image-surface rectangles into the back buffer at the points (no scaling).
    HRESULT CopyRects(Surface* src, const Rect* rects, UINT count, Surface* dst, const POINT* points);

    HRESULT BeginStateBlock();
    HRESULT EndStateBlock(DWORD* token);
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, DWORD* token);
    HRESULT ApplyStateBlock(DWORD token);
    HRESULT CaptureStateBlock(DWORD token);
    HRESULT DeleteStateBlock(DWORD token);

    // Vertex shaders from token streams: this layer runs fixed function only, so creation fails
    // with D3DERR_INVALIDCALL (callers fall back or report it).
    HRESULT CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD usage);
    HRESULT DeleteVertexShader(DWORD handle);

    // The full-screen device cursor (an A8R8G8B8 image surface) and its visibility.
    HRESULT SetCursorProperties(UINT hotX, UINT hotY, Surface* image);
    void SetCursorPosition(int x, int y, DWORD flags);
    BOOL ShowCursor(BOOL show);
    POINT cursorPosition() const { return cursorPos_; }

    // Tests and benches.
    enum class Coop { Ok, Lost, NotReset };
    void ForceCooperativeLevel(Coop c) { coop_ = c; }
    // The back buffer as 0xFFRRGGBB words, top row first.
    bool ReadBackBuffer(std::vector<uint32_t>* pixels, UINT* w, UINT* h);
    ULONG LiveResources() const;
    UINT LiveDefaultPoolResources() const;
    const DeviceStats& stats() const { return stats_; }
    // Range fog measures the true distance from the eye (false: it falls back to the depth).
    bool HasRadialFog() const { return hasFogDistance_; }
    void OverrideMaxTextureWidth(DWORD w) { caps_.MaxTextureWidth = caps_.MaxTextureHeight = w; }
    // Blits the last back buffer into the window's client area (the window's backdrop).
    void DrawBackdrop();
    // Forgets what GL was given, so that the next draw sends its whole state again.
    void ForgetGlState();
    // Called just before each GL draw the device makes: the GL primitive, the vertex or index count,
    // the index type (0 for glDrawArrays) and the indices (a pointer, or an offset into the bound
    // element buffer).
    struct GlDrawCall {
        unsigned mode;
        int count;
        unsigned indexType;
        const void* indices;
    };
    void SetDrawHook(std::function<void(const GlDrawCall&)> hook) { drawHook_ = std::move(hook); }

    // Internal: makes the device's GL context current (resource uploads).
    void MakeContextCurrent();
    // Internal: a resource is going away; forget every binding of it.
    void ForgetResource(Resource* r);
    // Internal: a resource bound its GL object behind the draws (uploads).
    void NoteTextureBound(unsigned name);
    void NoteBufferBound(unsigned target, unsigned name);
    // Internal: made by the GL system.
    static HRESULT CreateGl(GfxSystem* system, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                            PresentParameters* params, const Caps& caps, GfxDevice** out);

private:
    GfxDevice() = default;
    ~GfxDevice();
    HRESULT CreateBackBuffer();
    void FreeBackBuffer();
    void ApplyWindowMode();
    void ResetStates();
    // base: a pointer into memory, or an offset into the GL buffer `buffer` (bound to GL_ARRAY_BUFFER).
    void SetupDraw(DWORD fvf, unsigned buffer, uintptr_t base, UINT stride);
    // GL state changes through the shadow: each sends only what differs from what GL holds.
    void BindFramebuffer(unsigned fb);
    void BindBuffer(unsigned target, unsigned name);
    void ActiveUnit(int unit);
    void ClientUnit(int unit);
    void MatrixMode(unsigned mode);
    void UseProgram(unsigned program);
    // Leaves GL as the window's blit and the UI library expect it, and forgets what they change.
    void HandOverGl();
    void ApplyStages(bool points);
    void ApplyLighting(bool lit, bool hasNormal, bool hasDiffuse);
    void ApplyRenderStates(bool pretransformed);
    // Vertices and indices from memory, or (a GL buffer other than 0) from that buffer at the offset.
    struct Source {
        const uint8_t* memory = nullptr;
        unsigned gl = 0;
        size_t offset = 0;
    };
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, Source vertices, UINT stride, Source indices,
                 D3DFORMAT indexFormat);
    bool CheckDesktopMode();

    struct StateBlock;
    StateBlock* Recording() { return recording_.get(); }
    void CaptureInto(StateBlock* b);

    DeviceCore* core_ = nullptr;
    HWND window_ = nullptr;
    UINT adapter_ = 0;
    D3DDEVTYPE type_ = D3DDEVTYPE_HAL;
    DWORD behaviour_ = 0;
    PresentParameters pp_;
    Caps caps_;
    DisplayMode desktop_;
    ULONG ownerRefs_ = 1;
    Coop coop_ = Coop::Ok;
    bool inScene_ = false;
    DeviceStats stats_;

    // GL back buffer.
    unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;
    unsigned resolveFbo_ = 0, resolveRb_ = 0;
    int samples_ = 0;

    // The state copy.
    std::array<DWORD, kRenderStateCount> rs_{};
    std::array<std::array<DWORD, kStageStateCount>, kMaxStages> tss_{};
    std::array<Texture*, kMaxStages> textures_{};
    Matrix world_, view_, proj_;
    std::array<Matrix, kMaxStages> texMatrix_;
    Viewport viewport_;
    Material material_;
    struct LightSlot {
        Light light;
        bool enabled = false;
    };
    std::map<DWORD, LightSlot> lights_;
    DWORD vertexShader_ = 0, pixelShader_ = 0;
    VertexBuffer* stream_ = nullptr;
    UINT streamStride_ = 0;
    IndexBuffer* indices_ = nullptr;
    UINT baseVertex_ = 0;

    // What GL was last given, so unchanged states cost nothing.
    struct GlShadow;
    std::unique_ptr<GlShadow> shadow_;
    bool lightsDirty_ = true;
    std::array<DWORD, kRenderStateCount> glRs_{};
    std::bitset<kRenderStateCount> rsStale_;  // render states GL may no longer hold as glRs_ says
    std::function<void(const GlDrawCall&)> drawHook_;
    int glUnits_ = 1;
    bool hasFogDistance_ = false;
    unsigned whiteTexture_ = 0;
    int glLightsOn_ = 0;  // GL lights 0.. in use, one per enabled light
    // Scaled point sprites go through a vertex program (sizes by the eye distance), one made for each
    // kind of draw (lit or not, with normals or not, the number of lights, the coordinates used).
    bool UsePointProgram(bool lit, bool hasNormal, bool hasDiffuse);
    struct PointProgram {
        unsigned program = 0;
        int atten = -1, size = -1, clamp = -1, diffuseFromColor = -1, ambientFromColor = -1, emissiveFromColor = -1,
            normalize = -1, radialFog = -1;
        // The values it was given (a program keeps its uniforms).
        std::array<bool, 8> known{};
        std::array<std::array<float, 3>, 8> values{};
    };
    std::map<uint32_t, PointProgram> pointPrograms_;
    bool pointProgramFailed_ = false;  // GL_NV_fog_distance: fog by the distance from the eye
    bool RadialFog() const { return rs_[D3DRS_RANGEFOGENABLE] && rs_[D3DRS_FOGTABLEMODE] == D3DFOG_NONE; }

    std::map<DWORD, std::unique_ptr<StateBlock>> blocks_;
    std::unique_ptr<StateBlock> recording_;
    DWORD nextBlock_ = 1;

    POINT cursorPos_;
    bool cursorShown_ = false;
    std::vector<uint32_t> cursorImage_;
    int cursorW_ = 0, cursorH_ = 0, cursorHotX_ = 0, cursorHotY_ = 0;
};

// Textures from image files (PNG, JPEG, BMP, TGA). width/height/levels 0 or 0xFFFFFFFF keep the
// file's size and make a full mip chain; format D3DFMT_UNKNOWN becomes A8R8G8B8; colorKey 0 is
// none (with 0xFF000000, opaque black becomes transparent). filter and mipFilter are accepted for
// the caller's sake: the chain is always box filtered.
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFF;
HRESULT CreateTextureFromFileEx(GfxDevice* device, const char* path, UINT width, UINT height, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                Texture** out);
HRESULT CreateTextureFromFile(GfxDevice* device, const char* path, Texture** out);
// Converts one ARGB pixel to a texel of fmt (little-endian in *out, FormatBytes(fmt) bytes).
void PackTexel(D3DFORMAT fmt, uint32_t argb, uint8_t* out);
uint32_t UnpackTexel(D3DFORMAT fmt, const uint8_t* in);

}  // namespace plat
