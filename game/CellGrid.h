// A grid of cube cells over the level, centred on the world origin, each cell holding the batches of
// level triangles that lie in it: the records read from a cell file and, made from them, the drawing
// nodes with their index buffers on the device. The level makes two: the collision grid (cells of
// 100 units, "CollisionCubes.dat") and the drawing grid (cells of 500, "GraphicCubes.dat").
//
// Cell indices outside the grid give empty lists and draw nothing; positions of any size (also not
// finite) give indices without overflow. Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/D3DNames.h"

class CModel;

// The drawable form of one cell record. The vertex buffer, textures and materials belong to the model
// it was registered with and are valid while that model keeps its mesh; the index buffer is owned.
struct CellDrawNode {
    DWORD m_indexCount = 0;
    DWORD m_vertexCount = 0;
    DWORD m_material = 0;
    WORD m_meshId = 0;
    LPDIRECT3DVERTEXBUFFER8 m_vertexBuffer = nullptr;
    LPDIRECT3DINDEXBUFFER8 m_indexBuffer = nullptr;  // null until its model is registered
    LPDIRECT3DTEXTURE8 const* m_textures = nullptr;
    const D3DMATERIAL8* m_materials = nullptr;
    CellDrawNode* m_next = nullptr;
};

// One record of a cell file, as read.
struct CellRecordNode {
    DWORD m_cellX = 0, m_cellY = 0, m_cellZ = 0;
    DWORD m_material = 0;
    WORD m_meshId = 0;
    DWORD m_indexCount = 0;
    DWORD m_vertexCount = 0;
    WORD* m_indices = nullptr;  // m_indexCount entries, owned
    CellRecordNode* m_next = nullptr;
};

// The fields of one cell-file record; the indices stay in the file's bytes (little-endian).
struct CellFileRecord {
    uint32_t cellX = 0, cellY = 0, cellZ = 0;
    uint32_t material = 0;
    uint16_t meshId = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    const uint8_t* indexBytes = nullptr;  // 2 * indexCount bytes

    uint16_t Index(uint32_t k) const { return uint16_t(indexBytes[2 * k] | (indexBytes[2 * k + 1] << 8)); }
};

constexpr size_t kCellRecordHeaderSize = 26;

// Walks the records of a cell file's bytes in order, calling onRecord for each whole one. Reading ends
// at the first record that runs past the end of the data; the records before it count. Returns the
// number of whole records.
template <typename OnRecord>
size_t ReadCellRecords(const uint8_t* data, size_t size, OnRecord&& onRecord) {
    auto u32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    size_t offset = 0, count = 0;
    while (offset < size) {
        if (size - offset < kCellRecordHeaderSize) break;
        const uint8_t* p = data + offset;
        CellFileRecord r;
        r.cellX = u32(p), r.cellY = u32(p + 4), r.cellZ = u32(p + 8), r.material = u32(p + 12);
        r.meshId = uint16_t(p[16] | (p[17] << 8));
        r.vertexCount = u32(p + 18);
        r.indexCount = u32(p + 22);
        const uint64_t length = kCellRecordHeaderSize + 2 * uint64_t(r.indexCount);
        if (length > size - offset) break;
        r.indexBytes = p + kCellRecordHeaderSize;
        onRecord(r);
        offset += size_t(length);
        ++count;
    }
    return count;
}

// Face bits of CCellGrid::SphereTouchesFaces.
constexpr BYTE CELL_FACE_X_HIGH = 1, CELL_FACE_X_LOW = 2, CELL_FACE_Y_HIGH = 4, CELL_FACE_Y_LOW = 8,
               CELL_FACE_Z_HIGH = 16, CELL_FACE_Z_LOW = 32;

// The largest grid the level accepts: past it a level file is taken as broken, not allocated.
constexpr uint64_t kMaxGridCells = uint64_t(1) << 22;

class CCellGrid {
public:
    // kind: 1 collision grid, 0 drawing grid (stored only). A grid whose cell total would pass
    // kMaxGridCells, or a cell size of 0, is made without cells.
    CCellGrid(LPDIRECT3DDEVICE8 device, DWORD cellSize, DWORD extentX, DWORD extentY, DWORD extentZ, int kind);
    ~CCellGrid();
    CCellGrid(const CCellGrid&) = delete;
    CCellGrid& operator=(const CCellGrid&) = delete;

    // Reads a cell file (relative to the current folder). A missing or unreadable file leaves the grid
    // without records and returns false.
    bool Load(const char* fileName);
    void SetDevice(LPDIRECT3DDEVICE8 device);
    // Gives every node of this model index an index buffer and the model's vertex buffer, textures
    // and materials. A record with an index past the model's vertices gets no buffer.
    HRESULT hrBuildBuffers(CModel* model, int modelIndex);
    // The same from the parts of a model: its vertex buffer (32-byte vertices), its texture and
    // material arrays (null when it has no materials).
    HRESULT hrBuildBuffers(LPDIRECT3DVERTEXBUFFER8 vertexBuffer, LPDIRECT3DTEXTURE8 const* textures,
                           const D3DMATERIAL8* materials, int modelIndex);
    // Draws the cell's nodes of this material (0 normal pass, 1 additive pass).
    void DrawCell(int x, int y, int z, DWORD material);

    // Unclamped cell indices: positions outside the grid give indices outside 0 .. count - 1.
    void CellOfPosition(float x, float y, float z, int* cellX, int* cellY, int* cellZ) const;
    void CellOfPosition(float x, float y, float z, int cell[3]) const;
    // Face bits (CELL_FACE_*) of the cell faces within radius of the position.
    BYTE SphereTouchesFaces(float x, float y, float z, float radius, int cellX, int cellY, int cellZ) const;
    void GetCellCounts(int* countX, int* countY, int* countZ) const;
    void GetCellSize(DWORD* cellSize) const;
    // Head of the cell's drawing list; null for an empty cell or one outside the grid.
    CellDrawNode* GetCellList(int x, int y, int z) const;

    // Releases every index buffer; nodes and records stay for the next registration.
    void ReleaseBuffers();
    // Frees every node, record and buffer.
    void Destroy();

    CellDrawNode* CellListAtPosition(float x, float y, float z) const;
    static CellDrawNode* LastNode(CellDrawNode* node);
    CellDrawNode* FindNextMeshNode(CellDrawNode* node) const;
    // Rebuilds every record list from the drawing nodes and their index buffers.
    void RebuildRecords();

    // Head of the cell's record list (tests and tools); null outside the grid.
    const CellRecordNode* GetRecordList(int x, int y, int z) const;
    int GetKind() const { return m_kind; }
    WORD m_currentMeshId = 0;  // the search key of FindNextMeshNode

private:
    bool Inside(int x, int y, int z) const {
        return x >= 0 && y >= 0 && z >= 0 && x < m_countX && y < m_countY && z < m_countZ;
    }
    size_t CellIndex(int x, int y, int z) const { return (size_t(x) * m_countY + y) * m_countZ + z; }
    int AxisCell(float p, double halfCount) const;
    static void FreeRecords(CellRecordNode* head);

    LPDIRECT3DDEVICE8 m_device;
    int m_kind;
    DWORD m_extentX, m_extentY, m_extentZ;
    int m_countX = 0, m_countY = 0, m_countZ = 0;
    DWORD m_cellSize;
    CellDrawNode* m_drawingNode = nullptr;  // the node DrawCell works on
    std::vector<CellDrawNode*> m_drawLists;
    std::vector<CellRecordNode*> m_recordLists;
};
