// A drawable model from an X file: one mesh, its materials (ambient = diffuse) and one texture per
// material. The model remembers its path, so after Release it can load itself again for a new device
// (hrRestore), looking its textures up in its own folder. Owners call Destroy before deleting it.
//
// Game thread only (loading changes the process's current directory for a moment).
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/Mesh.h"

class CModel {
public:
    CModel(plat::GfxDevice* device, const char* path, int32_t tag);

    // Loads mesh, materials and textures from the path as given; texture names resolve against the
    // current directory. E_FAIL (and nothing changed) when the mesh does not load.
    HRESULT hrLoad(const char* path);
    // Stores the device and loads the model again (after Release).
    HRESULT hrRestore(plat::GfxDevice* device);
    // Loads the file again from inside its own folder; the current directory is put back afterwards.
    HRESULT hrReload();
    // Material, texture and subset per material; a model without a mesh draws nothing.
    HRESULT hrDraw();
    // Frees the device objects and the arrays; the material count and the file name stay.
    void Release();
    void Destroy();

    // For the level's cells and the drawing code.
    plat::Mesh* GetMesh() const { return m_mesh; }
    plat::Texture* const* GetTextures() const { return m_textures.data(); }
    const plat::Material* GetMaterials() const { return m_materials.data(); }
    DWORD GetMaterialCount() const { return m_materialCount; }
    const std::string& GetFileName() const { return m_fileName; }
    int32_t GetTag() const { return m_tag; }
    plat::GfxDevice* GetDevice() const { return m_device; }

private:
    void FreeObjects();

    plat::GfxDevice* m_device = nullptr;
    std::string m_fileName;
    int32_t m_tag = 0;
    plat::Mesh* m_mesh = nullptr;
    std::vector<plat::Texture*> m_textures;
    std::vector<plat::Material> m_materials;
    DWORD m_materialCount = 0;
};
