#include <algorithm>
#include <cstring>

#include "platform/gfx/Device.h"
#include "platform/gfx/DeviceCore.h"
#include "platform/gfx/GlHeaders.h"
#include "platform/image/Image.h"

namespace plat {

// Zero stands for a format that is not handled here, and CreateTextureFromFileEx uses it to turn
// such a format down.
int FormatBytes(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            return 4;
        case D3DFMT_R8G8B8:
            return 3;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
        case D3DFMT_A8L8:
            return 2;
        case D3DFMT_A8:
        case D3DFMT_L8:
            return 1;
        default:
            return 0;
    }
}

// Bytes per vertex, or 0 for a position type or coordinate count that is not handled. Position,
// normal and one two-float coordinate set give 12 + 12 + 4 * 2 = 32.
UINT FvfSize(DWORD fvf) {
    UINT size = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
        case D3DFVF_XYZ:
            size = 12;
            break;
        case D3DFVF_XYZRHW:
            size = 16;
            break;
        default:
            return 0;
    }
    if (fvf & D3DFVF_NORMAL) size += 12;
    if (fvf & D3DFVF_PSIZE) size += 4;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_SPECULAR) size += 4;
    UINT count = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // FvfTexCoordSize shifts by 16 + 2 * i, which reaches 30 for the eighth set; a ninth would
    // shift by the full width of a DWORD.
    if (count > 8) return 0;
    for (UINT i = 0; i < count; ++i) size += 4 * FvfTexCoordSize(fvf, i);
    return size;
}

// Writes FormatBytes(fmt) bytes to out, or none for an unhandled format. Narrow channels simply
// drop their low bits, so packing and unpacking again can change a colour.
void PackTexel(D3DFORMAT fmt, uint32_t argb, uint8_t* out) {
    uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    uint16_t w = 0;
    switch (fmt) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            std::memcpy(out, &argb, 4);
            return;
        case D3DFMT_R8G8B8:
            // In memory the order is blue, green, red, the same as the low three bytes of a
            // little-endian ARGB word.
            out[0] = static_cast<uint8_t>(b), out[1] = static_cast<uint8_t>(g), out[2] = static_cast<uint8_t>(r);
            return;
        case D3DFMT_R5G6B5:
            // Example: red 255, green 128, blue 64 become 31, 32 and 8, which pack to 0xFC08.
            w = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            // One bit of alpha is left, set from 128 upwards. The X format has no alpha, so its
            // spare bit is filled with 1.
            w = static_cast<uint16_t>(((a >= 128 ? 1u : 0u) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            if (fmt == D3DFMT_X1R5G5B5) w |= 0x8000;
            break;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
            w = static_cast<uint16_t>(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
            if (fmt == D3DFMT_X4R4G4B4) w |= 0xF000;
            break;
        case D3DFMT_A8L8:
            // The weights add up to 256, so the shift by 8 keeps white at exactly 255.
            w = static_cast<uint16_t>((a << 8) | ((r * 77 + g * 150 + b * 29) >> 8));
            break;
        case D3DFMT_A8:
            out[0] = static_cast<uint8_t>(a);
            return;
        case D3DFMT_L8:
            out[0] = static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
            return;
        default:
            return;
    }
    // Only the 16-bit formats get here; memcpy is used because out need not be aligned.
    std::memcpy(out, &w, 2);
}

// The inverse of PackTexel, up to the bits lost there. Formats without alpha come back opaque, and
// an unhandled format gives 0.
uint32_t UnpackTexel(D3DFORMAT fmt, const uint8_t* in) {
    // The top bits are repeated in the freed low bits so that the full range is reached: 31
    // becomes 248 | 7 = 255, where a plain shift would stop at 248.
    auto x5 = [](uint32_t v) { return (v << 3) | (v >> 2); };
    auto x6 = [](uint32_t v) { return (v << 2) | (v >> 4); };
    auto x4 = [](uint32_t v) { return v * 17; };
    uint16_t w = 0;
    // Read only for two-byte formats, because a one-byte texel at the end of its array has no
    // second byte.
    if (FormatBytes(fmt) == 2) std::memcpy(&w, in, 2);
    switch (fmt) {
        case D3DFMT_A8R8G8B8: {
            uint32_t v;
            std::memcpy(&v, in, 4);
            return v;
        }
        case D3DFMT_X8R8G8B8: {
            uint32_t v;
            std::memcpy(&v, in, 4);
            return v | 0xFF000000u;
        }
        case D3DFMT_R8G8B8:
            return 0xFF000000u | (uint32_t(in[2]) << 16) | (uint32_t(in[1]) << 8) | in[0];
        case D3DFMT_R5G6B5:
            return 0xFF000000u | (x5(w >> 11) << 16) | (x6((w >> 5) & 63) << 8) | x5(w & 31);
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            uint32_t a = (fmt == D3DFMT_X1R5G5B5 || (w & 0x8000)) ? 0xFFu : 0u;
            return (a << 24) | (x5((w >> 10) & 31) << 16) | (x5((w >> 5) & 31) << 8) | x5(w & 31);
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
            uint32_t a = fmt == D3DFMT_X4R4G4B4 ? 0xFFu : x4(w >> 12);
            return (a << 24) | (x4((w >> 8) & 15) << 16) | (x4((w >> 4) & 15) << 8) | x4(w & 15);
        }
        case D3DFMT_A8L8:
            // Multiplying by 0x010101 copies the luminance into all three colour channels: 0x80
            // becomes 0x808080.
            return (uint32_t(w >> 8) << 24) | (uint32_t(w & 0xFF) * 0x010101u);
        case D3DFMT_A8:
            return uint32_t(in[0]) << 24;
        case D3DFMT_L8:
            return 0xFF000000u | (uint32_t(in[0]) * 0x010101u);
        default:
            return 0;
    }
}

// Resources.

Resource::Resource(DeviceCore* core, D3DPOOL pool) : core_(core), pool_(pool) {
    // Registration is what lets Orphan reach this resource and free its GL object.
    core_->Add(this);
}
Resource::~Resource() = default;

ULONG Resource::Release() {
    if (refs_ == 0) return 0;
    ULONG left = --refs_;
    if (left == 0) {
        // The order matters: Remove needs the complete object to free its GL side, and core_
        // cannot be read after the delete, hence the local copy. MaybeDelete comes last because it
        // may destroy the core itself.
        DeviceCore* core = core_;
        core->Remove(this);
        delete this;
        core->MaybeDelete();
    }
    return left;
}

bool Resource::alive() const {
    return core_->glAlive;
}

void DeviceCore::Add(Resource* r) {
    resources.push_back(r);
}

void DeviceCore::Remove(Resource* r) {
    // After Orphan the GL objects are already gone and device is null, so only the list entry is
    // left to drop.
    if (glAlive) {
        r->FreeGl();
        if (device) device->ForgetResource(r);
    }
    resources.erase(std::remove(resources.begin(), resources.end(), r), resources.end());
}

void DeviceCore::MakeCurrent() {
    if (device) device->MakeContextCurrent();
}

// Runs after each final resource release and at the end of Orphan, so whichever comes last frees
// the core. The core must have been made with new, and callers must not touch it afterwards.
void DeviceCore::MaybeDelete() {
    if (!device && resources.empty()) delete this;
}

// Needs the device's GL context to be current, since FreeGl calls GL directly. The list is kept,
// because the resources still belong to their holders and take themselves out when released.
void DeviceCore::Orphan() {
    for (Resource* r : resources) r->FreeGl();
    glAlive = false;
    device = nullptr;
    MaybeDelete();
}

// Textures.

Texture::Texture(DeviceCore* core, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
    : Resource(core, pool), format_(fmt), usage_(usage) {
    UINT lw = w, lh = h;
    for (UINT i = 0; i < levels; ++i) {
        Level l;
        l.w = lw;
        l.h = lh;
        l.bits.assign(static_cast<size_t>(lw) * lh * FormatBytes(fmt), 0);
        levels_.push_back(std::move(l));
        if (lw == 1 && lh == 1) break;
        lw = std::max(1u, lw / 2);
        lh = std::max(1u, lh / 2);
    }
    glGenTextures(1, &gl_);
    glBindTexture(GL_TEXTURE_2D, gl_);  // Upload below tells the device
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size()) - 1);
    for (UINT i = 0; i < levels_.size(); ++i) Upload(i);
}

Texture::~Texture() = default;

// Zeroing gl_ makes a repeated call harmless to whatever texture GL later gives the same name.
void Texture::FreeGl() {
    if (gl_) glDeleteTextures(1, &gl_);
    gl_ = 0;
}

HRESULT Texture::GetLevelDesc(UINT level, SurfaceDesc* desc) const {
    if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Width = levels_[level].w;
    desc->Height = levels_[level].h;
    desc->Size = static_cast<UINT>(levels_[level].bits.size());
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    return D3D_OK;
}

// The pointer goes straight into the level's memory, so a rectangle only moves the start and the
// pitch stays that of the full level. A level can be locked once at a time, independently of the
// others. The flags are ignored.
HRESULT Texture::LockRect(UINT level, LockedRect* locked, const Rect* rect, DWORD) {
    if (!locked || level >= levels_.size() || !alive()) return D3DERR_INVALIDCALL;
    Level& l = levels_[level];
    if (l.locked) return D3DERR_INVALIDCALL;
    int bpp = FormatBytes(format_);
    size_t offset = 0;
    if (rect) {
        // Right and bottom are exclusive, so they may equal the level's size, and an empty
        // rectangle is refused.
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(l.w) ||
            rect->bottom > static_cast<LONG>(l.h) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        // In a level 16 texels wide with 4 bytes each, left 3 and top 2 give (2 * 16 + 3) * 4 =
        // 140.
        offset = (static_cast<size_t>(rect->top) * l.w + rect->left) * bpp;
    }
    l.locked = true;
    locked->Pitch = static_cast<int>(l.w) * bpp;
    locked->pBits = l.bits.data() + offset;
    return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
    if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
    levels_[level].locked = false;
    // A lock still open when the device went away can be ended normally; there is just nothing
    // left to upload to.
    if (alive()) Upload(level);
    return D3D_OK;
}

void Texture::Upload(UINT level) {
    const Level& l = levels_[level];
    GLint prevAlign;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &prevAlign);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, gl_);
    if (core_->device) core_->device->NoteTextureBound(gl_);
    GLint internal = GL_RGBA8;
    GLenum fmt = GL_BGRA, type = GL_UNSIGNED_INT_8_8_8_8_REV;
    const void* data = l.bits.data();
    std::vector<uint32_t> converted;
    switch (format_) {
        case D3DFMT_A8R8G8B8:
            break;
        case D3DFMT_X8R8G8B8:
            internal = GL_RGB8;
            break;
        case D3DFMT_A4R4G4B4:
            internal = GL_RGBA4;
            type = GL_UNSIGNED_SHORT_4_4_4_4_REV;
            break;
        case D3DFMT_X4R4G4B4:
            internal = GL_RGB4;
            type = GL_UNSIGNED_SHORT_4_4_4_4_REV;
            break;
        case D3DFMT_A1R5G5B5:
            internal = GL_RGB5_A1;
            type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
            break;
        case D3DFMT_X1R5G5B5:
            internal = GL_RGB5;
            type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
            break;
        case D3DFMT_R5G6B5:
            internal = GL_RGB5;
            fmt = GL_RGB;
            type = GL_UNSIGNED_SHORT_5_6_5;
            break;
        default: {
            // Formats GL has no direct layout for go up as ARGB words.
            int bpp = FormatBytes(format_);
            converted.resize(static_cast<size_t>(l.w) * l.h);
            for (size_t i = 0; i < converted.size(); ++i) converted[i] = UnpackTexel(format_, &l.bits[i * bpp]);
            data = converted.data();
            break;
        }
    }
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), internal, static_cast<GLsizei>(l.w),
                 static_cast<GLsizei>(l.h), 0, fmt, type, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, prevAlign);
}

// Acts on the texture currently bound, so this one must be bound first. GL stores these settings
// in the texture object, which is why remembering the last set in sampler_ is enough to skip
// repeated calls.
void Texture::ApplySampler(DWORD minF, DWORD magF, DWORD mipF, DWORD addrU, DWORD addrV) {
    std::array<DWORD, 5> want = {minF, magF, mipF, addrU, addrV};
    if (want == sampler_) return;
    sampler_ = want;
    // With a single level or no mip filter, the plain filters are used and sampling stays on level
    // 0.
    bool mips = levels_.size() > 1 && mipF != D3DTEXF_NONE;
    // Values above linear, such as anisotropic, are treated as linear.
    bool minLinear = minF >= D3DTEXF_LINEAR;
    GLint minGl = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mips) {
        // The mip filter decides between taking the nearest level and blending two; the min filter
        // decides how texels are read within a level.
        if (mipF == D3DTEXF_POINT)
            minGl = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        else
            minGl = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    auto wrap = [](DWORD a) -> GLint {
        switch (a) {
            case D3DTADDRESS_MIRROR:
                return GL_MIRRORED_REPEAT;
            case D3DTADDRESS_CLAMP:
                return GL_CLAMP_TO_EDGE;
            case D3DTADDRESS_BORDER:
                return GL_CLAMP_TO_BORDER;
            default:
                return GL_REPEAT;
        }
    };
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minGl);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magF >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(addrU));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(addrV));
}

// Buffers.

Buffer::Buffer(DeviceCore* core, UINT length, DWORD usage, D3DPOOL pool, unsigned target)
    : Resource(core, pool), bytes_(length, 0), usage_(usage), target_(target) {}

void Buffer::FreeGl() {
    if (gl_) glDeleteBuffers(1, &gl_);
    gl_ = 0;
}

HRESULT Buffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
    // Size 0 means up to the end. Comparing size with the space after offset, once offset is known
    // to be in range, avoids an offset + size that could wrap around.
    if (!data || offset > bytes_.size() || (size && size > bytes_.size() - offset)) return D3DERR_INVALIDCALL;
    // Nested locks are allowed; what any of them may have written goes up at the last unlock.
    size_t end = size ? static_cast<size_t>(offset) + size : bytes_.size();
    if (!(flags & D3DLOCK_READONLY)) {
        // Written ranges are merged into one span: 0 to 16 and 64 to 80 become 0 to 80. Read-only
        // locks do not widen it.
        if (!lockWrites_) {
            lockBegin_ = offset;
            lockEnd_ = end;
        } else {
            lockBegin_ = std::min<size_t>(lockBegin_, offset);
            lockEnd_ = std::max(lockEnd_, end);
        }
        lockWrites_ = true;
    }
    locked_ = true;
    *data = bytes_.data() + offset;
    return D3D_OK;
}

HRESULT Buffer::Unlock() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (!lockWrites_) return D3D_OK;
    lockWrites_ = false;
    Changed(lockBegin_, lockEnd_);
    if (streamed() || !alive() || lockEnd_ <= lockBegin_) return D3D_OK;
    core_->MakeCurrent();
    if (!gl_) {
        glBuffer();
    } else {
        glBindBuffer(target_, gl_);
        glBufferSubData(target_, static_cast<GLintptr>(lockBegin_), static_cast<GLsizeiptr>(lockEnd_ - lockBegin_),
                        bytes_.data() + lockBegin_);
        glBindBuffer(target_, 0);
        if (core_->device) core_->device->NoteBufferBound(target_, 0);
    }
    return D3D_OK;
}

unsigned Buffer::glBuffer() {
    if (streamed() || !alive()) return 0;
    if (!gl_) {
        glGenBuffers(1, &gl_);
        glBindBuffer(target_, gl_);
        glBufferData(target_, static_cast<GLsizeiptr>(bytes_.size()), bytes_.data(), GL_STATIC_DRAW);
        glBindBuffer(target_, 0);
        if (core_->device) core_->device->NoteBufferBound(target_, 0);
    }
    return gl_;
}

VertexBuffer::VertexBuffer(DeviceCore* core, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Buffer(core, length, usage, pool, GL_ARRAY_BUFFER), fvf_(fvf) {}

HRESULT VertexBuffer::GetDesc(BufferDesc* d) const {
    if (!d) return D3DERR_INVALIDCALL;
    d->Format = D3DFMT_VERTEXDATA;
    d->Type = D3DRTYPE_VERTEXBUFFER;
    d->Usage = usage_;
    d->Pool = pool_;
    d->Size = size();
    d->FVF = fvf_;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(DeviceCore* core, UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
    : Buffer(core, length, usage, pool, GL_ELEMENT_ARRAY_BUFFER), format_(fmt) {
    // A streamed buffer starts without a known maximum, and Changed does not compute one for it
    // either.
    maxKnown_ = !streamed();  // all zero
}

void IndexBuffer::Changed(size_t, size_t) {
    // A static buffer is rarely written: knowing its largest index spares every draw a scan.
    maxKnown_ = false;
    if (streamed()) return;
    // The whole buffer is scanned, not just the changed part, since a write can also lower the
    // maximum: if the only 9 is overwritten with 4, the new largest index may be anywhere.
    size_t isz = format_ == D3DFMT_INDEX32 ? 4 : 2;
    uint32_t m = 0;
    for (size_t i = 0; i + isz <= bytes_.size(); i += isz) {
        // Cleared first because a 16-bit index fills only two of the four bytes.
        uint32_t v = 0;
        std::memcpy(&v, bytes_.data() + i, isz);
        m = std::max(m, v);
    }
    max_ = m;
    maxKnown_ = true;
}

HRESULT IndexBuffer::GetDesc(BufferDesc* d) const {
    if (!d) return D3DERR_INVALIDCALL;
    d->Format = format_;
    d->Type = D3DRTYPE_INDEXBUFFER;
    d->Usage = usage_;
    d->Pool = pool_;
    d->Size = size();
    d->FVF = 0;
    return D3D_OK;
}

// Surfaces.

Surface::Surface(DeviceCore* core, UINT w, UINT h, D3DFORMAT fmt, bool backBuffer)
    : Resource(core, backBuffer ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM),
      w_(w),
      h_(h),
      format_(fmt),
      backBuffer_(backBuffer) {
    // A back buffer surface has no memory of its own until LockRect reads the pixels in.
    if (!backBuffer) bits_.assign(static_cast<size_t>(w) * h * FormatBytes(fmt), 0);
}

HRESULT Surface::GetDesc(SurfaceDesc* d) const {
    if (!d) return D3DERR_INVALIDCALL;
    d->Format = format_;
    d->Type = D3DRTYPE_SURFACE;
    d->Usage = backBuffer_ ? D3DUSAGE_RENDERTARGET : 0;
    d->Pool = pool_;
    d->Width = w_;
    d->Height = h_;
    d->Size = static_cast<UINT>(static_cast<size_t>(w_) * h_ * FormatBytes(format_));
    // The sample type is asked of the device each time, and is reported as none once the device is
    // gone.
    d->MultiSampleType =
        backBuffer_ && core_->device ? core_->device->presentParameters().MultiSampleType : D3DMULTISAMPLE_NONE;
    return D3D_OK;
}

HRESULT Surface::LockRect(LockedRect* locked, const Rect* rect, DWORD) {
    if (!locked || locked_ || !alive()) return D3DERR_INVALIDCALL;
    // Locking the back buffer takes a snapshot of its pixels. Size and format are updated to
    // match, so the rectangle check and pitch below must come after this block.
    if (backBuffer_) {
        std::vector<uint32_t> px;
        UINT w, h;
        if (!core_->device || !core_->device->ReadBackBuffer(&px, &w, &h)) return D3DERR_INVALIDCALL;
        w_ = w, h_ = h, format_ = D3DFMT_X8R8G8B8;
        bits_.resize(px.size() * 4);
        std::memcpy(bits_.data(), px.data(), bits_.size());
    }
    int bpp = FormatBytes(format_);
    size_t offset = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(w_) ||
            rect->bottom > static_cast<LONG>(h_) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        offset = (static_cast<size_t>(rect->top) * w_ + rect->left) * bpp;
    }
    locked_ = true;
    locked->Pitch = static_cast<int>(w_) * bpp;
    locked->pBits = bits_.data() + offset;
    return D3D_OK;
}

// Nothing is sent to GL: what was written stays in bits_, and for a back buffer the next lock
// replaces it.
HRESULT Surface::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

// Textures from files.

HRESULT CreateTextureFromFileEx(GfxDevice* device, const char* path, UINT width, UINT height, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, DWORD, DWORD, D3DCOLOR colorKey, Texture** out) {
    if (!device || !path || !out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    Image img;
    std::string error;
    if (!LoadImageFile(path, &img, &error)) return D3DERR_NOTFOUND;
    // A key of 0 turns keying off. It works on the file's own pixels, before resizing and
    // filtering mix them.
    if (colorKey) ApplyColorKey(&img, colorKey);
    if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
    if (FormatBytes(format) == 0) return D3DERR_INVALIDCALL;
    UINT w = (width == 0 || width == D3DX_DEFAULT) ? static_cast<UINT>(img.width) : width;
    UINT h = (height == 0 || height == D3DX_DEFAULT) ? static_cast<UINT>(img.height) : height;
    // A requested size other than the file's is met by point resampling.
    std::vector<uint32_t> base(static_cast<size_t>(w) * h);
    // Integer division picks the source texel: shrinking a width of 4 to 2 takes columns 0 and 2.
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            base[static_cast<size_t>(y) * w + x] =
                img.argb[static_cast<size_t>(y * static_cast<UINT>(img.height) / h) * img.width +
                         x * static_cast<UINT>(img.width) / w];
    // Counts the halvings of the longer side down to 1, matching the chain the Texture constructor
    // builds: 8x2 gives 4 levels.
    UINT maxLevels = 1;
    for (UINT s = std::max(w, h); s > 1; s /= 2) ++maxLevels;
    UINT n = (levels == 0 || levels == D3DX_DEFAULT) ? maxLevels : std::min(levels, maxLevels);
    Texture* tex = nullptr;
    HRESULT hr = device->CreateTexture(w, h, n, usage, format, pool, &tex);
    if (FAILED(hr)) return hr;
    // Each level is filtered from the previous one in full ARGB and packed only for storing, so
    // the rounding of a narrow format does not build up down the chain.
    std::vector<uint32_t> cur = base;
    UINT cw = w, ch = h;
    int bpp = FormatBytes(format);
    for (UINT level = 0; level < tex->GetLevelCount(); ++level) {
        LockedRect lr;
        if (SUCCEEDED(tex->LockRect(level, &lr, nullptr, 0))) {
            for (UINT y = 0; y < ch; ++y)
                for (UINT x = 0; x < cw; ++x)
                    PackTexel(format, cur[static_cast<size_t>(y) * cw + x],
                              static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch + x * bpp);
            tex->UnlockRect(level);
        }
        // Box filter to the next level.
        UINT nw = std::max(1u, cw / 2), nh = std::max(1u, ch / 2);
        std::vector<uint32_t> next(static_cast<size_t>(nw) * nh);
        for (UINT y = 0; y < nh; ++y)
            for (UINT x = 0; x < nw; ++x) {
                uint32_t sum[4] = {0, 0, 0, 0};
                for (UINT dy = 0; dy < 2; ++dy)
                    for (UINT dx = 0; dx < 2; ++dx) {
                        // When a side is already 1, clamping reads the same row or column twice,
                        // so the sum still has four samples and the division by 4 holds.
                        uint32_t p =
                            cur[static_cast<size_t>(std::min(ch - 1, y * 2 + dy)) * cw + std::min(cw - 1, x * 2 + dx)];
                        for (int c = 0; c < 4; ++c) sum[c] += (p >> (c * 8)) & 0xFF;
                    }
                uint32_t v = 0;
                // Adding 2 rounds to the nearest value: a sum of 11 gives 3, not 2. The largest
                // sum, 1020, gives 255, so no channel spills into the next.
                for (int c = 0; c < 4; ++c) v |= ((sum[c] + 2) / 4) << (c * 8);
                next[static_cast<size_t>(y) * nw + x] = v;
            }
        cur.swap(next);
        cw = nw;
        ch = nh;
    }
    *out = tex;
    return D3D_OK;
}

HRESULT CreateTextureFromFile(GfxDevice* device, const char* path, Texture** out) {
    // The defaults mean the file's own size, a full mip chain, A8R8G8B8 texels and no colour key.
    return CreateTextureFromFileEx(device, path, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                   D3DPOOL_MANAGED, 0, 0, 0, out);
}

}  // namespace plat
