#include "game/Model.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace {

// Puts the current directory back on every way out.
class CurrentDirGuard {
public:
    CurrentDirGuard() { m_saved = std::filesystem::current_path(m_error); }
    ~CurrentDirGuard() {
        if (!m_error) {
            std::error_code ec;
            std::filesystem::current_path(m_saved, ec);
        }
    }
    bool Ok() const { return !m_error; }

private:
    std::filesystem::path m_saved;
    std::error_code m_error;
};

}  // namespace

CModel::CModel(plat::GfxDevice* device, const char* path, int32_t tag) : m_device(device), m_tag(tag) {
    hrLoad(path);
    // Stored even when the load failed, so a later hrRestore can try the same file again.
    m_fileName = path ? path : "";
}

HRESULT CModel::hrLoad(const char* path) {
    if (!m_device || !path) return E_FAIL;
    std::vector<plat::MeshMaterial> fileMaterials;
    plat::Mesh* mesh = nullptr;
    // The path is the platform's own (a backslash may be part of a folder's name); only the texture
    // names written in the model file use backslashes as separators.
    if (FAILED(plat::Mesh::LoadFromX(path, plat::kMeshManaged, m_device, &fileMaterials, &mesh))) return E_FAIL;
    // A load over a loaded model replaces it instead of leaking the old device objects.
    FreeObjects();
    m_mesh = mesh;
    m_materialCount = static_cast<DWORD>(fileMaterials.size());
    m_materials.resize(m_materialCount);
    m_textures.assign(m_materialCount, nullptr);
    for (DWORD i = 0; i < m_materialCount; ++i) {
        m_materials[i] = fileMaterials[i].material;
        m_materials[i].Ambient = m_materials[i].Diffuse;
        const std::string& tex = fileMaterials[i].textureFile;
        if (tex.empty()) continue;
        plat::Texture* t = nullptr;
        if (SUCCEEDED(plat::CreateTextureFromFile(m_device, plat::ToNativeSeparators(tex).c_str(), &t)))
            m_textures[i] = t;
    }
    return S_OK;
}

HRESULT CModel::hrRestore(plat::GfxDevice* device) {
    m_device = device;
    return hrReload();
}

HRESULT CModel::hrReload() {
    CurrentDirGuard guard;
    if (!guard.Ok()) return E_FAIL;
    const std::string& name = m_fileName;
    const size_t slash = name.rfind('/');
    std::string bare = name;
    if (slash != std::string::npos && slash != 0) {
        std::error_code ec;
        std::filesystem::current_path(name.substr(0, slash + 1), ec);
        // Without its folder the bare name would load some other file of that name.
        if (ec) return E_FAIL;
        bare = name.substr(slash + 1);
    }
    return hrLoad(bare.c_str());
}

HRESULT CModel::hrDraw() {
    if (!m_mesh || !m_device) return S_OK;
    // Counts the arrays, not m_materialCount, which keeps its old value after Release.
    const DWORD count = static_cast<DWORD>(std::min(m_materials.size(), m_textures.size()));
    for (DWORD i = 0; i < count; ++i) {
        m_device->SetMaterial(&m_materials[i]);
        m_device->SetTexture(0, m_textures[i]);
        m_mesh->DrawSubset(i);
    }
    return S_OK;
}

void CModel::FreeObjects() {
    for (plat::Texture* t : m_textures)
        if (t) t->Release();
    m_textures.clear();
    m_textures.shrink_to_fit();
    m_materials.clear();
    m_materials.shrink_to_fit();
    if (m_mesh) m_mesh->Release();
    m_mesh = nullptr;
}

void CModel::Release() {
    FreeObjects();
}

void CModel::Destroy() {
    FreeObjects();
}
