/*
 * Turns a triangle list into one vertex buffer and one index buffer that can be drawn a material
 * group at a time. LoadFromX reads the file and hands over to Create, which checks the source,
 * packs vertices and sorted indices into byte arrays, derives the attribute table and calls
 * Upload. Upload copies the arrays into device buffers, and because the arrays stay in memory,
 * Rebuild can repeat that step after ReleaseDeviceObjects. DrawSubset needs both buffers and looks
 * up its group in the table.
 */
#include "platform/gfx/Mesh.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/xfile/XMesh.h"

namespace plat {

namespace {

HRESULT Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return D3DERR_INVALIDCALL;
}

MeshMaterial FromFile(const xfile::Material& m) {
    MeshMaterial out;
    out.material.Diffuse = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3]};
    out.material.Power = m.power;
    out.material.Specular = {m.specular[0], m.specular[1], m.specular[2], 1.0f};
    out.material.Emissive = {m.emissive[0], m.emissive[1], m.emissive[2], 1.0f};
    out.textureFile = m.textureFile;
    return out;
}

// Moves p past the n bytes written, so successive calls lay fields end to end; the caller must
// have sized the destination for all of them.
void Put(uint8_t*& p, const void* src, size_t n) {
    std::memcpy(p, src, n);
    p += n;
}

}  // namespace

HRESULT Mesh::LoadFromX(const char* path, DWORD options, GfxDevice* device, std::vector<MeshMaterial>* materials,
                        Mesh** out, std::string* error) {
    if (out) *out = nullptr;
    if (!path || !device || !out) return Fail(error, "mesh: missing path, device or output");
    xfile::TriangleMesh tri;
    std::string why;
    if (!xfile::LoadTriangleMesh(path, &tri, &why)) return Fail(error, why);
    return Create(tri, options, device, materials, out, error);
}

HRESULT Mesh::Create(const xfile::TriangleMesh& src, DWORD options, GfxDevice* device,
                     std::vector<MeshMaterial>* materials, Mesh** out, std::string* error) {
    if (out) *out = nullptr;
    if (!device || !out) return Fail(error, "mesh: missing device or output");
    const size_t nv = src.positions.size();
    const size_t nf = src.TriangleCount();
    if (nv == 0 || nf == 0) return Fail(error, "mesh: no triangles");
    // The loops below index both arrays by face without checking again.
    if (src.attributes.size() != nf || src.indices.size() != nf * 3) return Fail(error, "mesh: inconsistent triangles");
    if (nv > 0xFFFFFF) return Fail(error, "mesh: too many vertices");
    // Checked once here, so the vertex ranges and the 16-bit narrowing can rely on every index
    // being below nv.
    for (uint32_t i : src.indices)
        if (i >= nv) return Fail(error, "mesh: vertex index out of range");

    // At least one material, so that subset 0 always has one to draw with.
    std::vector<MeshMaterial> mats;
    for (const auto& m : src.materials) mats.push_back(FromFile(m));
    if (mats.empty()) {
        MeshMaterial white;
        white.material.Diffuse = {1, 1, 1, 1};
        mats.push_back(white);
    }
    const DWORD matCount = static_cast<DWORD>(mats.size());

    // The mesh starts with one reference, which passes to the caller on success or is dropped by
    // Release when the upload fails.
    auto* mesh = new Mesh;
    mesh->options_ = options;
    // The packing loop must write exactly these fields, in the order position, normal, diffuse,
    // texture coordinates. With all four present the stride is 12 + 12 + 4 + 8 = 36 bytes.
    mesh->fvf_ = D3DFVF_XYZ | (src.hasNormals ? D3DFVF_NORMAL : 0) | (src.hasColors ? D3DFVF_DIFFUSE : 0) |
                 (src.hasTexcoords ? D3DFVF_TEX1 : 0);
    mesh->stride_ = FvfSize(mesh->fvf_);
    mesh->vertexCount_ = static_cast<DWORD>(nv);

    // Vertices in the file's order (cell files index straight into them).
    mesh->vertices_.resize(nv * mesh->stride_);
    uint8_t* p = mesh->vertices_.data();
    for (size_t i = 0; i < nv; ++i) {
        Put(p, &src.positions[i], 12);
        if (src.hasNormals) Put(p, &src.normals[i], 12);
        if (src.hasColors) Put(p, &src.colors[i], 4);
        if (src.hasTexcoords) Put(p, &src.texcoords[i], 8);
    }

    // Triangles grouped by attribute, keeping their order inside a group. An attribute past the
    // material list (only possible from a hand-made triangle mesh) falls back to material 0.
    std::vector<DWORD> attr(nf);
    for (size_t f = 0; f < nf; ++f) attr[f] = src.attributes[f] < matCount ? src.attributes[f] : 0;
    // Face numbers are sorted, not the triangles, so order[k] is the source face that lands at
    // position k. Attributes 1, 0, 1, 0 give the order 1, 3, 0, 2.
    std::vector<size_t> order(nf);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return attr[a] < attr[b]; });

    // 16-bit indices reach 65535, so 65536 vertices still fit and 65537 need the wide format.
    mesh->indexFormat_ = (nv > 0x10000 || (options & kMeshIndex32)) ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    const size_t isz = mesh->indexFormat_ == D3DFMT_INDEX32 ? 4 : 2;
    mesh->indices_.resize(nf * 3 * isz);
    mesh->attributes_.resize(nf);
    uint8_t* q = mesh->indices_.data();
    for (size_t k = 0; k < nf; ++k) {
        const size_t f = order[k];
        mesh->attributes_[k] = attr[f];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = src.indices[f * 3 + c];
            if (isz == 4) {
                Put(q, &v, 4);
            } else {
                // Nothing is lost: this branch is taken only when nv is at most 65536.
                const uint16_t s = static_cast<uint16_t>(v);
                Put(q, &s, 2);
            }
        }
    }
    // The inner loop advances k, so each pass consumes one run of equal attributes and adds one
    // table entry. Sorted attributes 0, 0, 1, 1 give two entries, starting at faces 0 and 2.
    for (size_t k = 0; k < nf;) {
        AttributeRange r;
        r.attribute = mesh->attributes_[k];
        r.faceStart = static_cast<DWORD>(k);
        uint32_t lo = UINT32_MAX, hi = 0;
        for (; k < nf && mesh->attributes_[k] == r.attribute; ++k) {
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = src.indices[order[k] * 3 + c];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        r.faceCount = static_cast<DWORD>(k) - r.faceStart;
        r.vertexStart = lo;
        // Both ends count, as do unused vertices in between: indices 4, 9 and 6 give start 4 and
        // count 6.
        r.vertexCount = hi - lo + 1;
        mesh->table_.push_back(r);
    }

    mesh->device_ = device;
    HRESULT hr = mesh->Upload();
    if (FAILED(hr)) {
        mesh->Release();
        return Fail(error, "mesh: the device refused its buffers");
    }
    // Handed over only after the upload succeeded, so a failure leaves the caller's list as it
    // was.
    if (materials) *materials = std::move(mats);
    *out = mesh;
    return D3D_OK;
}

Mesh::~Mesh() {
    ReleaseDeviceObjects();
}

ULONG Mesh::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Overwrites vb_ and ib_ without releasing them, so both must be null on entry: Create calls it on
// a new mesh, Rebuild after a release.
HRESULT Mesh::Upload() {
    const D3DPOOL vbPool = (options_ & kMeshVertexManaged) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    const D3DPOOL ibPool = (options_ & kMeshIndexManaged) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    HRESULT hr = device_->CreateVertexBuffer(static_cast<UINT>(vertices_.size()), D3DUSAGE_WRITEONLY, fvf_, vbPool,
                                             &vb_);
    if (FAILED(hr)) return hr;
    hr = device_->CreateIndexBuffer(static_cast<UINT>(indices_.size()), D3DUSAGE_WRITEONLY, indexFormat_, ibPool, &ib_);
    if (FAILED(hr)) {
        // Drops the vertex buffer too, since HasDeviceObjects looks at vb_ alone and would report
        // a half-built mesh as ready.
        ReleaseDeviceObjects();
        return hr;
    }
    BYTE* dst = nullptr;
    // Offset 0 with size 0 locks the whole buffer.
    if (SUCCEEDED(vb_->Lock(0, 0, &dst, 0))) {
        std::memcpy(dst, vertices_.data(), vertices_.size());
        vb_->Unlock();
    }
    if (SUCCEEDED(ib_->Lock(0, 0, &dst, 0))) {
        std::memcpy(dst, indices_.data(), indices_.size());
        ib_->Unlock();
    }
    return D3D_OK;
}

// Gives up only the mesh's own references; a buffer obtained through a getter lives on with its
// holder. The nulled pointers make a second call do nothing.
void Mesh::ReleaseDeviceObjects() {
    if (vb_) vb_->Release();
    if (ib_) ib_->Release();
    vb_ = nullptr;
    ib_ = nullptr;
}

HRESULT Mesh::Rebuild(GfxDevice* device) {
    if (!device) return D3DERR_INVALIDCALL;
    // If the upload then fails, the mesh is left without buffers and DrawSubset refuses to draw.
    ReleaseDeviceObjects();
    device_ = device;
    return Upload();
}

HRESULT Mesh::DrawSubset(DWORD attribId) {
    if (!vb_ || !ib_) return D3DERR_INVALIDCALL;
    const AttributeRange* r = nullptr;
    for (const auto& e : table_)
        if (e.attribute == attribId) r = &e;
    if (!r) return D3D_OK;
    device_->SetVertexShader(fvf_);
    device_->SetStreamSource(0, vb_, stride_);
    device_->SetIndices(ib_, 0);
    // Three indices per triangle: a group whose faceStart is 2 begins at index 6.
    return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, r->vertexStart, r->vertexCount, r->faceStart * 3,
                                         r->faceCount);
}

HRESULT Mesh::GetVertexBuffer(VertexBuffer** out) const {
    if (!out) return D3DERR_INVALIDCALL;
    *out = vb_;
    if (vb_) vb_->AddRef();
    return D3D_OK;
}

HRESULT Mesh::GetIndexBuffer(IndexBuffer** out) const {
    if (!out) return D3DERR_INVALIDCALL;
    *out = ib_;
    if (ib_) ib_->AddRef();
    return D3D_OK;
}

HRESULT Mesh::GetAttributeTable(AttributeRange* table, DWORD* count) const {
    if (!count) return D3DERR_INVALIDCALL;
    if (!table) {
        *count = static_cast<DWORD>(table_.size());
        return D3D_OK;
    }
    // *count is the table's capacity on entry and the number copied on return, so a capacity of 2
    // with five entries copies the first two.
    const DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(table_.size()));
    std::copy_n(table_.begin(), n, table);
    *count = n;
    return D3D_OK;
}

}  // namespace plat
