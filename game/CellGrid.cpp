/*
 * Splits a level box centred on the origin into cubic cells and keeps the pieces of the level's
 * meshes cell by cell. Load fills two linked lists for each cell in the same order, records with
 * the raw indices and draw nodes for the device side, and hrBuildBuffers walks them in step to
 * give one model's nodes their index buffers. DrawCell then draws a cell's nodes for one material.
 * ReleaseBuffers drops the device side but keeps the records, so registering the models again
 * restores it; RebuildRecords goes the other way and reads records back from the buffers.
 */
#include "game/CellGrid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "game/Model.h"

namespace {

constexpr UINT kLevelVertexSize = 32;
// Cell indices of far-away positions are held here, well inside int, so callers can still add or
// subtract a cell without overflow.
constexpr double kFarCell = 1 << 30;

// NaN becomes -1, below the first cell. Truncation sends -0.4 as well as 0.4 to cell 0.
int ClampedCell(double v) {
    if (std::isnan(v)) return -1;
    if (v <= -kFarCell) return -int(kFarCell);
    if (v >= kFarCell) return int(kFarCell);
    return int(v);  // truncates toward zero
}

}  // namespace

// Returns early, without cells, when the sizes or the memory do not allow a grid. Partial cells
// are cut off: an extent of 1050 with cells of 100 gives 10.
CCellGrid::CCellGrid(LPDIRECT3DDEVICE8 device, DWORD cellSize, DWORD extentX, DWORD extentY, DWORD extentZ, int kind)
    : m_device(device), m_kind(kind), m_extentX(extentX), m_extentY(extentY), m_extentZ(extentZ), m_cellSize(cellSize) {
    if (cellSize == 0) return;
    const uint64_t nx = extentX / cellSize, ny = extentY / cellSize, nz = extentZ / cellSize;
    if (nx == 0 || ny == 0 || nz == 0) return;
    // Each axis is tested before the product, since three 32-bit counts could multiply past 64
    // bits.
    if (nx > kMaxGridCells || ny > kMaxGridCells || nz > kMaxGridCells || nx * ny * nz > kMaxGridCells) return;
    try {
        m_drawLists.assign(size_t(nx * ny * nz), nullptr);
        m_recordLists.assign(size_t(nx * ny * nz), nullptr);
    } catch (const std::bad_alloc&) {
        // The second assign may be the one that failed, so both arrays are emptied to keep their
        // sizes equal.
        m_drawLists.clear();
        m_recordLists.clear();
        return;
    }
    // Set last, so these counts never describe arrays that could not be allocated.
    m_countX = int(nx), m_countY = int(ny), m_countZ = int(nz);
}

CCellGrid::~CCellGrid() {
    Destroy();
}

// Reads the link before deleting the node. The caller's head pointer is not changed, so the caller
// must overwrite or clear it.
void CCellGrid::FreeRecords(CellRecordNode* head) {
    while (head) {
        CellRecordNode* next = head->m_next;
        delete[] head->m_indices;
        delete head;
        head = next;
    }
}

// Empties the cells before touching the file, so a false result leaves no contents rather than the
// old ones. The new nodes get no index buffers here; hrBuildBuffers has to follow before they can
// be drawn.
bool CCellGrid::Load(const char* fileName) {
    // A second load replaces what the first read.
    for (size_t c = 0; c < m_drawLists.size(); ++c) {
        for (CellDrawNode* n = m_drawLists[c]; n;) {
            CellDrawNode* next = n->m_next;
            if (n->m_indexBuffer) n->m_indexBuffer->Release();
            delete n;
            n = next;
        }
        m_drawLists[c] = nullptr;
        FreeRecords(m_recordLists[c]);
        m_recordLists[c] = nullptr;
    }

    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(fileName, ec);
    if (ec) return false;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(size));
    } catch (const std::exception&) {
        return false;
    }
    std::FILE* f = std::fopen(fileName, "rb");
    if (!f) return false;
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // After a short read only the bytes that arrived are parsed, not the zeros resize put behind
    // them.
    bytes.resize(got);

    // Appending keeps the file's order within each cell; the tails make that cheap.
    std::vector<CellRecordNode*> tails(m_recordLists.size(), nullptr);
    ReadCellRecords(bytes.data(), bytes.size(), [&](const CellFileRecord& r) {
        if (r.cellX >= DWORD(m_countX) || r.cellY >= DWORD(m_countY) || r.cellZ >= DWORD(m_countZ)) return;
        auto* node = new CellRecordNode;
        node->m_cellX = r.cellX, node->m_cellY = r.cellY, node->m_cellZ = r.cellZ;
        node->m_material = r.material;
        node->m_meshId = r.meshId;
        node->m_indexCount = r.indexCount;
        node->m_vertexCount = r.vertexCount;
        node->m_indices = new WORD[r.indexCount ? r.indexCount : 1];
        // The file bytes go when this call returns, so the node takes its own copy.
        for (uint32_t k = 0; k < r.indexCount; ++k) node->m_indices[k] = r.Index(k);
        const size_t c = CellIndex(int(r.cellX), int(r.cellY), int(r.cellZ));
        if (tails[c])
            tails[c]->m_next = node;
        else
            m_recordLists[c] = node;
        tails[c] = node;
    });

    for (size_t c = 0; c < m_recordLists.size(); ++c) {
        // One draw node for each record, in the same order: hrBuildBuffers pairs the two lists by
        // position alone.
        CellDrawNode** link = &m_drawLists[c];
        for (const CellRecordNode* r = m_recordLists[c]; r; r = r->m_next) {
            auto* node = new CellDrawNode;
            node->m_indexCount = r->m_indexCount;
            node->m_vertexCount = r->m_vertexCount;
            node->m_material = r->m_material;
            node->m_meshId = r->m_meshId;
            *link = node;
            link = &node->m_next;
        }
    }
    return true;
}

void CCellGrid::SetDevice(LPDIRECT3DDEVICE8 device) {
    m_device = device;
}

// Fetches the model's vertex buffer, textures and materials and registers them under its index.
// Each path returns S_OK, also when nothing was registered, so the result does not tell the two
// apart.
HRESULT CCellGrid::hrBuildBuffers(CModel* model, int modelIndex) {
    if (!model) return S_OK;
    plat::Mesh* mesh = model->GetMesh();
    // The cells read positions at 32 bytes a vertex.
    if (!mesh || mesh->VertexSize() != kLevelVertexSize) return S_OK;
    LPDIRECT3DVERTEXBUFFER8 vb = nullptr;
    if (FAILED(mesh->GetVertexBuffer(&vb)) || !vb) return S_OK;
    vb->Release();  // the mesh keeps it alive; the nodes hold no reference of their own
    // Without materials both arrays go on as null, which DrawCell tests before reading element 0.
    const bool hasMaterials = model->GetMaterialCount() > 0;
    return hrBuildBuffers(vb, hasMaterials ? model->GetTextures() : nullptr,
                          hasMaterials ? model->GetMaterials() : nullptr, modelIndex);
}

// Gives each node with this mesh id its own index buffer, filled from the record at the same place
// in the list, and borrowed pointers to the model's vertex buffer and arrays. Those must stay
// valid until ReleaseBuffers or Destroy. A node that fails is skipped and the rest go on.
HRESULT CCellGrid::hrBuildBuffers(LPDIRECT3DVERTEXBUFFER8 vertexBuffer, LPDIRECT3DTEXTURE8 const* textures,
                                  const D3DMATERIAL8* materials, int modelIndex) {
    if (!vertexBuffer || !m_device) return S_OK;
    plat::BufferDesc desc;
    if (FAILED(vertexBuffer->GetDesc(&desc))) return S_OK;
    // 3200 bytes hold 100 vertices, so indices 0 to 99 pass the check below.
    const uint32_t vertices = desc.Size / kLevelVertexSize;
    const WORD id = WORD(modelIndex);
    for (size_t c = 0; c < m_drawLists.size(); ++c) {
        CellRecordNode* r = m_recordLists[c];
        for (CellDrawNode* n = m_drawLists[c]; n && r; n = n->m_next, r = r->m_next) {
            if (n->m_meshId != id) continue;
            if (n->m_indexBuffer) {
                n->m_indexBuffer->Release();
                n->m_indexBuffer = nullptr;
            }
            // Cleared before the checks, so a node skipped below cannot be drawn with pointers
            // from an earlier registration.
            n->m_vertexBuffer = nullptr;
            n->m_textures = nullptr;
            n->m_materials = nullptr;
            // An index past the model's vertices would have the draw and the collision read beyond the
            // buffer: such a record stays unregistered.
            bool fits = true;
            for (DWORD k = 0; k < r->m_indexCount && fits; ++k) fits = r->m_indices[k] < vertices;
            // Above 0x7FFFFFFF the byte size, twice the count, would wrap in 32 bits.
            if (!fits || r->m_indexCount == 0 || r->m_indexCount > 0x7FFFFFFFu) continue;
            LPDIRECT3DINDEXBUFFER8 ib = nullptr;
            if (FAILED(m_device->CreateIndexBuffer(r->m_indexCount * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                                   &ib)) ||
                !ib)
                continue;
            BYTE* data = nullptr;
            if (FAILED(ib->Lock(0, r->m_indexCount * 2, &data, 0)) || !data) {
                ib->Release();
                continue;
            }
            std::memcpy(data, r->m_indices, size_t(r->m_indexCount) * 2);
            ib->Unlock();
            n->m_indexBuffer = ib;
            n->m_vertexBuffer = vertexBuffer;
            n->m_textures = textures;
            n->m_materials = materials;
        }
    }
    return S_OK;
}

// Draws only the cell's nodes of the given material. The loop cursor is the member m_drawingNode,
// which is null again when the walk ends.
void CCellGrid::DrawCell(int x, int y, int z, DWORD material) {
    if (!Inside(x, y, z) || !m_device) return;
    for (m_drawingNode = m_drawLists[CellIndex(x, y, z)]; m_drawingNode; m_drawingNode = m_drawingNode->m_next) {
        CellDrawNode* n = m_drawingNode;
        if (n->m_material != material || !n->m_indexBuffer || !n->m_vertexBuffer) continue;
        m_device->SetIndices(n->m_indexBuffer, 0);
        m_device->SetStreamSource(0, n->m_vertexBuffer, kLevelVertexSize);
        if (n->m_materials) m_device->SetMaterial(&n->m_materials[0]);
        m_device->SetTexture(0, n->m_textures ? n->m_textures[0] : nullptr);
        // Seven indices make two triangles; fewer than three make none and the call is skipped.
        if (n->m_indexCount / 3)
            m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, n->m_vertexCount, 0, n->m_indexCount / 3);
    }
}

// With cells of 100 and a half count of 5, position 250 gives 7.5 and so cell 7, and -500 gives
// cell 0.
int CCellGrid::AxisCell(float p, double halfCount) const {
    return ClampedCell(double(p) / double(m_cellSize) + halfCount);
}

// The result is not limited to the grid, so a far position yields an index outside it. Half the
// count is rounded down: with 5 cells the origin is where cell 2 begins.
void CCellGrid::CellOfPosition(float x, float y, float z, int* cellX, int* cellY, int* cellZ) const {
    if (m_cellSize == 0) {
        *cellX = *cellY = *cellZ = 0;
        return;
    }
    *cellX = AxisCell(x, double(m_countX / 2));
    *cellY = AxisCell(y, double(m_countY / 2));
    *cellZ = AxisCell(z, double(m_countZ / 2));
}

void CCellGrid::CellOfPosition(float x, float y, float z, int cell[3]) const {
    CellOfPosition(x, y, z, &cell[0], &cell[1], &cell[2]);
}

// Tests each axis on its own against the planes of the cell's two faces. With cells of 100 and an
// extent of 1000, cell 5 covers 0 to 100: x 95.7 is cut to 95, low is 95 and high is -5, so radius
// 10 sets only the high bit. A NaN coordinate sets no bit.
BYTE CCellGrid::SphereTouchesFaces(float x, float y, float z, float radius, int cellX, int cellY, int cellZ) const {
    // Exact integers in double: the same results as 32-bit arithmetic wherever that does not
    // overflow, and no overflow for positions or cells far outside.
    auto axis = [&](float p, int c, DWORD extent, BYTE lowBit, BYTE highBit) -> BYTE {
        const double q = std::trunc(double(p));
        const double s = double(m_cellSize), half = double(extent / 2);
        const double low = q - s * c + half;
        const double high = q - s * (double(c) + 1) + half;
        BYTE bits = 0;
        // The low face counts only from on or above it, the high face from both sides.
        if (low >= 0 && low <= double(radius)) bits |= lowBit;
        if (std::fabs(high) <= double(radius)) bits |= highBit;
        return bits;
    };
    return BYTE(axis(x, cellX, m_extentX, CELL_FACE_X_LOW, CELL_FACE_X_HIGH) |
                axis(y, cellY, m_extentY, CELL_FACE_Y_LOW, CELL_FACE_Y_HIGH) |
                axis(z, cellZ, m_extentZ, CELL_FACE_Z_LOW, CELL_FACE_Z_HIGH));
}

void CCellGrid::GetCellCounts(int* countX, int* countY, int* countZ) const {
    *countX = m_countX, *countY = m_countY, *countZ = m_countZ;
}

void CCellGrid::GetCellSize(DWORD* cellSize) const {
    *cellSize = m_cellSize;
}

// Null both for a cell outside the grid and for an empty one. The grid owns the nodes, and Load
// and Destroy delete them.
CellDrawNode* CCellGrid::GetCellList(int x, int y, int z) const {
    return Inside(x, y, z) ? m_drawLists[CellIndex(x, y, z)] : nullptr;
}

const CellRecordNode* CCellGrid::GetRecordList(int x, int y, int z) const {
    return Inside(x, y, z) ? m_recordLists[CellIndex(x, y, z)] : nullptr;
}

// Keeps the nodes and records, so hrBuildBuffers can fill the same nodes again. Vertex buffers are
// not released, since the nodes hold no reference to them.
void CCellGrid::ReleaseBuffers() {
    for (CellDrawNode* head : m_drawLists)
        for (CellDrawNode* n = head; n; n = n->m_next) {
            if (n->m_indexBuffer) n->m_indexBuffer->Release();
            n->m_indexBuffer = nullptr;
            // The model's arrays go with its device objects; nothing may reach them until it registers again.
            n->m_vertexBuffer = nullptr;
            n->m_textures = nullptr;
            n->m_materials = nullptr;
        }
}

// A second call finds empty arrays and does nothing more. A Load after this drops each record, as
// no cell index lies below a count of zero.
void CCellGrid::Destroy() {
    for (CellDrawNode* head : m_drawLists)
        for (CellDrawNode* n = head; n;) {
            CellDrawNode* next = n->m_next;
            if (n->m_indexBuffer) n->m_indexBuffer->Release();
            delete n;
            n = next;
        }
    m_drawLists.clear();
    m_drawLists.shrink_to_fit();
    for (CellRecordNode* head : m_recordLists) FreeRecords(head);
    m_recordLists.clear();
    m_recordLists.shrink_to_fit();
    m_countX = m_countY = m_countZ = 0;
    m_drawingNode = nullptr;
}

// Takes half the count unrounded, so with an odd count the origin falls mid-cell: 5 cells of 100
// put position 60 at 3.1, cell 3, where CellOfPosition gives 2. For even counts the two agree.
CellDrawNode* CCellGrid::CellListAtPosition(float x, float y, float z) const {
    if (m_cellSize == 0) return nullptr;
    return GetCellList(AxisCell(x, m_countX * 0.5), AxisCell(y, m_countY * 0.5), AxisCell(z, m_countZ * 0.5));
}

CellDrawNode* CCellGrid::LastNode(CellDrawNode* node) {
    if (!node) return nullptr;
    while (node->m_next) node = node->m_next;
    return node;
}

// Tests the given node first, so a search goes on from the m_next of the last match.
CellDrawNode* CCellGrid::FindNextMeshNode(CellDrawNode* node) const {
    for (; node; node = node->m_next)
        if (node->m_meshId == m_currentMeshId) return node;
    return nullptr;
}

// Replaces a cell's records with copies read from its index buffers, in draw node order, so the
// pairing hrBuildBuffers relies on still holds.
void CCellGrid::RebuildRecords() {
    for (int x = 0; x < m_countX; ++x)
        for (int y = 0; y < m_countY; ++y)
            for (int z = 0; z < m_countZ; ++z) {
                const size_t c = CellIndex(x, y, z);
                if (!m_drawLists[c]) continue;
                // The indices live only in the index buffers: a cell with a node that has none keeps
                // the records it has.
                bool complete = true;
                // An empty record gets no buffer from hrBuildBuffers, so its cell is left as it is
                // too. The ull factor keeps the doubled count from wrapping.
                for (CellDrawNode* n = m_drawLists[c]; n; n = n->m_next)
                    complete = complete && n->m_indexBuffer && n->m_indexBuffer->size() >= n->m_indexCount * 2ull;
                if (!complete) continue;
                FreeRecords(m_recordLists[c]);
                // The cell has at least one draw node, so the freed head is overwritten on the
                // first pass.
                CellRecordNode** link = &m_recordLists[c];
                for (CellDrawNode* n = m_drawLists[c]; n; n = n->m_next) {
                    auto* r = new CellRecordNode;
                    r->m_cellX = DWORD(x), r->m_cellY = DWORD(y), r->m_cellZ = DWORD(z);
                    r->m_material = n->m_material;
                    r->m_meshId = n->m_meshId;
                    r->m_indexCount = n->m_indexCount;
                    r->m_vertexCount = n->m_vertexCount;
                    r->m_indices = new WORD[n->m_indexCount ? n->m_indexCount : 1];
                    BYTE* data = nullptr;
                    // A count of zero skips the lock, because Direct3D takes a size of zero as the
                    // whole buffer.
                    if (n->m_indexCount && SUCCEEDED(n->m_indexBuffer->Lock(0, n->m_indexCount * 2, &data, 0)) && data) {
                        std::memcpy(r->m_indices, data, size_t(n->m_indexCount) * 2);
                        n->m_indexBuffer->Unlock();
                    }
                    *link = r;
                    link = &r->m_next;
                }
            }
}
