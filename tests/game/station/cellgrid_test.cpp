// The cell grid: counts, cell lookups and face tests as tables; cell files read into records and
// drawing nodes; buffers built, drawn, released and rebuilt on a real device.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "game/CellGrid.h"
#include "support/TempDir.h"
#include "tests/game/station/StationFixtures.h"

using stationtest::V;

namespace {

// The count is the extent divided by the cell size in whole numbers, so a part cell at the end is
// lost: 1050 / 100 gives 10 and 99 / 100 gives 0. The size itself must read back as it was given.
TEST(CellGrid, CountsFromExtents) {
    struct Case {
        DWORD size, extent;
        int count;
    } cases[] = {{100, 1000, 10}, {100, 1050, 10}, {500, 1000, 2}, {100, 99, 0}, {500, 8000, 16}};
    for (const auto& k : cases) {
        CCellGrid g(nullptr, k.size, k.extent, k.extent, k.extent, 1);
        int x, y, z;
        g.GetCellCounts(&x, &y, &z);
        EXPECT_EQ(x, k.count) << k.extent << "/" << k.size;
        EXPECT_EQ(z, k.count);
        DWORD s;
        g.GetCellSize(&s);
        EXPECT_EQ(s, k.size);
    }
    // A grid too large to hold is made without cells, and answers every lookup with nothing.
    CCellGrid huge(nullptr, 100, 4000000000u, 4000000000u, 4000000000u, 1);
    // Each axis would have 4000000000 / 100 = 40 million cells, and their product, 6.4e22,
    // overflows even 64 bits. The counts must therefore not stay at their plain quotients: a zero
    // among them makes loops over the cells run empty.
    int x, y, z;
    huge.GetCellCounts(&x, &y, &z);
    EXPECT_EQ(x * y * z, 0);
    EXPECT_EQ(huge.GetCellList(0, 0, 0), nullptr);
    // This has no result to check; it passes if the call returns, with neither a cell nor a device
    // behind it.
    huge.DrawCell(0, 0, 0, 0);
}

// World zero lies at cell count / 2, so the cell is position / size + count / 2, cut toward zero
// after the sum. For -550 that is -5.5 + 5 = -0.5, cell 0, while -650 gives -1.5, cell -1. A
// position up to one cell below the grid thus still counts as cell 0.
TEST(CellGrid, CellOfPosition) {
    CCellGrid g(nullptr, 100, 1000, 1000, 900, 1);  // counts 10, 10, 9
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Results are not clamped to the grid: 500 gives 10, one past the last cell, so callers must
    // check the range. Huge and infinite values stop at plus or minus 2^30, which fits an int and
    // leaves room for a step to a neighbour. A NaN gives -1, also outside.
    struct Case {
        float p;
        int x;
    } cases[] = {
        {0, 5},      {-500, 0},    {-550, 0},  {-650, -1}, {499.9f, 9}, {500, 10}, {100, 6},
        {99.99f, 5}, {-0.001f, 4}, {1e30f, 1 << 30}, {-1e30f, -(1 << 30)}, {inf, 1 << 30}, {-inf, -(1 << 30)},
        {nan, -1},
    };
    for (const auto& k : cases) {
        int x, y, z;
        g.CellOfPosition(k.p, 0, 0, &x, &y, &z);
        EXPECT_EQ(x, k.x) << k.p;
        EXPECT_EQ(y, 5);
    }
    // Odd count 9 on z: 0 to 99.9 fall into cell 4.
    int cell[3];
    // Half of 9 is taken as 4, not 4.5. With the exact half, z = 50 would give 0.5 + 4.5 = 5 and
    // land one cell too high.
    for (float z : {0.0f, 50.0f, 99.9f}) {
        g.CellOfPosition(0, 0, z, cell);
        EXPECT_EQ(cell[2], 4) << z;
    }
    g.CellOfPosition(0, 0, 100, cell);
    EXPECT_EQ(cell[2], 5);
}

// Cell 5 of ten spans 0 to 100 on each axis. A face counts as touched when its distance is at most
// the radius, equality included: with radius 40, x = 40 touches the low face and x = 60 the high
// one. The two sides differ outside the cell: 10 below the low face sets no bit, 10 beyond the
// high face sets the high bit.
TEST(CellGrid, SphereTouchesFaces) {
    CCellGrid g(nullptr, 100, 1000, 1000, 1000, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float x;
        int cell;
        BYTE bits;
    } cases[] = {
        {"30.9 truncates to 30: the low face only", 30.9f, 5, CELL_FACE_X_LOW},
        {"outside the low face", -10, 5, 0},
        {"10 beyond the high face", 110, 5, CELL_FACE_X_HIGH},
        {"the middle of the cell", 50, 5, 0},
        {"exactly radius from the low face", 40, 5, CELL_FACE_X_LOW},
        {"exactly on the low face", 0, 5, CELL_FACE_X_LOW},
        {"exactly radius from the high face", 60, 5, CELL_FACE_X_HIGH},
        {"far outside", 1e30f, 5, 0},
        {"not a number", nan, 5, 0},
        {"a far cell", 0, -(1 << 30), 0},
    };
    // y and z stay at 50, farther than the radius of 40 from their faces, so a bit in the result
    // can come from x alone.
    for (const auto& k : cases) EXPECT_EQ(g.SphereTouchesFaces(k.x, 50, 50, 40, k.cell, 5, 5), k.bits) << k.what;
    EXPECT_EQ(g.SphereTouchesFaces(50, 5, 95, 10, 5, 5, 5), CELL_FACE_Y_LOW | CELL_FACE_Z_HIGH);
    // From the centre each face is 50 away, within the radius of 60, so all six bits are set.
    EXPECT_EQ(g.SphereTouchesFaces(50, 50, 50, 60, 5, 5, 5), 63) << "a sphere larger than the cell";
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Appends one file record: 26 bytes of header, low byte first, then two bytes for each index. The
// default count stands for the number of indices passed; another value is written as it is, so a
// record can claim more indices than follow it.
void Put(std::vector<uint8_t>& out, uint32_t x, uint32_t y, uint32_t z, uint32_t material, uint16_t mesh,
         uint32_t vertices, std::vector<uint16_t> indices, uint32_t count = 0xFFFFFFFF) {
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    // The fields are written one by one because the file has no padding: the vertex count follows
    // the two-byte mesh number directly, where a plain struct would usually leave a gap.
    put(x, 4), put(y, 4), put(z, 4), put(material, 4), put(mesh, 2), put(vertices, 4);
    put(count == 0xFFFFFFFF ? uint32_t(indices.size()) : count, 4);
    for (uint16_t i : indices) put(i, 2);
}

int NodeCount(const CellDrawNode* n) {
    int k = 0;
    for (; n; n = n->m_next) ++k;
    return k;
}

using GridDevice = stationtest::NodeFixture;

// Follows one file through the grid's whole life: load, build, draw, release, build again, rebuild
// the records, destroy. The steps share one grid, so each check relies on the state left by those
// before it.
TEST_F(GridDevice, FileToRecordsToBuffers) {
    testsupport::TempDir dir;
    std::vector<uint8_t> f;
    Put(f, 1, 0, 1, 0, 0, 4, {0, 1, 2});           // cell (1, 0, 1), model 0, normal pass
    Put(f, 1, 0, 1, 1, 0, 4, {0, 2, 3, 1});        // same cell, additive pass, one leftover index
    Put(f, 1, 0, 1, 0, 1, 4, {0, 1, 2});           // model 1, never registered
    Put(f, 0, 0, 0, 0, 0, 4, {0, 1, 9});           // an index past the model's four vertices
    Put(f, 2, 0, 0, 0, 0, 4, {0, 1, 2});           // outside the grid (count 2): passed over
    // With two cells per axis a flat index is (x * 2 + y) * 2 + z, so (0, 2, 0) gives 4, the same
    // as (1, 0, 0). Each axis needs its own range check; checking the flat index alone would let
    // this record in.
    Put(f, 0, 2, 0, 0, 0, 4, {0, 1, 2});           // outside on y, where a flat index would reach (1, 0, 0)
    Put(f, 0, 0, 2, 0, 0, 4, {0, 1, 2});           // outside on z, where a flat index would reach (0, 1, 0)
    Put(f, 0, 1, 0, 0, 0, 4, {3, 2, 1});           // cell (0, 1, 0)
    Put(f, 0, 1, 1, 0, 0, 4, {0, 1, 2}, 0xFFFFFFF0u);  // runs past the end: reading ends here
    WriteBytes(dir.file("cells.dat"), f);

    CCellGrid g(dev_, 500, 1000, 1000, 1000, 0);
    // Load still succeeds although the last record is cut short, and the records before it are
    // kept.
    ASSERT_TRUE(g.Load(dir.file("cells.dat").c_str()));
    EXPECT_EQ(NodeCount(g.GetCellList(1, 0, 1)), 3);
    EXPECT_EQ(NodeCount(g.GetCellList(0, 0, 0)), 1);
    EXPECT_EQ(NodeCount(g.GetCellList(0, 1, 0)), 1);
    EXPECT_EQ(NodeCount(g.GetCellList(0, 1, 1)), 0) << "the record past the end is dropped";
    EXPECT_EQ(g.GetCellList(2, 0, 0), nullptr);
    EXPECT_EQ(NodeCount(g.GetCellList(1, 0, 0)), 0);
    EXPECT_EQ(g.GetCellList(-1, 0, 0), nullptr);
    EXPECT_EQ(g.GetCellList(0, 0, 1 << 30), nullptr);

    // Records and nodes keep the file's order within a cell.
    const CellRecordNode* r = g.GetRecordList(1, 0, 1);
    const CellDrawNode* n = g.GetCellList(1, 0, 1);
    // Both lists are walked in step: the node and the record at the same place describe the same
    // piece of the cell.
    for (DWORD want : {0u, 1u, 0u}) {
        ASSERT_TRUE(r && n);
        EXPECT_EQ(r->m_material, want);
        EXPECT_EQ(n->m_material, want);
        EXPECT_EQ(n->m_indexCount, r->m_indexCount);
        r = r->m_next, n = n->m_next;
    }
    // The fourth index does not complete a triangle, yet the record keeps it.
    EXPECT_EQ(g.GetRecordList(1, 0, 1)->m_next->m_indices[3], 1);
    EXPECT_EQ(g.GetCellList(1, 0, 1)->m_next->m_next->m_meshId, 1);

    plat::VertexBuffer* vb = Vertices({{-10, -10, 10}, {-10, 10, 10}, {10, 10, 10}, {10, -10, 10}});
    // Only model 0 is registered. Its nodes get an index buffer if their indices fit the four
    // vertices, and a node without one is skipped when drawing.
    g.hrBuildBuffers(vb, nullptr, nullptr, 0);
    // This pointer is used again after the release and the second build, which replace the buffers
    // but must keep the nodes.
    CellDrawNode* cell = g.GetCellList(1, 0, 1);
    EXPECT_NE(cell->m_indexBuffer, nullptr);
    EXPECT_EQ(cell->m_vertexBuffer, vb);
    EXPECT_NE(cell->m_next->m_indexBuffer, nullptr);
    EXPECT_EQ(cell->m_next->m_next->m_indexBuffer, nullptr) << "model 1 was not registered";
    EXPECT_EQ(g.GetCellList(0, 0, 0)->m_indexBuffer, nullptr) << "an index past the model gets no buffer";
    EXPECT_NE(g.GetCellList(0, 1, 0)->m_indexBuffer, nullptr);

    PlainScene();
    dev_->SetVertexShader(0x112);
    // Takes the difference of the device's draw counter, so each check stands apart from earlier
    // draws.
    auto draws = [&](int x, int y, int z, DWORD material) {
        const uint64_t before = dev_->stats().draws;
        g.DrawCell(x, y, z, material);
        return dev_->stats().draws - before;
    };
    dev_->BeginScene();
    EXPECT_EQ(draws(1, 0, 1, 0), 1u) << "the normal pass: one node (model 1 has no buffer)";
    EXPECT_EQ(draws(1, 0, 1, 1), 1u) << "the additive pass: four indices draw one triangle";
    EXPECT_EQ(draws(1, 0, 1, 2), 0u) << "a material no node has";
    EXPECT_EQ(draws(0, 0, 0, 0), 0u);
    EXPECT_EQ(draws(5, 5, 5, 0), 0u) << "outside the grid";
    // Only the grid lets go here; the fixture still holds the vertex buffer, so the same one can
    // be passed to the next build.
    g.ReleaseBuffers();
    EXPECT_EQ(draws(1, 0, 1, 0), 0u) << "released";
    EXPECT_EQ(cell->m_indexBuffer, nullptr);
    g.hrBuildBuffers(vb, nullptr, nullptr, 0);
    EXPECT_EQ(draws(1, 0, 1, 0), 1u) << "registered again";
    dev_->EndScene();

    // The records rebuilt from the index buffers read back what the buffers hold.
    BYTE* data = nullptr;
    ASSERT_EQ(g.GetCellList(0, 1, 0)->m_indexBuffer->Lock(0, 0, &data, 0), D3D_OK);
    // Changes the low byte of the first 16-bit index, turning 3, 2, 1 into 2, 2, 1. A 2 at the
    // front of the record afterwards can only have come from the buffer, not from the file.
    data[0] = 2;
    g.GetCellList(0, 1, 0)->m_indexBuffer->Unlock();
    g.RebuildRecords();
    EXPECT_EQ(g.GetRecordList(0, 1, 0)->m_indices[0], 2);
    EXPECT_EQ(g.GetRecordList(0, 1, 0)->m_indices[1], 2);
    EXPECT_EQ(g.GetRecordList(0, 1, 0)->m_cellY, 1u);
    EXPECT_EQ(g.GetRecordList(0, 0, 0)->m_indices[2], 9) << "a cell with an unregistered node keeps its records";

    // The helpers the game does not call.
    EXPECT_EQ(CCellGrid::LastNode(cell), cell->m_next->m_next);
    EXPECT_EQ(CCellGrid::LastNode(nullptr), nullptr);
    // The model to look for is set in this member before the call. The cell's nodes have models 0,
    // 0 and 1, so the search for 1 ends at the third and the search for 3 runs off the list.
    g.m_currentMeshId = 1;
    EXPECT_EQ(g.FindNextMeshNode(cell), cell->m_next->m_next);
    g.m_currentMeshId = 3;
    EXPECT_EQ(g.FindNextMeshNode(cell), nullptr);
    // With cells of 500, -400 falls into cell 0 and 100 into cell 1, so this position is in cell
    // (0, 1, 1) and the next in (1, 0, 1).
    EXPECT_EQ(g.CellListAtPosition(-400, 100, 100), g.GetCellList(0, 1, 1));
    EXPECT_EQ(g.CellListAtPosition(100, -400, 100), cell);
    EXPECT_EQ(g.CellListAtPosition(1e30f, 0, 0), nullptr);
    g.Destroy();
    EXPECT_EQ(g.GetCellList(1, 0, 1), nullptr);
}

// An empty file is a valid one with no records, so it loads; a missing file is a failure. Either
// way all 1000 cells stay empty.
TEST_F(GridDevice, MissingAndEmptyFiles) {
    testsupport::TempDir dir;
    WriteBytes(dir.file("empty.dat"), {});
    CCellGrid g(dev_, 100, 1000, 1000, 1000, 1);
    EXPECT_TRUE(g.Load(dir.file("empty.dat").c_str()));
    EXPECT_FALSE(g.Load(dir.file("missing.dat").c_str()));
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y)
            for (int z = 0; z < 10; ++z) ASSERT_EQ(g.GetCellList(x, y, z), nullptr);
}

// One quad seen from the origin, drawn through the cell with its model's material and texture.
TEST_F(GridDevice, DrawsTheCellOnTheDevice) {
    testsupport::TempDir dir;
    std::vector<uint8_t> f;
    // Two triangles share the diagonal from corner 0 to corner 2 and together fill the quad.
    Put(f, 0, 0, 0, 0, 0, 4, {0, 1, 2, 0, 2, 3});
    WriteBytes(dir.file("cells.dat"), f);
    CCellGrid g(dev_, 500, 1000, 1000, 1000, 0);
    ASSERT_TRUE(g.Load(dir.file("cells.dat").c_str()));
    plat::VertexBuffer* vb = Vertices({{-5, -5, 10}, {-5, 5, 10}, {5, 5, 10}, {5, -5, 10}});
    // The vertices have zero normals, so the colour has to come from the ambient term: white
    // ambient light times this red gives pure red at the centre.
    D3DMATERIAL8 red;
    red.Diffuse = {1, 0, 0, 1};
    red.Ambient = {1, 0, 0, 1};
    plat::Texture* none[1] = {nullptr};
    g.hrBuildBuffers(vb, none, &red, 0);
    PlainScene();
    dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    dev_->SetVertexShader(0x112);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
    dev_->BeginScene();
    g.DrawCell(0, 0, 0, 0);
    dev_->EndScene();
    ExpectNear(Pixel(32, 32), 0xFFFF0000, 8, "centre");
    ExpectNear(Pixel(1, 1), 0xFF000000, 8, "corner stays clear");
}

}  // namespace
