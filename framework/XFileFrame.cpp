/*
 * Builds a tree of frames from a parsed X file and walks it to find, build, draw and free meshes.
 * A load takes its document from a file or from registered memory, then recursive parsing hangs
 * each object it knows on the enclosing frame. A frame owns its mesh, its first child and its next
 * sibling. The walks loop over siblings and recurse into children, so a search started at a frame
 * covers its later siblings too.
 */
#include "framework/XFileFrame.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/util/AppUtil.h"

namespace {

// The strings are copies but data is only a pointer, so the registered bytes must stay alive for
// as long as they may be loaded.
struct Resource {
    std::string name, type;
    const void* data;
    size_t size;
};

std::mutex g_resourcesMutex;
// The local static is built on first use, so registering from another file's static initialiser
// works. Callers hold g_resourcesMutex.
std::vector<Resource>& Resources() {
    static std::vector<Resource> all;
    return all;
}

void CopyName(char* out, size_t size, const std::string& name) {
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand.
    // size must be at least 1.
    std::strncpy(out, name.c_str(), size - 1);
    out[size - 1] = 0;
}

}  // namespace

void AddXFileResource(const char* name, const char* type, const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(g_resourcesMutex);
    Resources().push_back({name ? name : "", type ? type : "", data, size});
}

CXFileFrame::CXFileFrame(const char* name) {
    CopyName(m_name, sizeof m_name, name ? name : "");
}

CXFileFrame::~CXFileFrame() {
    delete m_mesh;
    delete m_child;
    // The sibling chain one by one, so that a long chain needs no deep recursion.
    CXFileFrame* next = m_sibling;
    while (next) {
        CXFileFrame* after = next->m_sibling;
        // Cut first, or the destructor of next would delete the rest of the chain itself and leave
        // after dangling.
        next->m_sibling = nullptr;
        delete next;
        next = after;
    }
}

// Every walk visits a frame's own mesh, then its child subtree, then its sibling chain.
BOOL CXFileFrame::ForEachMesh(MeshCallback callback, void* context) {
    for (CXFileFrame* f = this; f; f = f->m_sibling) {
        if (f->m_mesh && callback) callback(f->m_mesh, context);
        if (f->m_child) f->m_child->ForEachMesh(callback, context);
    }
    return TRUE;
}

// The first match in walk order wins, ignoring case. Parsing puts later frames in front, so of two
// sibling frames with equal mesh names the one later in the file is found.
CFileMesh* CXFileFrame::FindMesh(const char* name) {
    for (CXFileFrame* f = this; f; f = f->m_sibling) {
        if (f->m_mesh && name && strcasecmp(f->m_mesh->Name(), name) == 0) return f->m_mesh;
        if (f->m_child)
            if (CFileMesh* m = f->m_child->FindMesh(name)) return m;
    }
    return nullptr;
}

CXFileFrame* CXFileFrame::FindFrame(const char* name) {
    for (CXFileFrame* f = this; f; f = f->m_sibling) {
        if (name && strcasecmp(f->m_name, name) == 0) return f;
        if (f->m_child)
            if (CXFileFrame* found = f->m_child->FindFrame(name)) return found;
    }
    return nullptr;
}

HRESULT CXFileFrame::BuildDeviceMeshes(LPDIRECT3DDEVICE8 device) {
    ForEachMesh(
        [](CFileMesh* m, void* d) {
            if (m->HasSystemMesh()) m->BuildDeviceMesh(static_cast<LPDIRECT3DDEVICE8>(d));
        },
        device);
    return S_OK;
}

HRESULT CXFileFrame::ReleaseDeviceMeshes() {
    ForEachMesh([](CFileMesh* m, void*) { m->ReleaseDeviceMesh(); }, nullptr);
    return S_OK;
}

// Empties the frame but keeps its name and matrix. The loop still follows the sibling links, so
// the deletes wait until it is done.
HRESULT CXFileFrame::Destroy() {
    for (CXFileFrame* f = this; f; f = f->m_sibling) {
        if (f->m_mesh) f->m_mesh->Destroy();
        if (f->m_child) f->m_child->Destroy();
    }
    delete m_mesh;
    m_mesh = nullptr;
    delete m_sibling;
    m_sibling = nullptr;
    delete m_child;
    m_child = nullptr;
    return S_OK;
}

HRESULT CXFileFrame::Draw(LPDIRECT3DDEVICE8 device, BOOL opaque, BOOL alpha, const D3DXMATRIX* parent) {
    if (!device) return S_OK;
    D3DXMATRIX parentMatrix;
    if (parent)
        parentMatrix = *parent;
    else
        device->GetTransform(D3DTS_WORLD, &parentMatrix);
    for (CXFileFrame* f = this; f; f = f->m_sibling) {
        D3DXMATRIX world;
        // The frame's own matrix applies first, then the parent's. Each sibling starts from
        // parentMatrix, not from the sibling before it.
        plat::MatrixMultiply(&world, &f->m_matrix, &parentMatrix);
        device->SetTransform(D3DTS_WORLD, &world);
        if (f->m_mesh) f->m_mesh->Draw(device, opaque, alpha);
        if (f->m_child) f->m_child->Draw(device, opaque, alpha, &world);
        device->SetTransform(D3DTS_WORLD, &parentMatrix);
    }
    return S_OK;
}

HRESULT CXFileFrame::DrawAll(LPDIRECT3DDEVICE8 device, const D3DXMATRIX* worldMatrix) {
    if (!device) return S_OK;
    D3DXMATRIX saved;
    if (worldMatrix)
        saved = *worldMatrix;
    else
        device->GetTransform(D3DTS_WORLD, &saved);
    D3DXMATRIX world;
    plat::MatrixMultiply(&world, &saved, &m_matrix);  // the root's matrix after the given one
    device->SetTransform(D3DTS_WORLD, &world);
    // Opaque parts go first, because blending mixes the second pass with what is already in the
    // target.
    if (m_child) m_child->Draw(device, TRUE, FALSE, &world);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    if (m_child) m_child->Draw(device, FALSE, TRUE, &world);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The world transform ends as worldMatrix if one was given, otherwise as it was found.
    device->SetTransform(D3DTS_WORLD, &saved);
    return S_OK;
}

// Stops at the first failure; what was parsed before it stays attached to this frame. A further
// load adds to the same tree.
HRESULT CXFileFrame::LoadDocument(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document) {
    for (const auto& object : document.objects)
        if (FAILED(ParseDataObject(device, document, *object, this))) return E_FAIL;
    return S_OK;
}

HRESULT CXFileFrame::LoadFromFile(LPDIRECT3DDEVICE8 device, const char* fileName) {
    char path[MAX_PATH];
    if (FAILED(hrFindMediaFile(path, sizeof path, fileName))) return E_FAIL;
    plat::xfile::Document document;
    std::string error;
    if (!plat::xfile::ParseFile(path, &document, &error)) return E_FAIL;
    return LoadDocument(device, document);
}

HRESULT CXFileFrame::LoadFromResource(LPDIRECT3DDEVICE8 device, const char* resourceName, const char* resourceType) {
    if (!resourceName || !resourceType) return E_FAIL;
    Resource found{};
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(g_resourcesMutex);
        for (const Resource& r : Resources())
            if (strcasecmp(r.name.c_str(), resourceName) == 0 && strcasecmp(r.type.c_str(), resourceType) == 0) {
                // The search runs on, so the last registered match wins. The entry is copied out
                // so that parsing can run without the lock.
                found = r;
                have = true;
            }
    }
    if (!have) return E_FAIL;
    plat::xfile::Document document;
    std::string error;
    if (!plat::xfile::ParseMemory(found.data, found.size, &document, &error)) return E_FAIL;
    return LoadDocument(device, document);
}

HRESULT CXFileFrame::ParseMeshObject(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document,
                                     const plat::xfile::DataObject& object, CXFileFrame* parent) {
    // A frame holds one mesh, so a second Mesh object in the same frame fails the whole load.
    if (!parent || parent->m_mesh) return E_FAIL;
    parent->m_mesh = new CFileMesh(object.name.c_str());
    parent->m_mesh->LoadFromData(device, document, object);  // a mesh that does not load stays, empty
    return S_OK;
}

// Type names must match in case, unlike the names in the searches. Unknown types are passed over
// with success, so extra data does not stop a load.
HRESULT CXFileFrame::ParseDataObject(LPDIRECT3DDEVICE8 device, const plat::xfile::Document& document,
                                     const plat::xfile::DataObject& object, CXFileFrame* parent) {
    if (!parent) return E_FAIL;
    if (object.type == "Mesh") return ParseMeshObject(device, document, object, parent);
    if (object.type == "FrameTransformMatrix") {
        float m[16];
        std::string error;
        // Read into a local array, so a failed read leaves the frame's matrix as it was.
        if (!plat::xfile::ReadMatrix(object, m, &error)) return E_FAIL;
        std::memcpy(parent->m_matrix.m, m, sizeof m);
        return S_OK;
    }
    if (object.type == "Frame") {
        auto* frame = new CXFileFrame(object.name.c_str());
        // Children A, B, C end up linked as C, B, A. Linking before the children are parsed means
        // that after a failure below, the tree already owns the new frame and frees it.
        frame->m_sibling = parent->m_child;  // in front of the earlier children
        parent->m_child = frame;
        for (const auto& child : object.children) {
            if (child.IsReference()) continue;
            if (HRESULT hr = ParseDataObject(device, document, *child.object, frame); FAILED(hr)) return hr;
        }
        return S_OK;
    }
    return S_OK;
}
