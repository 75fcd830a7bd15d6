// CXFileFrame: the frame tree of an X file. Each frame has a name, a transform relative to its
// parent, at most one CFileMesh, a first child and a next sibling. A root frame loads a whole file
// (or an X file compiled into the program); the tree is then searched by name, walked mesh by mesh,
// has its device meshes built and released around device changes, is drawn in an opaque and an
// alpha-blended pass, and is destroyed. Used on the device's thread only.
#pragma once

#include <cstddef>

#include "framework/FileMesh.h"

// An X file compiled into the program, found by name and type as LoadFromResource asks for it.
// The data must stay valid for the whole run.
void AddXFileResource(const char* name, const char* type, const void* data, size_t size);

class CXFileFrame {
public:
    explicit CXFileFrame(const char* name = "");
    // Deletes the child subtree and the sibling chain (and a mesh Destroy has not freed).
    virtual ~CXFileFrame();
    CXFileFrame(const CXFileFrame&) = delete;
    CXFileFrame& operator=(const CXFileFrame&) = delete;

    using MeshCallback = void (*)(CFileMesh* mesh, void* context);
    BOOL ForEachMesh(MeshCallback callback, void* context);
    CFileMesh* FindMesh(const char* name);
    CXFileFrame* FindFrame(const char* name);
    HRESULT BuildDeviceMeshes(LPDIRECT3DDEVICE8 device);
    HRESULT ReleaseDeviceMeshes();
    HRESULT Destroy();
    HRESULT Draw(LPDIRECT3DDEVICE8 device, BOOL opaque, BOOL alpha, const D3DXMATRIX* parent);
    HRESULT DrawAll(LPDIRECT3DDEVICE8 device, const D3DXMATRIX* world);
    HRESULT LoadFromFile(LPDIRECT3DDEVICE8 device, const char* fileName);
    HRESULT LoadFromResource(LPDIRECT3DDEVICE8 device, const char* resourceName, const char* resourceType);
    HRESULT ParseDataObject(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document,
                            const plat::xfile::DataObject& object, CXFileFrame* parent);
    HRESULT ParseMeshObject(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document,
                            const plat::xfile::DataObject& object, CXFileFrame* parent);

    char m_name[512];
    D3DXMATRIX m_matrix;
    CFileMesh* m_mesh = nullptr;
    char m_unused[512] = {};
    CXFileFrame* m_sibling = nullptr;
    CXFileFrame* m_child = nullptr;

private:
    HRESULT LoadDocument(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document);
};
