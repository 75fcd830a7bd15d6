// CFileMesh: one mesh read from an X file (or from a Mesh object of an X file already read), with its
// materials and textures. The mesh stays in memory and is copied into a device mesh for drawing, so
// the copy can go with the device and be built again for a new one. It draws an opaque pass and an
// alpha pass, chosen by each material's diffuse alpha. Used on the device's thread only.
#pragma once

#include <memory>
#include <vector>

#include "framework/D3DNames.h"
#include "platform/gfx/Mesh.h"
#include "platform/xfile/XFile.h"
#include "platform/xfile/XMesh.h"

class CFileMesh {
public:
    explicit CFileMesh(const char* name = "");
    virtual ~CFileMesh();
    CFileMesh(const CFileMesh&) = delete;
    CFileMesh& operator=(const CFileMesh&) = delete;

    HRESULT LoadFromFile(LPDIRECT3DDEVICE8 device, const char* fileName);
    // From a Mesh data object of a document already read (its materials may be references).
    HRESULT LoadFromData(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document,
                         const plat::xfile::DataObject& object);
    HRESULT BuildDeviceMesh(LPDIRECT3DDEVICE8 device);
    HRESULT ReleaseDeviceMesh();
    HRESULT SetVertexFormat(LPDIRECT3DDEVICE8 device, DWORD fvf);
    HRESULT Destroy();
    HRESULT Draw(LPDIRECT3DDEVICE8 device, BOOL opaque = TRUE, BOOL alpha = TRUE);

    const char* Name() const { return m_name; }
    bool HasSystemMesh() const { return m_systemMesh != nullptr; }
    plat::Mesh* DeviceMesh() const { return m_deviceMesh; }
    // The format of the mesh in memory: position, and normals, colours and texture coordinates as it has them.
    DWORD VertexFormat() const;
    DWORD MaterialCount() const { return m_materialCount; }
    const D3DMATERIAL8* Materials() const { return m_materials.empty() ? nullptr : m_materials.data(); }
    LPDIRECT3DTEXTURE8 Texture(DWORD i) const { return i < m_textures.size() ? m_textures[i] : nullptr; }

private:
    HRESULT Load(LPDIRECT3DDEVICE8 device, std::unique_ptr<plat::xfile::TriangleMesh> mesh);

    char m_name[512];
    std::unique_ptr<plat::xfile::TriangleMesh> m_systemMesh;
    plat::Mesh* m_deviceMesh = nullptr;
    DWORD m_materialCount = 0;
    std::vector<D3DMATERIAL8> m_materials;
    std::vector<LPDIRECT3DTEXTURE8> m_textures;
    BOOL m_useMaterials = TRUE;
};
