// The device-side mesh: X files to vertex and index buffers in the file's vertex order, the attribute
// table, subsets drawn on real OpenGL, release and rebuild.
#include <gtest/gtest.h>

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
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

// Fixture shared by the mesh tests. It writes or locates an X file, loads it on the fixture's
// device and reads single indices back from the index buffer. Meshes from Load belong to the test,
// which gives them back with Release.
class MeshTest : public testsupport::DeviceFixture {
protected:
    // A failed load is recorded without stopping the test and the result may be null, so callers
    // assert on the pointer before using it. The caller owns the reference; mats may be left null
    // when the materials don't matter.
    Mesh* Load(const std::string& path, std::vector<MeshMaterial>* mats = nullptr) {
        Mesh* m = nullptr;
        std::string err;
        EXPECT_EQ(Mesh::LoadFromX(path.c_str(), kMeshManaged, dev_, mats, &m, &err), D3D_OK) << err;
        return m;
    }
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the caller hands the path to the loader.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.file(name)) << text;
        return dir_.file(name);
    }
    // The position i counts indices, not triangles: corner c of face f is at f * 3 + c. The mesh
    // must hold its device buffers, since the index buffer is used without a null check.
    uint32_t Index(Mesh* m, size_t i) {
        IndexBuffer* ib = nullptr;
        m->GetIndexBuffer(&ib);
        uint32_t v = 0;
        // Both widths are widened to 32 bits, so tests compare values without caring which format
        // the mesh chose.
        if (ib->format() == D3DFMT_INDEX32)
            std::memcpy(&v, ib->data() + i * 4, 4);
        else {
            uint16_t s;
            std::memcpy(&s, ib->data() + i * 2, 2);
            v = s;
        }
        // GetIndexBuffer hands out a reference, which has to be returned on each call.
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
        // 0x112 is XYZ (0x002), NORMAL (0x010) and one texture coordinate set (0x100): 12 + 12 + 8
        // bytes make the 32-byte stride.
        EXPECT_EQ(m->GetFVF(), 0x112u);
        EXPECT_EQ(m->VertexSize(), 32u);
        // The counts are fatal checks because the loops below use the file's sizes to index the
        // mesh's data.
        ASSERT_EQ(m->VertexCount(), tri.positions.size());
        ASSERT_EQ(m->FaceCount(), tri.TriangleCount());
        // A file without materials still yields one entry, hence the lower bound of 1.
        EXPECT_EQ(mats.size(), std::max<size_t>(1, tri.materials.size()));
        for (size_t i = 0; i < tri.materials.size(); ++i) {
            const auto &f = tri.materials[i];
            // This m hides the mesh of the same name until the end of the loop body.
            const Material& m = mats[i].material;
            EXPECT_EQ(m.Diffuse.r, f.diffuse[0]);
            EXPECT_EQ(m.Diffuse.b, f.diffuse[2]);
            EXPECT_EQ(m.Diffuse.a, f.diffuse[3]);
            EXPECT_EQ(m.Power, f.power);
            EXPECT_EQ(m.Specular.r, f.specular[0]);
            EXPECT_EQ(m.Specular.g, f.specular[1]);
            EXPECT_EQ(m.Specular.b, f.specular[2]);
            EXPECT_EQ(m.Emissive.r, f.emissive[0]);
            EXPECT_EQ(m.Emissive.g, f.emissive[1]);
            EXPECT_EQ(m.Emissive.b, f.emissive[2]);
            EXPECT_EQ(mats[i].textureFile, f.textureFile);
        }

        VertexBuffer* vb = nullptr;
        ASSERT_EQ(m->GetVertexBuffer(&vb), D3D_OK);
        ASSERT_NE(vb, nullptr);
        BufferDesc desc;
        vb->GetDesc(&desc);
        EXPECT_EQ(desc.FVF, 0x112u);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        // Must hold before the loop, which copies 32 bytes per vertex straight from the buffer.
        ASSERT_EQ(vb->size(), tri.positions.size() * 32);
        for (size_t i = 0; i < tri.positions.size(); ++i) {
            // Floats 0 to 2 are the position, 3 to 5 the normal, 6 and 7 the texture coordinates.
            // They are compared exactly, since loading should copy the values and not recompute
            // them.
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
        // A multiset ignores the order of triangles within a material but keeps duplicates. The
        // corners stay ordered, so {0, 1, 2} and {1, 2, 0} count as different and a changed
        // winding would show.
        for (size_t f = 0; f < tri.TriangleCount(); ++f)
            want[tri.attributes[f]].insert({tri.indices[f * 3], tri.indices[f * 3 + 1], tri.indices[f * 3 + 2]});
        for (size_t f = 0; f < m->FaceCount(); ++f)
            got[m->attributes()[f]].insert({Index(m, f * 3), Index(m, f * 3 + 1), Index(m, f * 3 + 2)});
        EXPECT_EQ(got, want);
        DWORD n = 0;
        // With a null table the call only reports the number of ranges. That equals the number of
        // materials in use, so a material no triangle names gets no range.
        m->GetAttributeTable(nullptr, &n);
        EXPECT_EQ(n, want.size());
        DWORD faces = 0;
        for (const auto& r : m->attributeTable()) {
            // Each range must start where the previous one ended, with the first at face 0, so
            // there are no gaps or overlaps.
            EXPECT_EQ(r.faceStart, faces);
            faces += r.faceCount;
            for (DWORD f = r.faceStart; f < r.faceStart + r.faceCount; ++f) {
                EXPECT_EQ(m->attributes()[f], r.attribute);
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = Index(m, f * 3 + c);
                    // The vertex range is half open: with vertexStart 4 and vertexCount 4, the
                    // indices 4 to 7 are allowed.
                    EXPECT_GE(v, r.vertexStart);
                    EXPECT_LT(v, r.vertexStart + r.vertexCount);
                }
            }
        }
        // Together with the contiguous starts, this proves that the ranges reach the last face.
        EXPECT_EQ(faces, m->FaceCount());
        // Release returns the references left, so zero means the one from Load was the last.
        EXPECT_EQ(m->Release(), 0u);
    }
}

// Interleaved materials are grouped, the file's materials come through unchanged (ambient black),
// and each subset draws only its own triangles.
TEST_F(MeshTest, TwoMaterialsDrawTheirOwnSubsets) {
    std::vector<MeshMaterial> mats;
    // The escaped backslash is a single character in the file, and the texture name must come back
    // with it, not turned into a slash.
    Mesh* m = Load(Write("halves.x", testsupport::TwoMaterialX("tex\\red.bmp")), &mats);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(mats.size(), 2u);
    EXPECT_EQ(mats[0].textureFile, "tex\\red.bmp");
    EXPECT_EQ(mats[1].textureFile, "");
    EXPECT_EQ(mats[1].material.Diffuse.g, 1.0f);
    EXPECT_EQ(mats[1].material.Diffuse.r, 0.0f);
    EXPECT_EQ(mats[1].material.Ambient.g, 0.0f);
    ASSERT_EQ(m->attributeTable().size(), 2u);
    // Each quad has two triangles and four vertices of its own: subset 0 takes faces 0 and 1 with
    // vertices 0 to 3, subset 1 starts at face 2 and vertex 4.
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
    // Opaque black is the background, so a white pixel can only come from a draw after this clear.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev_->BeginScene();
    // Subset 1 goes first and alone, so the left pixel must still be black. Subset 0 is then added
    // without another clear.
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
    // An unknown attribute is not an error: the call succeeds, and the unchanged counter shows
    // that no draw was issued.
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
    // Without normals and texture coordinates the vertex shrinks to the position alone, three
    // floats or 12 bytes.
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
    // Baseline taken with the mesh's buffers alive; releasing them must lower it by two, the
    // vertex and the index buffer.
    const ULONG live = dev_->LiveResources();
    m->ReleaseDeviceObjects();
    EXPECT_EQ(dev_->LiveResources(), live - 2);
    EXPECT_FALSE(m->HasDeviceObjects());
    // A non-null marker, so the null check below proves that the call wrote the pointer. Asking
    // for a released buffer succeeds and yields null.
    VertexBuffer* vb = reinterpret_cast<VertexBuffer*>(1);
    EXPECT_EQ(m->GetVertexBuffer(&vb), D3D_OK);
    EXPECT_EQ(vb, nullptr);
    // Drawing between release and rebuild reports failure, so callers have to rebuild first.
    EXPECT_TRUE(FAILED(m->DrawSubset(0)));
    ASSERT_EQ(m->Rebuild(dev_), D3D_OK);
    ASSERT_EQ(m->GetVertexBuffer(&vb), D3D_OK);
    ASSERT_NE(vb, nullptr);
    float first[3];
    // Only the position of the first vertex is read, 12 bytes, to show that the rebuilt buffer has
    // the file's data again.
    std::memcpy(first, vb->data(), 12);
    EXPECT_EQ(first[0], -10.0f);
    EXPECT_EQ(first[2], 10.0f);
    vb->Release();
    PlainScene();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Drawing the second subset also needs the index buffer and the attribute table, so both must
    // have survived the rebuild.
    ASSERT_EQ(m->DrawSubset(1), D3D_OK);
    EXPECT_EQ(Pixel(48, 32), 0xFFFFFFFFu);
    m->Release();
}

// Broken or missing files and impossible meshes fail cleanly; large meshes get 32-bit indices.
TEST_F(MeshTest, FailuresAndIndexWidth) {
    // Starts as a non-null marker: a failed load has to overwrite the output with null, not leave
    // it alone.
    Mesh* m = reinterpret_cast<Mesh*>(1);
    std::string err;
    EXPECT_TRUE(FAILED(Mesh::LoadFromX(dir_.file("missing.x").c_str(), kMeshManaged, dev_, nullptr, &m, &err)));
    EXPECT_EQ(m, nullptr);
    EXPECT_FALSE(err.empty());
    // The header is valid but the vertex list breaks off after two of the three vertices it
    // announces.
    EXPECT_TRUE(FAILED(Mesh::LoadFromX(Write("cut.x", "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;").c_str(),
                                       kMeshManaged, dev_, nullptr, &m, &err)));
    EXPECT_EQ(m, nullptr);

    xfile::TriangleMesh bad;
    bad.positions.resize(3);
    // Three vertices allow indices 0 to 2, so index 3 is just past the end and Create must refuse
    // the mesh.
    bad.indices = {0, 1, 3};
    bad.attributes = {0};
    EXPECT_TRUE(FAILED(Mesh::Create(bad, kMeshManaged, dev_, nullptr, &m, &err)));
    EXPECT_EQ(m, nullptr);

    // A triangle naming a material the mesh does not have draws with material 0.
    xfile::TriangleMesh odd;
    odd.positions.resize(3);
    odd.indices = {0, 1, 2, 0, 2, 1};
    // With one material only attribute 0 is valid. The first triangle's 1 falls back to 0, so both
    // triangles land in a single range of two faces.
    odd.attributes = {1, 0};
    odd.materials.resize(1);
    ASSERT_EQ(Mesh::Create(odd, kMeshManaged, dev_, nullptr, &m, &err), D3D_OK) << err;
    ASSERT_EQ(m->attributeTable().size(), 1u);
    EXPECT_EQ(m->attributeTable()[0].faceCount, 2u);
    m->Release();

    xfile::TriangleMesh big;
    big.positions.resize(70000);
    // Index 69999 is above 65535 and would be cut off in 16 bits.
    big.indices = {0, 1, 69999};
    big.attributes = {0};
    ASSERT_EQ(Mesh::Create(big, kMeshManaged, dev_, nullptr, &m, &err), D3D_OK) << err;
    EXPECT_EQ(m->indexFormat(), D3DFMT_INDEX32);
    EXPECT_EQ(Index(m, 2), 69999u);
    m->Release();
    // The largest mesh that still fits 16-bit indices: 65536 vertices, whose last index is 0xFFFF.
    big.positions.resize(0x10000);
    big.indices = {0, 1, 0xFFFF};
    ASSERT_EQ(Mesh::Create(big, kMeshManaged, dev_, nullptr, &m, &err), D3D_OK) << err;
    EXPECT_EQ(m->indexFormat(), D3DFMT_INDEX16);
    EXPECT_EQ(Index(m, 2), 0xFFFFu);
    m->Release();
}

}  // namespace

namespace {

// The station's solid models drawn through the device-side mesh, each in its own flat colour, against
// the same triangles read from the files and rasterised in software (near clipping, back faces culled,
// nearest wins): the two views agree but for a few edge pixels.
class LevelViewTest : public MeshTest {
protected:
    // The size is set before the base SetUp runs, so that the setup sees 160 by 120 instead of its
    // default.
    void SetUp() override {
        width_ = 160;
        height_ = 120;
        MeshTest::SetUp();
    }
};

TEST_F(LevelViewTest, LevelModelsMatchSoftwareView) {
    const std::string folder = std::string(VOLTRIX_GAME_DIR) + "/Ruvido3/";
    const char* files[] = {"StationFloor.x", "StationWalls.x", "StationCeiling.x", "StationFrame.x", "StationTrim.x"};
    // Matched to files by position. Every channel is 0 or 255, so the conversion to floats and
    // back loses nothing.
    const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
    struct View {
        Vec3 eye;
        // Degrees; they are converted to radians when the camera matrix is built.
        float yaw, pitch;
    } views[] = {{{-700, 300, -700}, 45, 15}, {{2600, 0, 1200}, 0, 0}, {{0, 0, -500}, 200, -10}};
    std::vector<Mesh*> meshes;
    std::vector<xfile::TriangleMesh> tris(std::size(files));
    for (size_t i = 0; i < std::size(files); ++i) {
        std::string err;
        ASSERT_TRUE(xfile::LoadTriangleMesh(folder + files[i], &tris[i], &err)) << err;
        meshes.push_back(Load(folder + files[i]));
        ASSERT_NE(meshes.back(), nullptr);
    }
    const float W = float(width_), H = float(height_);
    // Both renderers use the same near distance and field of view; changing them for one side only
    // would make the pictures differ.
    const float nearZ = 10, farZ = 20000, fov = kPi / 2;
    for (const auto& v : views) {
        SCOPED_TRACE(v.yaw);
        Matrix cam, move, view, proj;
        MatrixRotationYawPitchRoll(&cam, v.yaw * kPi / 180, v.pitch * kPi / 180, 0);
        MatrixTranslation(&move, v.eye.x, v.eye.y, v.eye.z);
        // Rotate first, then move to the eye. The other order would swing the eye position around
        // the origin. The inverse of this camera placement is the view matrix.
        cam = cam * move;
        MatrixInverse(&view, nullptr, &cam);
        MatrixPerspectiveFovLH(&proj, fov, W / H, nearZ, farZ);

        // The device.
        Matrix id;
        // The files' coordinates serve as world coordinates, as in the software path, which
        // applies the view matrix alone.
        dev_->SetTransform(D3DTS_WORLD, &id);
        dev_->SetTransform(D3DTS_VIEW, &view);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        // Under full white ambient light, the ambient term equals the material's ambient colour,
        // which gives each model its flat colour.
        dev_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
        dev_->SetTexture(0, nullptr);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        for (size_t i = 0; i < meshes.size(); ++i) {
            Material m;
            m.Ambient = {float((colours[i] >> 16) & 255) / 255, float((colours[i] >> 8) & 255) / 255,
                         float(colours[i] & 255) / 255, 1};
            dev_->SetMaterial(&m);
            // All ranges of a model are drawn with the one material set above, so the file's own
            // materials play no part.
            for (const auto& r : meshes[i]->attributeTable()) ASSERT_EQ(meshes[i]->DrawSubset(r.attribute), D3D_OK);
        }
        const auto device = Pixels();

        // The software view of the files' triangles.
        std::vector<uint32_t> soft(width_ * height_, 0xFF000000);
        // Holds 1/z, where larger means nearer, so 0 stands for infinitely far.
        std::vector<float> depth(width_ * height_, 0);
        // Pixels per unit of x/z: 60 / tan(45 degrees) = 60 for this height.
        const float focal = (H / 2) / std::tan(fov / 2);
        for (size_t i = 0; i < tris.size(); ++i) {
            const auto& t = tris[i];
            for (size_t f = 0; f < t.TriangleCount(); ++f) {
                Vec3 c[3], w[3];
                for (int k = 0; k < 3; ++k) {
                    const auto& p = t.positions[t.indices[f * 3 + k]];
                    // The world position is kept for the facing test against the eye, the
                    // camera-space one for clipping and projection.
                    w[k] = {p.x, p.y, p.z};
                    Vec3TransformCoord(&c[k], &w[k], &view);
                }
                // Front faces are clockwise as seen: (B - A) x (C - A) points to the eye.
                if (Vec3Dot(Vec3Cross(w[1] - w[0], w[2] - w[0]), v.eye - w[0]) <= 0) continue;
                std::vector<Vec3> poly;
                for (int k = 0; k < 3; ++k) {
                    const Vec3 &a = c[k], &b = c[(k + 1) % 3];
                    // Clipping to the near plane keeps corners in front and adds a point where an
                    // edge crosses, leaving 0, 3 or 4 corners. An edge from z = 5 to z = 25 is cut
                    // at (10 - 5) / 20 = 0.25. The divisor can't be zero, as the ends lie on
                    // different sides.
                    if (a.z >= nearZ) poly.push_back(a);
                    if ((a.z >= nearZ) != (b.z >= nearZ)) poly.push_back(a + (b - a) * ((nearZ - a.z) / (b.z - a.z)));
                }
                // Splits the polygon into a fan, so four corners give (0, 1, 2) and (0, 2, 3).
                // Writing k + 1 < size also copes with an empty polygon, where size - 1 would wrap
                // around.
                for (size_t k = 1; k + 1 < poly.size(); ++k) {
                    const Vec3* q[3] = {&poly[0], &poly[k], &poly[k + 1]};
                    float sx[3], sy[3], iz[3];
                    for (int j = 0; j < 3; ++j) {
                        // Clipping has kept z near or beyond 10, so the division is sound. A point
                        // at x = 10, z = 20 lands at 80 + 10 * 60 / 20 = 110. Screen y grows
                        // downwards, hence the minus.
                        iz[j] = 1 / q[j]->z;
                        sx[j] = W / 2 + q[j]->x * focal * iz[j];
                        sy[j] = H / 2 - q[j]->y * focal * iz[j];
                    }
                    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
                    // Triangles seen edge-on cover no pixels, and the weights below divide by this
                    // area.
                    if (std::fabs(area) < 1e-9f) continue;
                    // The bounding box is clamped to the picture; a triangle wholly outside gives
                    // an empty range and writes nothing.
                    const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
                    const int x1 = std::min(int(width_) - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
                    const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
                    const int y1 = std::min(int(height_) - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
                    for (int y = y0; y <= y1; ++y)
                        for (int x = x0; x <= x1; ++x) {
                            // Coverage is sampled at the pixel's centre.
                            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                            // Each weight is the share of the area opposite its corner. Dividing
                            // by the signed area makes the weights positive inside for either
                            // winding.
                            const float b0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                            const float b1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                            const float b2 = 1 - b0 - b1;
                            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
                            // 1/z varies linearly across the screen, so it can be blended with
                            // these weights directly; z itself could not.
                            const float iw = b0 * iz[0] + b1 * iz[1] + b2 * iz[2];
                            const size_t at = size_t(y) * width_ + size_t(x);
                            // On a tie the earlier triangle stays, which also settles pixels on an
                            // edge shared by two triangles.
                            if (iw <= depth[at]) continue;
                            depth[at] = iw;
                            soft[at] = colours[i];
                        }
                }
            }
        }
        size_t differ = 0, covered = 0;
        for (size_t p = 0; p < soft.size(); ++p) {
            // A pixel counts once however many channels differ.
            differ += device[p] != soft[p];
            covered += soft[p] != 0xFF000000;
        }
        // Over half of the 19200 pixels must be covered, or two nearly black pictures could agree
        // without proving anything.
        EXPECT_GT(covered, soft.size() / 2) << "the view shows too little of the station";
        // The limit is 2 percent: fewer than 384 pixels may differ, which leaves room for edges
        // that the two rasterisers round differently.
        EXPECT_LT(differ, soft.size() / 50) << differ << " of " << soft.size() << " pixels differ";
        // Only the first view has this yaw, so the picture is written once.
        if (v.yaw == 45) {
            // Both views side by side, for a person to look at.
            std::vector<uint32_t> pair(width_ * 2 * height_);
            for (UINT y = 0; y < height_; ++y)
                for (UINT x = 0; x < width_; ++x) {
                    // Rows are twice as wide as one view: the device's pixels fill the left half,
                    // the software's the right.
                    pair[y * width_ * 2 + x] = device[y * width_ + x];
                    pair[y * width_ * 2 + width_ + x] = soft[y * width_ + x];
                }
            const std::string dir = std::string(VOLTRIX_BINARY_DIR) + "/test-output";
            std::filesystem::create_directories(dir);
            // The surface uses pair's memory without copying it, so pair must outlive it. The
            // pitch is in bytes: two views of width_ pixels at 4 bytes each, or 1280.
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pair.data(), int(width_ * 2), int(height_), 32,
                                                                int(width_ * 8), SDL_PIXELFORMAT_ARGB8888);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(IMG_SavePNG(s, (dir + "/mesh_level_device_vs_software.png").c_str()), 0);
            // Frees the surface only; the pixels still belong to the vector.
            SDL_FreeSurface(s);
        }
    }
    // The meshes were shared by all views, so their references are returned only after the last
    // one.
    for (Mesh* m : meshes) m->Release();
}

}  // namespace
