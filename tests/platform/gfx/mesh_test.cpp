// The device-side mesh: X files to vertex and index buffers in the file's vertex order, the attribute
// table, subsets drawn on real OpenGL, release and rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "platform/gfx/Mesh.h"
#include "platform/xfile/XMesh.h"
#include "support/DeviceFixture.h"
#include "support/ModelFixtures.h"
#include "support/TempDir.h"

using namespace plat;

namespace {

class MeshTest : public testsupport::DeviceFixture {
protected:
    Mesh* Load(const std::string& path, std::vector<MeshMaterial>* mats = nullptr) {
        Mesh* m = nullptr;
        std::string err;
        EXPECT_EQ(Mesh::LoadFromX(path.c_str(), kMeshManaged, dev_, mats, &m, &err), D3D_OK) << err;
        return m;
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.file(name)) << text;
        return dir_.file(name);
    }
    uint32_t Index(Mesh* m, size_t i) {
        IndexBuffer* ib = nullptr;
        m->GetIndexBuffer(&ib);
        uint32_t v = 0;
        if (ib->format() == D3DFMT_INDEX32)
            std::memcpy(&v, ib->data() + i * 4, 4);
        else {
            uint16_t s;
            std::memcpy(&s, ib->data() + i * 2, 2);
            v = s;
        }
        ib->Release();
        return v;
    }
    testsupport::TempDir dir_;
};

// Every model the game loads keeps the file's vertex order in the 32-byte position-normal-uv vertex,
// and its triangles survive the grouping by material.
TEST_F(MeshTest, GeneratedModelsKeepFileVertexOrder) {
    for (const char* rel : {"Gfx/SpaceCrafts/Harvane/Harvane.x", "Gfx/SpaceCrafts/Harvane/HarvaneNose.x",
                            "Gfx/Bullets/Badassbullet/Badassbullet.x", "Gfx/CommonObjects/Torusknot.x"}) {
        SCOPED_TRACE(rel);
        const std::string path = std::string(VOLTRIX_GAME_DIR) + "/" + rel;
        xfile::TriangleMesh tri;
        std::string err;
        ASSERT_TRUE(xfile::LoadTriangleMesh(path, &tri, &err)) << err;
        std::vector<MeshMaterial> mats;
        Mesh* m = Load(path, &mats);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetFVF(), 0x112u);
        EXPECT_EQ(m->VertexSize(), 32u);
        ASSERT_EQ(m->VertexCount(), tri.positions.size());
        ASSERT_EQ(m->FaceCount(), tri.TriangleCount());
        EXPECT_EQ(mats.size(), std::max<size_t>(1, tri.materials.size()));

        VertexBuffer* vb = nullptr;
        ASSERT_EQ(m->GetVertexBuffer(&vb), D3D_OK);
        ASSERT_NE(vb, nullptr);
        BufferDesc desc;
        vb->GetDesc(&desc);
        EXPECT_EQ(desc.FVF, 0x112u);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        ASSERT_EQ(vb->size(), tri.positions.size() * 32);
        for (size_t i = 0; i < tri.positions.size(); ++i) {
            float v[8];
            std::memcpy(v, vb->data() + i * 32, 32);
            ASSERT_EQ(v[0], tri.positions[i].x) << "vertex " << i;
            ASSERT_EQ(v[1], tri.positions[i].y) << "vertex " << i;
            ASSERT_EQ(v[2], tri.positions[i].z) << "vertex " << i;
            ASSERT_EQ(v[3], tri.normals[i].x) << "vertex " << i;
            ASSERT_EQ(v[5], tri.normals[i].z) << "vertex " << i;
            ASSERT_EQ(v[6], tri.texcoords[i].u) << "vertex " << i;
            ASSERT_EQ(v[7], tri.texcoords[i].v) << "vertex " << i;
        }
        vb->Release();

        // The same triangles per material, and a table that covers each group exactly.
        std::map<uint32_t, std::multiset<std::array<uint32_t, 3>>> want, got;
        for (size_t f = 0; f < tri.TriangleCount(); ++f)
            want[tri.attributes[f]].insert({tri.indices[f * 3], tri.indices[f * 3 + 1], tri.indices[f * 3 + 2]});
        for (size_t f = 0; f < m->FaceCount(); ++f)
            got[m->attributes()[f]].insert({Index(m, f * 3), Index(m, f * 3 + 1), Index(m, f * 3 + 2)});
        EXPECT_EQ(got, want);
        DWORD n = 0;
        m->GetAttributeTable(nullptr, &n);
        EXPECT_EQ(n, want.size());
        DWORD faces = 0;
        for (const auto& r : m->attributeTable()) {
            EXPECT_EQ(r.faceStart, faces);
            faces += r.faceCount;
            for (DWORD f = r.faceStart; f < r.faceStart + r.faceCount; ++f) {
                EXPECT_EQ(m->attributes()[f], r.attribute);
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = Index(m, f * 3 + c);
                    EXPECT_GE(v, r.vertexStart);
                    EXPECT_LT(v, r.vertexStart + r.vertexCount);
                }
            }
        }
        EXPECT_EQ(faces, m->FaceCount());
        EXPECT_EQ(m->Release(), 0u);
    }
}

// Interleaved materials are grouped, the file's materials come through unchanged (ambient black),
// and each subset draws only its own triangles.
TEST_F(MeshTest, TwoMaterialsDrawTheirOwnSubsets) {
    std::vector<MeshMaterial> mats;
    Mesh* m = Load(Write("halves.x", testsupport::TwoMaterialX("tex\\red.bmp")), &mats);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(mats[0].textureFile, "tex\\red.bmp");
    EXPECT_EQ(mats[1].textureFile, "");
    EXPECT_EQ(mats[1].material.Diffuse.g, 1.0f);
    EXPECT_EQ(mats[1].material.Diffuse.r, 0.0f);
    EXPECT_EQ(mats[1].material.Ambient.g, 0.0f);
    ASSERT_EQ(m->attributeTable().size(), 2u);
    const AttributeRange a = m->attributeTable()[0], b = m->attributeTable()[1];
    EXPECT_EQ(a.attribute, 0u);
    EXPECT_EQ(a.faceStart, 0u);
    EXPECT_EQ(a.faceCount, 2u);
    EXPECT_EQ(a.vertexStart, 0u);
    EXPECT_EQ(a.vertexCount, 4u);
    EXPECT_EQ(b.attribute, 1u);
    EXPECT_EQ(b.faceStart, 2u);
    EXPECT_EQ(b.vertexStart, 4u);
    EXPECT_EQ(b.vertexCount, 4u);
    // Triangle order inside a group is the file's: 0,1,2 before 0,2,3.
    EXPECT_EQ(Index(m, 3), 0u);
    EXPECT_EQ(Index(m, 4), 2u);
    EXPECT_EQ(Index(m, 5), 3u);

    PlainScene();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev_->BeginScene();
    ASSERT_EQ(m->DrawSubset(1), D3D_OK);
    dev_->EndScene();
    EXPECT_EQ(Pixel(16, 32), 0xFF000000u) << "subset 1 drew the left quad";
    EXPECT_EQ(Pixel(48, 32), 0xFFFFFFFFu) << "subset 1 did not draw the right quad";
    dev_->BeginScene();
    ASSERT_EQ(m->DrawSubset(0), D3D_OK);
    dev_->EndScene();
    EXPECT_EQ(Pixel(16, 32), 0xFFFFFFFFu);
    // A subset no triangle uses draws nothing.
    const uint64_t draws = dev_->stats().draws;
    EXPECT_EQ(m->DrawSubset(7), D3D_OK);
    EXPECT_EQ(dev_->stats().draws, draws);
    m->Release();
}

// Without a material list there is still one white material, and subset 0 draws every triangle.
TEST_F(MeshTest, NoMaterialListGivesOneDefault) {
    std::vector<MeshMaterial> mats;
    Mesh* m = Load(Write("bare.x", testsupport::NoMaterialX()), &mats);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(mats.size(), 1u);
    EXPECT_EQ(mats[0].material.Diffuse.r, 1.0f);
    EXPECT_EQ(mats[0].material.Diffuse.a, 1.0f);
    EXPECT_TRUE(mats[0].textureFile.empty());
    EXPECT_EQ(m->GetFVF(), static_cast<DWORD>(D3DFVF_XYZ));
    EXPECT_EQ(m->VertexSize(), 12u);
    PlainScene();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(m->DrawSubset(0), D3D_OK);
    EXPECT_EQ(Pixel(16, 32), 0xFFFFFFFFu);
    m->Release();
}

// Buffers go before the device does and come back from the memory copy.
TEST_F(MeshTest, ReleaseAndRebuild) {
    Mesh* m = Load(Write("halves.x", testsupport::TwoMaterialX("red.bmp")));
    ASSERT_NE(m, nullptr);
    const ULONG live = dev_->LiveResources();
    m->ReleaseDeviceObjects();
    EXPECT_EQ(dev_->LiveResources(), live - 2);
    EXPECT_FALSE(m->HasDeviceObjects());
    VertexBuffer* vb = reinterpret_cast<VertexBuffer*>(1);
    EXPECT_EQ(m->GetVertexBuffer(&vb), D3D_OK);
    EXPECT_EQ(vb, nullptr);
    EXPECT_TRUE(FAILED(m->DrawSubset(0)));
    ASSERT_EQ(m->Rebuild(dev_), D3D_OK);
    ASSERT_EQ(m->GetVertexBuffer(&vb), D3D_OK);
    ASSERT_NE(vb, nullptr);
    float first[3];
    std::memcpy(first, vb->data(), 12);
    EXPECT_EQ(first[0], -10.0f);
    EXPECT_EQ(first[2], 10.0f);
    vb->Release();
    PlainScene();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(m->DrawSubset(1), D3D_OK);
    EXPECT_EQ(Pixel(48, 32), 0xFFFFFFFFu);
    m->Release();
}

// Broken or missing files and impossible meshes fail cleanly; large meshes get 32-bit indices.
TEST_F(MeshTest, FailuresAndIndexWidth) {
    Mesh* m = reinterpret_cast<Mesh*>(1);
    std::string err;
    EXPECT_TRUE(FAILED(Mesh::LoadFromX(dir_.file("missing.x").c_str(), kMeshManaged, dev_, nullptr, &m, &err)));
    EXPECT_EQ(m, nullptr);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(FAILED(Mesh::LoadFromX(Write("cut.x", "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;").c_str(),
                                       kMeshManaged, dev_, nullptr, &m, &err)));
    EXPECT_EQ(m, nullptr);

    xfile::TriangleMesh bad;
    bad.positions.resize(3);
    bad.indices = {0, 1, 3};
    bad.attributes = {0};
    EXPECT_TRUE(FAILED(Mesh::Create(bad, kMeshManaged, dev_, nullptr, &m, &err)));
    EXPECT_EQ(m, nullptr);

    xfile::TriangleMesh big;
    big.positions.resize(70000);
    big.indices = {0, 1, 69999};
    big.attributes = {0};
    ASSERT_EQ(Mesh::Create(big, kMeshManaged, dev_, nullptr, &m, &err), D3D_OK) << err;
    EXPECT_EQ(m->indexFormat(), D3DFMT_INDEX32);
    EXPECT_EQ(Index(m, 2), 69999u);
    m->Release();
    big.positions.resize(0x10000);
    big.indices = {0, 1, 0xFFFF};
    ASSERT_EQ(Mesh::Create(big, kMeshManaged, dev_, nullptr, &m, &err), D3D_OK) << err;
    EXPECT_EQ(m->indexFormat(), D3DFMT_INDEX16);
    EXPECT_EQ(Index(m, 2), 0xFFFFu);
    m->Release();
}

}  // namespace
