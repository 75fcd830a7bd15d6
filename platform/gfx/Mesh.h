// A mesh on the device: one vertex buffer in the file's vertex order, one index buffer with the triangles
// grouped by material (attribute), and the attribute table that says which triangles and vertices each
// group covers. Loaded from an X file through platform/xfile; drawn one group (subset) at a time.
//
// The mesh keeps a copy of its vertices and triangles in memory, so its buffers can be released
// before the device goes and built again on a new device. Reference counted like the device's
// resources. Window (device) thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/Device.h"

namespace plat {

namespace xfile {
struct TriangleMesh;
}

// Creation options, as the game's code passes them (0x220: both buffers in the managed pool).
constexpr DWORD kMeshIndex32 = 0x001;          // 32-bit indices even when 16 bits would do
constexpr DWORD kMeshVertexManaged = 0x200;
constexpr DWORD kMeshIndexManaged = 0x020;
constexpr DWORD kMeshManaged = kMeshVertexManaged | kMeshIndexManaged;

// One group of triangles that share a material.
struct AttributeRange {
    DWORD attribute = 0;
    DWORD faceStart = 0, faceCount = 0;      // triangles, in the index buffer's order
    DWORD vertexStart = 0, vertexCount = 0;  // the range of vertices those triangles use
};

// A material of the file with the texture it names, as written there ('\' kept; "" when none).
struct MeshMaterial {
    Material material;  // ambient is left black, as the file has none
    std::string textureFile;
};

class Mesh {
public:
    // Reads the X file at path and builds the mesh on the device. A file without a material list
    // gives one default material (white, untextured) that every triangle uses; the material list
    // always has at least one entry. On failure *out stays null and *error (when given) says why.
    static HRESULT LoadFromX(const char* path, DWORD options, GfxDevice* device,
                             std::vector<MeshMaterial>* materials, Mesh** out, std::string* error = nullptr);
    // The same from a triangle mesh already read (the materials come from it).
    static HRESULT Create(const xfile::TriangleMesh& source, DWORD options, GfxDevice* device,
                          std::vector<MeshMaterial>* materials, Mesh** out, std::string* error = nullptr);

    ULONG AddRef() { return ++refs_; }
    ULONG Release();

    // Sets the vertex format, stream, indices and draws the triangles of that attribute. An attribute
    // that no triangle uses draws nothing and succeeds; a mesh without buffers fails.
    HRESULT DrawSubset(DWORD attribId);

    // Add a reference, like the device's getters; null when the buffers are released.
    HRESULT GetVertexBuffer(VertexBuffer** out) const;
    HRESULT GetIndexBuffer(IndexBuffer** out) const;
    GfxDevice* GetDevice() const { return device_; }
    DWORD GetFVF() const { return fvf_; }
    UINT VertexSize() const { return stride_; }
    DWORD VertexCount() const { return vertexCount_; }
    DWORD FaceCount() const { return static_cast<DWORD>(attributes_.size()); }
    DWORD options() const { return options_; }
    D3DFORMAT indexFormat() const { return indexFormat_; }
    // With table null, *count is set to the number of entries; otherwise up to *count are copied.
    HRESULT GetAttributeTable(AttributeRange* table, DWORD* count) const;
    const std::vector<AttributeRange>& attributeTable() const { return table_; }
    // Material index of each triangle, in the index buffer's order.
    const std::vector<DWORD>& attributes() const { return attributes_; }

    // Device changes: frees the buffers (the memory copy stays; drawing fails until rebuilt), and
    // builds them again on a device (the same or a new one).
    void ReleaseDeviceObjects();
    HRESULT Rebuild(GfxDevice* device);
    bool HasDeviceObjects() const { return vb_ != nullptr; }

private:
    Mesh() = default;
    ~Mesh();
    HRESULT Upload();

    ULONG refs_ = 1;
    GfxDevice* device_ = nullptr;
    DWORD options_ = 0;
    DWORD fvf_ = 0;
    UINT stride_ = 0;
    DWORD vertexCount_ = 0;
    D3DFORMAT indexFormat_ = D3DFMT_INDEX16;
    std::vector<uint8_t> vertices_;  // stride_ bytes each, file order
    std::vector<uint8_t> indices_;   // three per triangle, sorted by attribute
    std::vector<DWORD> attributes_;
    std::vector<AttributeRange> table_;
    VertexBuffer* vb_ = nullptr;
    IndexBuffer* ib_ = nullptr;
};

}  // namespace plat
