/*
 * Loads a mesh into system memory, compacts it, and builds a device copy from it for drawing. Both
 * loaders parse into a fresh mesh and hand it to one common step, which replaces the old contents
 * and creates materials and textures. The device copy is a separate step after loading and must
 * exist before drawing; it can be dropped and rebuilt without reading the file again. A change of
 * vertex format edits a copy of the system mesh and swaps it in once the device copy has been
 * rebuilt. The object owns one reference to each texture and to the device mesh.
 */
#include "framework/FileMesh.h"

#include <cmath>
#include <cstring>

#include "framework/util/AppUtil.h"

namespace {

// A null name becomes empty and a long one is cut to size - 1 characters. strncpy writes no
// terminator when it fills the buffer, so the last byte is set by hand.
void CopyName(char* out, size_t size, const char* name) {
    std::strncpy(out, name ? name : "", size - 1);
    out[size - 1] = 0;
}

// Compacts the mesh in memory: unused vertices and degenerate triangles go, the rest keep their
// order. Fails for what a 16-bit index buffer cannot hold, or for a mesh with nothing left.
bool Optimize(plat::xfile::TriangleMesh* m) {
    std::vector<uint32_t> kept;
    std::vector<uint32_t> keptAttributes;
    // The bound t + 2 ignores an incomplete triple at the end of the index list.
    for (size_t t = 0; t + 2 < m->indices.size(); t += 3) {
        const uint32_t a = m->indices[t], b = m->indices[t + 1], c = m->indices[t + 2];
        if (a == b || b == c || a == c) continue;
        kept.insert(kept.end(), {a, b, c});
        // Attributes stay parallel to the kept triangles; a triangle without one gets attribute 0.
        keptAttributes.push_back(t / 3 < m->attributes.size() ? m->attributes[t / 3] : 0);
    }
    std::vector<int64_t> remap(m->positions.size(), -1);
    uint32_t next = 0;
    // New numbers are given in the order the triangles first use the vertices. Kept indices 5, 2,
    // 7 make remap[5] = 0, remap[2] = 1 and remap[7] = 2; unused vertices keep -1.
    for (uint32_t i : kept)
        if (remap[i] < 0) remap[i] = next++;
    // The vertices in their old order, only those in use.
    std::vector<uint32_t> order(next);
    // The inverse table: for each new number, the vertex it came from. In the example above it is
    // 5, 2, 7.
    for (size_t i = 0; i < remap.size(); ++i)
        if (remap[i] >= 0) order[static_cast<size_t>(remap[i])] = static_cast<uint32_t>(i);
    auto pick = [&](auto& v) {
        // An empty array is a component the mesh does not have. The others need an entry for each
        // old vertex.
        if (v.empty()) return;
        auto copy = v;
        v.resize(next);
        for (uint32_t i = 0; i < next; ++i) v[i] = copy[order[i]];
    };
    pick(m->positions);
    pick(m->normals);
    pick(m->texcoords);
    pick(m->colors);
    for (uint32_t& i : kept) i = static_cast<uint32_t>(remap[i]);
    m->indices = std::move(kept);
    m->attributes = std::move(keptAttributes);
    // With 65536 vertices the highest index is 65535, the largest 16-bit value. The mesh has
    // already been changed when this returns false.
    return !m->indices.empty() && next <= 65536;
}

// Area-weighted vertex normals from the triangles (clockwise front faces).
void ComputeNormals(plat::xfile::TriangleMesh* m) {
    m->normals.assign(m->positions.size(), {});
    for (size_t t = 0; t + 2 < m->indices.size(); t += 3) {
        const auto &a = m->positions[m->indices[t]], &b = m->positions[m->indices[t + 1]],
                   &c = m->positions[m->indices[t + 2]];
        const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        // The length of the cross product is twice the triangle's area, so summing it unnormalised
        // weights large triangles more. The corners (0,0,0), (0,1,0), (1,0,0) give (0,0,-1),
        // towards a viewer who sees them clockwise.
        const plat::xfile::Vec3 n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        for (int k = 0; k < 3; ++k) {
            auto& out = m->normals[m->indices[t + k]];
            out.x += n.x, out.y += n.y, out.z += n.z;
        }
    }
    for (auto& n : m->normals) {
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A vertex with no triangles, or whose normals cancel out, keeps a zero normal instead of
        // being divided by zero.
        if (len > 0) n.x /= len, n.y /= len, n.z /= len;
    }
    m->hasNormals = true;
}

// The mesh in memory in another vertex format: components it lacks start at zero (colours white).
void Convert(plat::xfile::TriangleMesh* m, DWORD fvf) {
    const size_t n = m->positions.size();
    // Setting the flag does not fill the array. When normals are wanted, ComputeNormals has to run
    // after this, as SetVertexFormat does.
    m->hasNormals = (fvf & D3DFVF_NORMAL) != 0;
    if (!m->hasNormals) m->normals.clear();
    const bool colors = (fvf & D3DFVF_DIFFUSE) != 0;
    if (colors && !m->hasColors) m->colors.assign(n, 0xFFFFFFFFu);
    if (!colors) m->colors.clear();
    m->hasColors = colors;
    const bool tex = (fvf & D3DFVF_TEXCOUNT_MASK) != 0;
    if (tex && !m->hasTexcoords) m->texcoords.assign(n, {});
    if (!tex) m->texcoords.clear();
    m->hasTexcoords = tex;
}

// The file material carries no ambient colour here, so diffuse is used for both. Its alpha is kept
// because Draw chooses the pass by it.
D3DMATERIAL8 FromFile(const plat::xfile::Material& f) {
    D3DMATERIAL8 m{};
    m.Diffuse = {f.diffuse[0], f.diffuse[1], f.diffuse[2], f.diffuse[3]};
    m.Ambient = m.Diffuse;
    m.Specular = {f.specular[0], f.specular[1], f.specular[2], 1.0f};
    m.Emissive = {f.emissive[0], f.emissive[1], f.emissive[2], 1.0f};
    m.Power = f.power;
    return m;
}

}  // namespace

CFileMesh::CFileMesh(const char* name) {
    CopyName(m_name, sizeof m_name, name);
}

CFileMesh::~CFileMesh() {
    Destroy();
}

DWORD CFileMesh::VertexFormat() const {
    if (!m_systemMesh) return 0;
    return D3DFVF_XYZ | (m_systemMesh->hasNormals ? D3DFVF_NORMAL : 0) | (m_systemMesh->hasColors ? D3DFVF_DIFFUSE : 0) |
           (m_systemMesh->hasTexcoords ? D3DFVF_TEX1 : 0);
}

// Parsing finishes before Load touches the object, so a missing or unreadable file leaves the
// current mesh in place.
HRESULT CFileMesh::LoadFromFile(LPDIRECT3DDEVICE8 device, const char* fileName) {
    char path[MAX_PATH];
    if (FAILED(hrFindMediaFile(path, sizeof path, fileName))) return E_FAIL;
    auto mesh = std::make_unique<plat::xfile::TriangleMesh>();
    std::string error;
    if (!plat::xfile::LoadTriangleMesh(path, mesh.get(), &error)) return E_FAIL;
    return Load(device, std::move(mesh));
}

HRESULT CFileMesh::LoadFromData(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document,
                                const plat::xfile::DataObject& object) {
    plat::xfile::Mesh read;
    std::string error;
    auto mesh = std::make_unique<plat::xfile::TriangleMesh>();
    // The order matters: the object's type is checked before it is read, and triangles are built
    // from a mesh that was read successfully.
    if (object.type != "Mesh" || !plat::xfile::ReadMesh(document, object, &read, &error) ||
        !plat::xfile::BuildTriangleMesh(read, mesh.get(), &error))
        return E_FAIL;
    return Load(device, std::move(mesh));
}

HRESULT CFileMesh::Load(LPDIRECT3DDEVICE8 device, std::unique_ptr<plat::xfile::TriangleMesh> mesh) {
    Destroy();  // a second load replaces the first instead of leaking it
    m_systemMesh = std::move(mesh);
    // A mesh that cannot be optimised stays, with no materials: it draws nothing.
    if (!Optimize(m_systemMesh.get())) return E_FAIL;
    const auto& materials = m_systemMesh->materials;
    m_materialCount = static_cast<DWORD>(materials.size());
    m_materials.resize(m_materialCount);
    // Null entries come first, so Destroy can go through the array whatever happens while the
    // textures load.
    m_textures.assign(m_materialCount, nullptr);
    for (DWORD i = 0; i < m_materialCount; ++i) {
        m_materials[i] = FromFile(materials[i]);
        // Without a device the materials are still filled, just without textures. A texture that
        // is missing or fails to load leaves its entry null and does not fail the mesh.
        if (materials[i].textureFile.empty() || !device) continue;
        char path[MAX_PATH];
        if (SUCCEEDED(hrFindMediaFile(path, sizeof path, materials[i].textureFile.c_str())))
            if (FAILED(plat::CreateTextureFromFile(device, path, &m_textures[i]))) m_textures[i] = nullptr;
    }
    return S_OK;
}

HRESULT CFileMesh::BuildDeviceMesh(LPDIRECT3DDEVICE8 device) {
    if (!m_systemMesh || !device) return E_FAIL;
    // The old copy goes first, so a failed build leaves no device mesh and Draw then returns
    // E_FAIL.
    ReleaseDeviceMesh();
    // Materials were already set up by Load, so the list returned here is dropped.
    std::vector<plat::MeshMaterial> unused;
    plat::Mesh* built = nullptr;
    if (FAILED(plat::Mesh::Create(*m_systemMesh, 0, device, &unused, &built)) || !built) return E_FAIL;
    m_deviceMesh = built;
    return S_OK;
}

HRESULT CFileMesh::ReleaseDeviceMesh() {
    if (m_deviceMesh) m_deviceMesh->Release();
    m_deviceMesh = nullptr;
    return S_OK;
}

HRESULT CFileMesh::SetVertexFormat(LPDIRECT3DDEVICE8 device, DWORD fvf) {
    // Only these components exist in our meshes; anything else cannot be converted to.
    constexpr DWORD known = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // Just the bit for one texture coordinate set is known, so D3DFVF_TEX2 is refused along with
    // other positions or components.
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || (fvf & ~known) != 0) return E_FAIL;
    if (m_systemMesh) {
        // Work is done on a copy, so a failed rebuild leaves both the system mesh and the device
        // mesh as they were.
        auto converted = std::make_unique<plat::xfile::TriangleMesh>(*m_systemMesh);
        Convert(converted.get(), fvf);
        // Normals are computed anew even if the mesh had its own.
        if (fvf & D3DFVF_NORMAL) ComputeNormals(converted.get());
        plat::Mesh* rebuilt = nullptr;
        if (m_deviceMesh) {
            std::vector<plat::MeshMaterial> unused;
            // A null device means the one the present device mesh belongs to. If there is no
            // device mesh, none is created here.
            if (FAILED(plat::Mesh::Create(*converted, 0, device ? device : m_deviceMesh->GetDevice(), &unused,
                                          &rebuilt)))
                return E_FAIL;
        }
        m_systemMesh = std::move(converted);
        if (rebuilt) {
            ReleaseDeviceMesh();
            m_deviceMesh = rebuilt;
        }
    }
    // Without a mesh in memory there is nothing here to convert (our device meshes are made from it).
    return S_OK;
}

// Also the first step of each load, so it has to work on an empty object. The name is kept.
HRESULT CFileMesh::Destroy() {
    ReleaseDeviceMesh();
    for (LPDIRECT3DTEXTURE8& t : m_textures)
        if (t) t->Release();
    m_textures.clear();
    m_materials.clear();
    m_systemMesh.reset();
    m_materialCount = 0;
    return S_OK;
}

HRESULT CFileMesh::Draw(LPDIRECT3DDEVICE8 device, BOOL opaque, BOOL alpha) {
    if (!m_deviceMesh || !device) return E_FAIL;
    // The arrays exist exactly when the count says so; a mesh whose load failed part way draws nothing.
    const DWORD count = m_materials.size() == m_materialCount ? m_materialCount : 0;
    // Opaque subsets go first so that transparent ones can blend over them. Alpha 1.0 is drawn
    // here and 0.5 in the second pass; blend states are left to the caller. With materials
    // switched off, this pass draws all subsets and the second draws none.
    if (opaque) {
        for (DWORD i = 0; i < count; ++i) {
            if (m_useMaterials) {
                if (m_materials[i].Diffuse.a < 1.0f) continue;
                device->SetMaterial(&m_materials[i]);
                device->SetTexture(0, m_textures[i]);
            }
            // The subset number is the material index, which the triangle attributes refer to.
            m_deviceMesh->DrawSubset(i);
        }
    }
    if (alpha && m_useMaterials) {
        for (DWORD i = 0; i < count; ++i) {
            if (m_materials[i].Diffuse.a == 1.0f) continue;
            device->SetMaterial(&m_materials[i]);
            device->SetTexture(0, m_textures[i]);
            m_deviceMesh->DrawSubset(i);
        }
    }
    return S_OK;
}
