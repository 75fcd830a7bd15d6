// The framework's X-file mesh and frame tree: trees from small text and binary files, the walks,
// the two drawing passes and the matrices on a real device (Mesa under Xvfb), broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "framework/XFileFrame.h"
#include "support/DeviceFixture.h"
#include "support/TempDir.h"
#include "support/XBinaryWriter.h"

namespace {

constexpr float kQuarter = 1.5707964f;

// One quad of half size 1 at z = 10, lit by its emissive colour, with the given diffuse alpha.
struct QuadSpec {
    const char* name;
    float emissive[3];
    float alpha;
};

// The scene: frames Left (turned a quarter about z, then moved to x = -5) with the quad LeftQuad
// and a child Inner (moved up 3) holding InnerQuad; Right (moved to x = 5) with RightQuad; an
// empty frame Empty; the root moved down 1. Seen from the origin along +z, Left's quad lands at
// x = -5, Inner's at x = -8.
const QuadSpec kLeft{"LeftQuad", {1, 0, 0}, 1.0f};
const QuadSpec kInner{"InnerQuad", {0, 0, 1}, 1.0f};
const QuadSpec kRight{"RightQuad", {0, 1, 0}, 1.0f};

std::vector<float> Translation(float x, float y, float z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
std::vector<float> QuarterThenMove(float x) {  // rotation of a quarter turn about z, then a move
    const float c = std::cos(kQuarter), s = std::sin(kQuarter);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
}

const float kQuadVerts[12] = {-1, -1, 10, -1, 1, 10, 1, 1, 10, 1, -1, 10};

std::string TextMesh(const QuadSpec& q) {
    std::string s = std::string(" Mesh ") + q.name + " {\n  4;\n";
    for (int i = 0; i < 4; ++i)
        s += "  " + std::to_string(kQuadVerts[3 * i]) + ";" + std::to_string(kQuadVerts[3 * i + 1]) + ";" +
             std::to_string(kQuadVerts[3 * i + 2]) + (i < 3 ? ";,\n" : ";;\n");
    s += "  1;\n  4;0,1,2,3;;\n  MeshMaterialList { 1; 1; 0;;\n   Material {\n    1.0;1.0;1.0;" +
         std::to_string(q.alpha) + ";;\n    0.0;\n    0.0;0.0;0.0;;\n    " + std::to_string(q.emissive[0]) + ";" +
         std::to_string(q.emissive[1]) + ";" + std::to_string(q.emissive[2]) + ";;\n   }\n  }\n }\n";
    return s;
}
std::string TextMatrix(const std::vector<float>& m) {
    std::string s = " FrameTransformMatrix {\n  ";
    for (size_t i = 0; i < 16; ++i) s += std::to_string(m[i]) + (i < 15 ? "," : ";;\n }\n");
    return s;
}

std::string TextScene() {
    return "xof 0303txt 0032\n" + TextMatrix(Translation(0, -1, 0)) + "Frame Left {\n" + TextMatrix(QuarterThenMove(-5)) + TextMesh(kLeft) + " Frame Inner {\n" +
           TextMatrix(Translation(0, 3, 0)) + TextMesh(kInner) + " }\n}\nFrame Right {\n" +
           TextMatrix(Translation(5, 0, 0)) + TextMesh(kRight) + "}\nFrame Empty {\n}\n";
}

void BinaryMesh(testsupport::XBinaryWriter& w, const QuadSpec& q) {
    w.Open("Mesh", q.name);
    w.Ints({4});
    w.Floats(std::vector<double>(kQuadVerts, kQuadVerts + 12));
    w.Ints({1, 4, 0, 1, 2, 3});
    w.Open("MeshMaterialList"), w.Ints({1, 1, 0});
    w.Open("Material"), w.Floats({1, 1, 1, q.alpha, 0, 0, 0, 0, q.emissive[0], q.emissive[1], q.emissive[2]});
    w.Close();
    w.Close();
    w.Close();
}
void BinaryMatrix(testsupport::XBinaryWriter& w, const std::vector<float>& m) {
    w.Open("FrameTransformMatrix"), w.Floats(std::vector<double>(m.begin(), m.end())), w.Close();
}
std::vector<uint8_t> BinaryScene() {
    testsupport::XBinaryWriter w(32);
    BinaryMatrix(w, Translation(0, -1, 0));
    w.Open("Frame", "Left"), BinaryMatrix(w, QuarterThenMove(-5)), BinaryMesh(w, kLeft);
    w.Open("Frame", "Inner"), BinaryMatrix(w, Translation(0, 3, 0)), BinaryMesh(w, kInner), w.Close();
    w.Close();
    w.Open("Frame", "Right"), BinaryMatrix(w, Translation(5, 0, 0)), BinaryMesh(w, kRight), w.Close();
    w.Open("Frame", "Empty"), w.Close();
    return w.b;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Frame names in walk order (own frame, child subtree, sibling chain) with their meshes.
void Walk(CXFileFrame* f, std::string* out) {
    for (; f; f = f->m_sibling) {
        *out += f->m_name;
        if (f->m_mesh) *out += std::string("(") + f->m_mesh->Name() + ")";
        *out += " ";
        Walk(f->m_child, out);
    }
}

}  // namespace

TEST(XFileFrame, TextAndBinaryFilesGiveTheSameTree) {
    testsupport::TempDir dir;
    Write(dir.file("scene.x"), TextScene());
    const auto bin = BinaryScene();
    Write(dir.file("scene_bin.x"), std::string(bin.begin(), bin.end()));
    for (const char* file : {"scene.x", "scene_bin.x"}) {
        SCOPED_TRACE(file);
        CXFileFrame root("root");
        ASSERT_EQ(root.LoadFromFile(nullptr, dir.file(file).c_str()), S_OK);
        std::string walk;
        Walk(&root, &walk);
        // Frames under one parent come in the reverse of the file's order.
        EXPECT_EQ(walk, "root Empty Right(RightQuad) Left(LeftQuad) Inner(InnerQuad) ");
        std::vector<std::string> meshes;
        root.ForEachMesh([](CFileMesh* m, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(m->Name()); },
                         &meshes);
        EXPECT_EQ(meshes, (std::vector<std::string>{"RightQuad", "LeftQuad", "InnerQuad"}));
        ASSERT_NE(root.FindFrame("inner"), nullptr);
        EXPECT_STREQ(root.FindFrame("INNER")->m_name, "Inner");
        EXPECT_EQ(root.FindFrame("nowhere"), nullptr);
        ASSERT_NE(root.FindMesh("rightquad"), nullptr);
        EXPECT_EQ(root.FindMesh("rightquad")->MaterialCount(), 1u);
        EXPECT_EQ(root.FindFrame("Right")->m_matrix.m[3][0], 5.0f);
        root.Destroy();
        EXPECT_EQ(root.m_child, nullptr);
    }
}

TEST(XFileFrame, BrokenFilesFailCleanly) {
    testsupport::TempDir dir;
    const std::string quad = TextMesh(kLeft);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"two meshes under one frame", "xof 0303txt 0032\nFrame A {\n" + quad + TextMesh(kRight) + "}\n"},
        {"a short frame matrix", "xof 0303txt 0032\nFrame A {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0;; }\n}\n"},
        {"nesting too deep", "xof 0303txt 0032\n" + [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "Frame F" + std::to_string(i) + " {\n";
             for (int i = 0; i < 80; ++i) s += "}\n";
             return s;
         }()},
        {"a file cut short", TextScene().substr(0, 200)},
        {"not an X file", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(dir.file("broken.x"), c.text);
        CXFileFrame root("root");
        EXPECT_EQ(root.LoadFromFile(nullptr, dir.file("broken.x").c_str()), E_FAIL);
        root.Destroy();
    }
    CXFileFrame root("root");
    EXPECT_EQ(root.LoadFromFile(nullptr, dir.file("missing.x").c_str()), E_FAIL);
    EXPECT_EQ(root.LoadFromResource(nullptr, "NoSuchResource", "XFILE"), E_FAIL);

    // A name longer than its field is cut within it.
    const std::string longName(700, 'n');
    CXFileFrame named(longName.c_str());
    EXPECT_EQ(std::string(named.m_name), longName.substr(0, 511));
    CFileMesh mesh(longName.c_str());
    EXPECT_EQ(std::string(mesh.Name()), longName.substr(0, 511));
}

TEST(XFileFrame, ResourceCompiledIntoTheProgram) {
    static const std::string scene = TextScene();
    AddXFileResource("Scene", "XFILE", scene.data(), scene.size());
    CXFileFrame root("root");
    ASSERT_EQ(root.LoadFromResource(nullptr, "scene", "xfile"), S_OK);
    EXPECT_NE(root.FindMesh("InnerQuad"), nullptr);
    root.Destroy();
}

class XFileFrameDraw : public testsupport::DeviceFixture {
protected:
    void Lit() {
        PlainScene();
        dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev_->SetRenderState(D3DRS_AMBIENT, 0);
    }
    // Screen pixel of a world point at z = 10 (90 degrees, 64 pixels).
    static int ScreenX(float x) { return static_cast<int>(32 + x / 10.0f * 32); }
    static int ScreenY(float y) { return static_cast<int>(32 - y / 10.0f * 32); }
    void Frame(const std::function<void()>& draw) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev_->BeginScene();
        draw();
        dev_->EndScene();
    }
};

TEST_F(XFileFrameDraw, MeshesLandWhereTheMatricesPutThemAndTheWorldIsRestored) {
    testsupport::TempDir dir;
    Write(dir.file("scene.x"), TextScene());
    CXFileFrame root("root");
    ASSERT_EQ(root.LoadFromFile(dev_, dir.file("scene.x").c_str()), S_OK);
    ASSERT_EQ(root.BuildDeviceMeshes(dev_), S_OK);
    Lit();
    D3DXMATRIX given;  // drawn with the whole tree lifted by 2, the root's own matrix moves it down 1
    plat::MatrixTranslation(&given, 0, 2, 0);
    Frame([&] { root.DrawAll(dev_, &given); });
    ExpectNear(Pixel(ScreenX(-5), ScreenY(1)), 0xFF0000, 8, "Left, turned and moved");
    ExpectNear(Pixel(ScreenX(-8), ScreenY(1)), 0x0000FF, 8, "Inner: its move, then its parent's");
    ExpectNear(Pixel(ScreenX(5), ScreenY(1)), 0x00FF00, 8, "Right");
    ExpectNear(Pixel(ScreenX(-5), ScreenY(4)), 0x000000, 8, "not where the other order would put Inner");
    ExpectNear(Pixel(ScreenX(5), ScreenY(0.3f)), 0x00FF00, 8, "Right's lower part, there only with the root's matrix");
    D3DXMATRIX after;
    dev_->GetTransform(D3DTS_WORLD, &after);
    EXPECT_EQ(after.m[3][1], 2.0f) << "the given world matrix is current again";

    // Device meshes go with a reset and come back.
    root.ReleaseDeviceMeshes();
    plat::PresentParameters pp = dev_->presentParameters();
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    ASSERT_EQ(root.BuildDeviceMeshes(dev_), S_OK);
    Lit();
    Frame([&] { root.DrawAll(dev_, &given); });
    ExpectNear(Pixel(ScreenX(5), ScreenY(1)), 0x00FF00, 8, "Right after the reset");
    root.Destroy();
}

TEST_F(XFileFrameDraw, EachPassDrawsTheSubsetsItsAlphaAsksFor) {
    // Three quads side by side in one mesh, of alpha 0.5 (alpha pass), 1.0 (opaque) and 1.5 (both).
    const std::string x = R"(xof 0303txt 0032
Mesh Three {
 12;
 -7;-1;10;, -7;1;10;, -5;1;10;, -5;-1;10;,
 -1;-1;10;, -1;1;10;, 1;1;10;, 1;-1;10;,
 5;-1;10;, 5;1;10;, 7;1;10;, 7;-1;10;;
 3;
 4;0,1,2,3;, 4;4,5,6,7;, 4;8,9,10,11;;
 MeshMaterialList { 3; 3; 0, 1, 2;;
  Material { 1;1;1;0.5;; 0; 0;0;0;; 1;0;0;; }
  Material { 1;1;1;1.0;; 0; 0;0;0;; 0;1;0;; }
  Material { 1;1;1;1.5;; 0; 0;0;0;; 0;0;1;; }
 }
}
)";
    testsupport::TempDir dir;
    Write(dir.file("three.x"), x);
    CFileMesh mesh("three");
    EXPECT_EQ(mesh.Draw(dev_), E_FAIL) << "no device mesh yet";
    ASSERT_EQ(mesh.LoadFromFile(dev_, dir.file("three.x").c_str()), S_OK);
    ASSERT_EQ(mesh.BuildDeviceMesh(dev_), S_OK);
    const struct {
        BOOL opaque, alpha;
        bool half, one, more;
    } passes[] = {{TRUE, FALSE, false, true, true}, {FALSE, TRUE, true, false, true}, {TRUE, TRUE, true, true, true}};
    for (const auto& p : passes) {
        SCOPED_TRACE(std::to_string(p.opaque) + " " + std::to_string(p.alpha));
        Lit();
        Frame([&] { EXPECT_EQ(mesh.Draw(dev_, p.opaque, p.alpha), S_OK); });
        EXPECT_EQ(Pixel(ScreenX(-6), 32) != 0xFF000000u, p.half);
        EXPECT_EQ(Pixel(ScreenX(0), 32) != 0xFF000000u, p.one);
        EXPECT_EQ(Pixel(ScreenX(6), 32) != 0xFF000000u, p.more);
    }

    // The vertex format can change; the converted mesh still draws.
    ASSERT_EQ(mesh.SetVertexFormat(dev_, D3DFVF_XYZ | D3DFVF_NORMAL), S_OK);
    EXPECT_EQ(mesh.VertexFormat(), D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_NE(mesh.DeviceMesh(), nullptr);
    EXPECT_EQ(mesh.DeviceMesh()->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL);
    Lit();
    Frame([&] { mesh.Draw(dev_, TRUE, FALSE); });
    EXPECT_NE(Pixel(ScreenX(0), 32), 0xFF000000u);
    mesh.Destroy();
    mesh.Destroy();  // again: nothing left to free
}

TEST_F(XFileFrameDraw, MeshesWithoutMaterialsOrTrianglesDrawNothing) {
    testsupport::TempDir dir;
    // No material list: nothing to draw. Only degenerate triangles: the load fails, and the mesh
    // that stays has no materials to walk.
    Write(dir.file("plain.x"), "xof 0303txt 0032\nMesh Plain { 3; 0;0;10;, 1;0;10;, 0;1;10;; 1; 3;0,1,2;; }\n");
    Write(dir.file("flat.x"), "xof 0303txt 0032\nMesh Flat { 3; 0;0;10;, 1;0;10;, 0;1;10;; 1; 3;0,0,1;;\n"
                              " MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 1;1;1;; } } }\n");
    CFileMesh plain("plain"), flat("flat");
    ASSERT_EQ(plain.LoadFromFile(dev_, dir.file("plain.x").c_str()), S_OK);
    EXPECT_EQ(plain.MaterialCount(), 0u);
    ASSERT_EQ(plain.BuildDeviceMesh(dev_), S_OK);
    EXPECT_EQ(flat.LoadFromFile(dev_, dir.file("flat.x").c_str()), E_FAIL);
    EXPECT_EQ(flat.MaterialCount(), 0u);
    flat.BuildDeviceMesh(dev_);
    const uint64_t before = dev_->stats().draws;
    Frame([&] {
        plain.Draw(dev_);
        flat.Draw(dev_);
    });
    EXPECT_EQ(dev_->stats().draws, before);

    // Before any load only an existing device mesh would be converted: nothing here, and that is fine.
    CFileMesh empty("empty");
    EXPECT_EQ(empty.SetVertexFormat(dev_, D3DFVF_XYZ), S_OK);
    EXPECT_EQ(empty.BuildDeviceMesh(dev_), E_FAIL);
}
