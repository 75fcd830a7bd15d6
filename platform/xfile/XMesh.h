// Frames, meshes and materials read from the data objects of an X file, and one merged triangle mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xfile/XFile.h"

namespace plat::xfile {

struct Vec2 {
    float u = 0, v = 0;
};
struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Material {
    std::string name;
    float diffuse[4] = {1, 1, 1, 1};  // the file's faceColor, r g b a
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string textureFile;  // as written in the file ('\' not converted); empty when none
};

// One Mesh object as the file holds it: polygons of any size, normals with their own index lists.
struct Mesh {
    std::string name;
    std::vector<Vec3> positions;
    std::vector<std::vector<uint32_t>> faces;        // indices into positions
    std::vector<Vec3> normals;                       // empty without MeshNormals
    std::vector<std::vector<uint32_t>> normalFaces;  // one per face, same corner count, indices into normals
    std::vector<Vec2> texcoords;                     // one per position, empty without MeshTextureCoords
    std::vector<uint32_t> colors;                    // ARGB, one per position, empty without MeshVertexColors
    std::vector<uint32_t> faceMaterials;             // one per face, empty without MeshMaterialList
    std::vector<Material> materials;
};

struct Frame {
    std::string name;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major, row 3 the translation
    std::vector<Mesh> meshes;
    std::vector<Frame> children;  // in file order
};

bool ReadMaterial(const Document& doc, const DataObject& obj, Material* out, std::string* error);
bool ReadMesh(const Document& doc, const DataObject& obj, Mesh* out, std::string* error);
// The 16 floats of a FrameTransformMatrix object.
bool ReadMatrix(const DataObject& obj, float out[16], std::string* error);
// The whole file as a frame tree: top-level meshes, frames and transform matrix go to the root.
bool ReadScene(const Document& doc, Frame* root, std::string* error);

// Every mesh of a scene, transformed by its frames and merged, cut into triangles.
// The vertices keep the file's order (mesh by mesh); a vertex is duplicated only where its corners use different
// normals, and the copies follow that mesh's own vertices.
struct TriangleMesh {
    bool hasNormals = false, hasTexcoords = false, hasColors = false;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;         // when hasNormals
    std::vector<Vec2> texcoords;       // when hasTexcoords (zero for meshes without them)
    std::vector<uint32_t> colors;      // when hasColors (opaque white for meshes without them)
    std::vector<uint32_t> indices;     // three per triangle
    std::vector<uint32_t> attributes;  // material index per triangle
    std::vector<Material> materials;   // empty when the file has no material list
    size_t TriangleCount() const { return indices.size() / 3; }
};

bool BuildTriangleMesh(const Frame& root, TriangleMesh* out, std::string* error);
// The same for one mesh on its own (a Mesh data object read with ReadMesh), untransformed.
bool BuildTriangleMesh(const Mesh& mesh, TriangleMesh* out, std::string* error);
// ParseFile + ReadScene + BuildTriangleMesh; a file without any mesh is an error.
bool LoadTriangleMesh(const std::string& path, TriangleMesh* out, std::string* error);

}  // namespace plat::xfile
