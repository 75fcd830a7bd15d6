/*
 * Checks how .x files, text and binary, turn from bytes into one flat triangle mesh. ParseMemory
 * builds a Document of templates and data objects, ReadScene turns that into a tree of frames and
 * meshes, and BuildTriangleMesh flattens the tree; Load runs the three in this order. One scene
 * exists both as text and as a binary token stream, and both must pass ExpectSceneMesh, so a
 * change to the scene has to be made in all three places. The other tests use small files written
 * inline for transforms, split vertices, nesting and errors, and for errors they also check which
 * stage refuses the file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xfile/XFile.h"
#include "platform/xfile/XMesh.h"
#include "support/TempDir.h"
#include "support/XBinaryWriter.h"

namespace {

using namespace plat::xfile;

// A quad with per-vertex normals and texture coordinates, a triangle on a second material found by
// reference, and a template declaration.
const char* kScene = R"(xof 0303txt 0032
// comment
template Coords2d {
 <F6F23F44-7686-11cf-8F52-0040333594A3>
 FLOAT u;
 FLOAT v;
}
template MeshFace {
 <3D82AB5F-62DA-11cf-AB39-0020AF71E433>
 DWORD nFaceVertexIndices;
 array DWORD faceVertexIndices[nFaceVertexIndices];
}
template Mesh {
 <3D82AB44-62DA-11cf-AB39-0020AF71E433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 [...]
}
Material Red {
 1.0;0.0;0.0;1.0;;
 5.0;
 0.1;0.2;0.3;;
 0.0;0.0;0.0;;
}
Mesh Quad {
 5;
 0.0;0.0;0.0;,
 1.0;0.0;0.0;,
 1.0;1.0;0.0;,
 0.0;1.0;0.0;,
 -1e1;2.5;+3;;
 2;
 4;0,1,2,3;,
 3;0,3,4;;
 MeshNormals {
  1;
  0.0;0.0;-1.0;;
  2;
  4;0,0,0,0;,
  3;0,0,0;;
 }
 MeshTextureCoords {
  5;
  0.0;1.0;,
  1.0;1.0;,
  1.0;0.0;,
  0.0;0.0;,
  0.5;0.5;;
 }
 MeshMaterialList {
  2;
  2;
  0,
  1;;
  Material {
   0.5;0.5;0.5;1.0;;
   0.0;
   0.0;0.0;0.0;;
   0.2;0.2;0.2;;
   TextureFilename { "tex\hull.bmp"; }
  }
  { Red }
 }
}
)";

// The same scene as kScene, in binary.
std::vector<uint8_t> BinaryScene(int bits) {
    // bits is the float width given in the header, 32 or 64; the mesh must come out the same for
    // both.
    testsupport::XBinaryWriter w(bits);
    // Spells out the Coords2d template token by token. The other two templates of kScene are left
    // out, as the mesh does not depend on them.
    w.Tok(31), w.Name("Coords2d"), w.Tok(10), w.Tok(5);
    // Any 16 bytes do as the template's GUID, since nothing in the binary test looks it up.
    for (int i = 0; i < 16; ++i) w.b.push_back(uint8_t(i));
    // The type of u is written as the name FLOAT and that of v as a token, so the parser meets
    // both forms.
    w.Name("FLOAT"), w.Name("u"), w.Tok(20), w.Tok(42), w.Name("v"), w.Tok(20), w.Tok(11);
    // Numbers follow each other without the text form's separators: four for diffuse, one for
    // power, three for specular, three for emissive.
    w.Open("Material", "Red"), w.Floats({1, 0, 0, 1, 5, 0.1, 0.2, 0.3, 0, 0, 0}), w.Close();
    w.Open("Mesh", "Quad");
    // Counts and indices go in integer runs and coordinates in float runs, so a new run starts
    // wherever the kind changes. The text's -1e1 and +3 are -10 and 3 here.
    w.Ints({5}), w.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -10, 2.5, 3});
    // Two faces in one run: 4 corners 0,1,2,3, then 3 corners 0,3,4.
    w.Ints({2, 4, 0, 1, 2, 3, 3, 0, 3, 4});
    w.Open("MeshNormals"), w.Ints({1}), w.Floats({0, 0, -1}), w.Ints({2, 4, 0, 0, 0, 0, 3, 0, 0, 0}), w.Close();
    w.Open("MeshTextureCoords"), w.Ints({5}), w.Floats({0, 1, 1, 1, 1, 0, 0, 0, 0.5, 0.5}), w.Close();
    w.Open("MeshMaterialList"), w.Ints({2, 2, 0, 1});
    w.Open("Material"), w.Floats({0.5, 0.5, 0.5, 1, 0, 0, 0, 0, 0.2, 0.2, 0.2});
    w.Open("TextureFilename"), w.Str("tex\\hull.bmp"), w.Close();
    w.Close();
    // The binary form of { Red }: a bare name between braces refers to the material defined before
    // the mesh.
    w.Tok(10), w.Name("Red"), w.Tok(11);
    w.Close();
    w.Close();
    return w.b;
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. After a failure
// the later stages still run, and each reports its own error text.
TriangleMesh Load(const void* data, size_t size) {
    Document doc;
    std::string error;
    EXPECT_TRUE(ParseMemory(data, size, &doc, &error)) << error;
    Frame root;
    EXPECT_TRUE(ReadScene(doc, &root, &error)) << error;
    TriangleMesh mesh;
    EXPECT_TRUE(BuildTriangleMesh(root, &mesh, &error)) << error;
    return mesh;
}

void ExpectSceneMesh(const TriangleMesh& m) {
    ASSERT_EQ(m.positions.size(), 5u);  // no split: one normal for all corners
    // Vertex 4 is written as -1e1;2.5;+3 in the text, so these lines also check exponents and a
    // leading plus sign.
    EXPECT_EQ(m.positions[4].x, -10.f);
    EXPECT_EQ(m.positions[4].y, 2.5f);
    EXPECT_EQ(m.positions[4].z, 3.f);
    EXPECT_EQ(m.positions[2].x, 1.f);
    EXPECT_TRUE(m.hasNormals && m.hasTexcoords);
    EXPECT_FALSE(m.hasColors);
    EXPECT_EQ(m.normals[3].z, -1.f);
    EXPECT_EQ(m.texcoords[0].v, 1.f);
    EXPECT_EQ(m.texcoords[4].u, 0.5f);
    // The quad becomes the fan (0,1,2),(0,2,3); the triangle keeps its corners.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    // One entry per triangle, not per face: the quad's material 0 appears twice, then material 1
    // for the single triangle.
    EXPECT_EQ(m.attributes, (std::vector<uint32_t>{0, 0, 1}));
    ASSERT_EQ(m.materials.size(), 2u);
    // One backslash, as in the file: the parser must not take \h for an escape.
    EXPECT_EQ(m.materials[0].textureFile, "tex\\hull.bmp");
    EXPECT_FLOAT_EQ(m.materials[0].diffuse[0], 0.5f);
    EXPECT_FLOAT_EQ(m.materials[0].emissive[2], 0.2f);
    // Materials are numbered by their place in the mesh's list. Red comes first in the file but
    // second in the list, so it is material 1.
    EXPECT_EQ(m.materials[1].name, "Red");
    EXPECT_EQ(m.materials[1].textureFile, "");
    EXPECT_FLOAT_EQ(m.materials[1].power, 5.f);
    EXPECT_FLOAT_EQ(m.materials[1].specular[2], 0.3f);
}

TEST(XFile, TextSceneKeepsVertexOrderAndMaterials) {
    const TriangleMesh m = Load(kScene, std::strlen(kScene));
    ExpectSceneMesh(m);
}

TEST(XFile, BinarySceneGivesTheSameMesh) {
    for (int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        const auto bytes = BinaryScene(bits);
        ExpectSceneMesh(Load(bytes.data(), bytes.size()));
    }
}

TEST(XFile, DataObjectsTemplatesAndReferences) {
    Document doc;
    std::string error;
    ASSERT_TRUE(ParseMemory(kScene, std::strlen(kScene), &doc, &error)) << error;
    EXPECT_FALSE(doc.binary);
    // Templates are kept apart from data, so objects holds just Red at 0 and Quad at 1.
    ASSERT_EQ(doc.templates.size(), 3u);
    const Template* face = doc.FindTemplate("MeshFace");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->guid.Data1, 0x3D82AB5Fu);
    // Data4 takes the last 16 hex digits in reading order, so its final byte is the 33 that ends
    // the GUID.
    EXPECT_EQ(face->guid.Data4[7], 0x33);
    ASSERT_EQ(face->members.size(), 2u);
    EXPECT_EQ(face->members[1].type, "DWORD");
    EXPECT_EQ(face->members[1].dims, std::vector<std::string>{"nFaceVertexIndices"});
    // MeshFace has no bracketed part and is closed to other children; the [...] in Mesh makes it
    // open.
    EXPECT_EQ(face->openness, Template::Openness::Closed);
    EXPECT_EQ(doc.FindTemplate("Mesh")->openness, Template::Openness::Open);
    ASSERT_EQ(doc.objects.size(), 2u);
    const DataObject& mesh = *doc.objects[1];
    EXPECT_EQ(mesh.type, "Mesh");
    EXPECT_EQ(mesh.name, "Quad");
    // A vertex count, 5 x 3 coordinates, a face count, then each face's size with its indices (1 +
    // 4 and 1 + 3): 26 in all. Numbers inside child objects belong to the children.
    EXPECT_EQ(mesh.values.size(), 1u + 15 + 1 + 5 + 4);
    // The spelling decides the kind: 5 is an integer, 0.0 a float.
    EXPECT_EQ(mesh.values[0].kind, Value::Kind::Integer);
    EXPECT_EQ(mesh.values[1].kind, Value::Kind::Float);
    // Children keep file order: normals, texture coordinates, then the material list, whose own
    // children are the inline material and the reference.
    const DataObject* list = mesh.children[2].object.get();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, "MeshMaterialList");
    ASSERT_TRUE(list->children[1].IsReference());
    // Resolving gives the very object held by the document, not a copy, hence the comparison of
    // pointers.
    EXPECT_EQ(doc.Resolve(list->children[1]), doc.objects[0].get());
    EXPECT_EQ(doc.FindObject("Red"), doc.objects[0].get());
    // One mesh object on its own gives the same mesh as the whole file.
    Mesh one;
    // The document is still needed for a single mesh, because its material list refers to Red
    // outside it.
    ASSERT_TRUE(ReadMesh(doc, mesh, &one, &error)) << error;
    EXPECT_EQ(one.name, "Quad");
    ASSERT_EQ(one.faces.size(), 2u);
    // Mesh keeps the polygons as written; BuildTriangleMesh is what cuts the quad into triangles.
    EXPECT_EQ(one.faces[0].size(), 4u);
    TriangleMesh tm;
    ASSERT_TRUE(BuildTriangleMesh(one, &tm, &error)) << error;
    ExpectSceneMesh(tm);
}

TEST(XFile, FramesNestAndTransformTheirMeshes) {
    const char* text = R"(xof 0303txt 0032
Frame Outer {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }
  Frame Inner {
    FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,5,0,1;; }
    Mesh { 3; 1;0;0;, 0;1;0;, 0;0;1;; 1; 3;0,1,2;; }
  }
  Frame Second { }
}
Mesh Top { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)";
    Document doc;
    std::string error;
    ASSERT_TRUE(ParseMemory(text, std::strlen(text), &doc, &error)) << error;
    Frame root;
    ASSERT_TRUE(ReadScene(doc, &root, &error)) << error;
    ASSERT_EQ(root.meshes.size(), 1u);
    ASSERT_EQ(root.children.size(), 1u);
    const Frame& outer = root.children[0];
    EXPECT_EQ(outer.name, "Outer");
    // The translation sits in the last row of the matrix, so elements 12 to 14 are x, y and z.
    EXPECT_EQ(outer.matrix[12], 10.f);
    ASSERT_EQ(outer.children.size(), 2u);
    EXPECT_EQ(outer.children[0].name, "Inner");
    EXPECT_EQ(outer.children[1].name, "Second");
    TriangleMesh m;
    ASSERT_TRUE(BuildTriangleMesh(root, &m, &error)) << error;
    ASSERT_EQ(m.positions.size(), 6u);
    // The root's own mesh first, then the frames' meshes: inner scale 2 and +5 y, then outer +10 x.
    EXPECT_EQ(m.positions[1].x, 1.f);
    // Vertex (1,0,0) becomes (2,0,0) by the inner scale, (2,5,0) by the inner shift and (12,5,0)
    // by the outer one. With the outer matrix applied first, x would be 22.
    EXPECT_EQ(m.positions[3].x, 12.f);
    EXPECT_EQ(m.positions[3].y, 5.f);
    EXPECT_EQ(m.positions[4].y, 7.f);
    EXPECT_EQ(m.positions[5].z, 2.f);
    // The second mesh's own indices 0,1,2 are moved up by the three vertices already there.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(m.materials.empty());
    EXPECT_FALSE(m.hasNormals);
}

TEST(XFile, CornersWithOtherNormalsGetCopiesAfterTheVertices) {
    // Two triangles share the edge 1-2 but not its normals.
    const char* text = R"(xof 0303txt 0032
Mesh {
 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;1;;
 2; 3;0,1,2;, 3;1,3,2;;
 MeshNormals { 2; 0;0;1;, 0;1;0;; 2; 3;0,0,0;, 3;1,1,1;; }
 MeshVertexColors { 1; 3;1.0;0.0;0.0;1.0;;; }
}
)";
    const TriangleMesh m = Load(text, std::strlen(text));
    ASSERT_EQ(m.positions.size(), 6u);
    // The first triangle claims vertices 0, 1 and 2 with normal 0. In the second, corner 1 needs
    // normal 1 and gets copy 4, corner 3 is not yet taken and keeps its number, and corner 2 gets
    // copy 5.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 4, 3, 5}));
    EXPECT_EQ(m.positions[4].x, 1.f);  // copy of vertex 1
    EXPECT_EQ(m.positions[5].y, 1.f);  // copy of vertex 2
    EXPECT_EQ(m.normals[1].z, 1.f);
    EXPECT_EQ(m.normals[4].y, 1.f);
    EXPECT_EQ(m.normals[3].y, 1.f);
    ASSERT_TRUE(m.hasColors);
    // The file gives red, green, blue, alpha as 1,0,0,1, stored as 0xAARRGGBB. Vertices the list
    // does not name become opaque white.
    EXPECT_EQ(m.colors[3], 0xFFFF0000u);
    EXPECT_EQ(m.colors[0], 0xFFFFFFFFu);
}

std::string Nested(int depth) {
    std::string s = "xof 0303txt 0032\n";
    for (int i = 0; i < depth; ++i) s += "Frame {\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s;
}

TEST(XFile, BrokenFilesGiveAClearError) {
    const std::string h = "xof 0303txt 0032\n";
    // The leading " 3;" is three characters long, so tri.substr(3) leaves the bare vertices and a
    // case can put its own count in front.
    const std::string tri = " 3; 0;0;0;, 1;0;0;, 0;1;0;;";
    std::vector<uint8_t> binHuge = testsupport::XBinaryWriter(32).b;
    {
        testsupport::XBinaryWriter w(32);
        // 0x40000000 entries of four bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. The
        // length has to be checked without that wrap, and before memory is set aside.
        w.Open("Mesh"), w.Tok(6), w.U32(0x40000000), w.U32(1);  // list longer than the file
        binHuge = w.b;
    }
    std::vector<uint8_t> binName;
    {
        testsupport::XBinaryWriter w(32);
        // A name length this close to 2^32 would wrap if added to a 32-bit position, and so seem
        // to fit.
        w.Tok(1), w.U32(0xFFFFFFF0u), w.b.push_back('M');
        binName = w.b;
    }
    std::vector<uint8_t> binCut = BinaryScene(32);
    // Cuts into the end of the nested objects, so their closing tokens are missing.
    binCut.resize(binCut.size() - 7);
    std::vector<uint8_t> binToken = testsupport::XBinaryWriter(32).b;
    binToken.push_back(99), binToken.push_back(0);
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;  // the syntax is fine, the content is wrong
    };
    const std::string scene = kScene;
    const Case cases[] = {
        {"empty", "", false},
        {"no signature", "xyz 0303txt 0032 Mesh {}", false},
        {"compressed", "xof 0303tzip0032", false},
        {"unknown float size", "xof 0303txt 0016", false},
        {"truncated text", scene.substr(0, scene.size() / 2), false},
        {"unclosed object", h + "Mesh {" + tri, false},
        {"unterminated string", h + "TextureFilename { \"abc }", false},
        {"bad character", h + "Mesh { 3; @ }", false},
        {"deep nesting", Nested(kMaxDepth + 5), false},
        {"vertex count too high", h + "Mesh { 1000;" + tri.substr(3) + " 1; 3;0,1,2;; }", true},
        {"huge vertex count", h + "Mesh { 4294967295; 0;0;0;; 0;; }", true},
        {"huge face size", h + "Mesh {" + tri + " 1; 4294967295;0,1,2;; }", true},
        {"index out of range", h + "Mesh {" + tri + " 1; 3;0,1,3;; }", true},
        {"two-corner face", h + "Mesh {" + tri + " 1; 2;0,1;; }", true},
        {"negative count", h + "Mesh { -3;" + tri.substr(3) + " 1; 3;0,1,2;; }", true},
        {"fractional index", h + "Mesh {" + tri + " 1; 3;0,1.5,2;; }", true},
        {"normal faces mismatch", h + "Mesh {" + tri + " 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }",
         true},
        {"normal index out of range", h + "Mesh {" + tri + " 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }",
         true},
        {"texcoords short", h + "Mesh {" + tri + " 1; 3;0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }", true},
        {"material index out of range",
         h + "Mesh {" + tri +
             " 1; 3;0,1,2;; MeshMaterialList { 1; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
         true},
        {"material count mismatch", h + "Mesh {" + tri + " 1; 3;0,1,2;; MeshMaterialList { 2; 1; 0;; } }", true},
        {"unknown material reference", h + "Mesh {" + tri + " 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; { Nope } } }",
         true},
        {"short matrix", h + "Frame { FrameTransformMatrix { 1,0,0,0;; } }", true},
        {"binary list past the end", std::string(binHuge.begin(), binHuge.end()), false},
        {"binary name past the end", std::string(binName.begin(), binName.end()), false},
        {"binary truncated", std::string(binCut.begin(), binCut.end()), false},
        {"binary unknown token", std::string(binToken.begin(), binToken.end()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        std::string error;
        // The size is passed explicitly because the binary cases contain zero bytes.
        const bool parsed = ParseMemory(c.bytes.data(), c.bytes.size(), &doc, &error);
        EXPECT_EQ(parsed, c.parses) << error;
        if (!parsed) {
            // A failed parse must give a reason and leave no half-built objects behind.
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(doc.objects.empty());
            continue;
        }
        Frame root;
        EXPECT_FALSE(ReadScene(doc, &root, &error));
        EXPECT_FALSE(error.empty());
    }
    testsupport::TempDir dir;
    TriangleMesh m;
    std::string error;
    EXPECT_FALSE(LoadTriangleMesh(dir.file("missing.x"), &m, &error));
    EXPECT_NE(error.find("missing.x"), std::string::npos);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded. It parses well but holds no mesh, which is an error only for LoadTriangleMesh.
    std::ofstream(dir.file("empty.x")) << "xof 0303txt 0032\n";
    EXPECT_FALSE(LoadTriangleMesh(dir.file("empty.x"), &m, &error));
    EXPECT_NE(error.find("no mesh"), std::string::npos);
}

// The counterpart of the "deep nesting" case: exactly kMaxDepth frames must pass both the parser
// and ReadScene, and a scene without meshes is no error at this stage.
TEST(XFile, NestingUpToTheLimitIsFine) {
    const std::string s = Nested(kMaxDepth);
    Document doc;
    std::string error;
    ASSERT_TRUE(ParseMemory(s.data(), s.size(), &doc, &error)) << error;
    Frame root;
    EXPECT_TRUE(ReadScene(doc, &root, &error)) << error;
}

}  // namespace
