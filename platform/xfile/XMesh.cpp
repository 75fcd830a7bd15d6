/*
 * Turns parsed X data objects into a tree of frames and meshes, then flattens that tree into a
 * single triangle list. ReadScene walks the top-level objects, ReadFrame recurses through nested
 * frames, and ReadMesh fills a mesh from its own values and child lists, pulling numbers through a
 * bounds-checked Cursor. Builder then multiplies the matrices down the tree and appends the meshes
 * to shared output arrays. Reading validates indices and list sizes, and Builder indexes with them
 * unchecked, so meshes have to be consistent before they reach it. Failures return false and, when
 * the caller gave a string, leave a message in it.
 */
#include "platform/xfile/XMesh.h"

#include <cmath>
#include <unordered_map>

namespace plat::xfile {
namespace {

// Returns false so that a caller can report and leave in one statement; a null error just drops
// the message.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Reads an object's values in order, checking each against what remains.
class Cursor {
public:
    // Keeps a reference, so the object must outlive the cursor.
    Cursor(const DataObject& o) : o_(o) {}
    size_t Left() const { return o_.values.size() - i_; }
    // Fails without advancing when the values run out or the next one is no whole number in 32-bit
    // range.
    bool UInt(uint32_t* out) {
        if (i_ >= o_.values.size()) return false;
        const Value& v = o_.values[i_];
        // The kind may be Float as long as the value is whole: 3.0 reads as 3, while 3.5, -1 and
        // 4294967296 are refused. NaN passes both range tests but never equals its floor, so it is
        // refused too and the cast below stays in range.
        if (v.kind == Value::Kind::String || v.number < 0 || v.number > 4294967295.0 ||
            v.number != std::floor(v.number))
            return false;
        *out = uint32_t(v.number);
        ++i_;
        return true;
    }
    // Accepts integers as well as floats, since a file may write 1 for 1.0; strings, infinities
    // and NaN are refused.
    bool Float(float* out) {
        if (i_ >= o_.values.size()) return false;
        const Value& v = o_.values[i_];
        if (v.kind == Value::Kind::String || !std::isfinite(v.number)) return false;
        *out = float(v.number);
        ++i_;
        return true;
    }
    // Stops at the first bad value; the ones before it are already stored and consumed, so a false
    // result leaves out partly written.
    bool Floats(float* out, int n) {
        for (int k = 0; k < n; ++k) {
            if (!Float(out + k)) return false;
        }
        return true;
    }
    bool String(std::string* out) {
        if (i_ >= o_.values.size() || o_.values[i_].kind != Value::Kind::String) return false;
        *out = o_.String(o_.values[i_++]);
        return true;
    }
    // A count whose items take at least perItem values each must fit in what is left.
    bool Count(uint32_t* out, size_t perItem) { return UInt(out) && uint64_t(*out) * perItem <= Left(); }

private:
    const DataObject& o_;
    // Moves only after a check against the size, so it never passes the end and Left cannot wrap
    // around.
    size_t i_ = 0;
};

// Names the object for messages, for example Mesh 'Body', or just Mesh when it has no name.
std::string Label(const DataObject& o) {
    return o.name.empty() ? o.type : o.type + " '" + o.name + "'";
}

// Reads a face count, then for each face a corner count and that many indices, each below
// indexLimit. Serves both vertex faces and normal faces; the limit is the size of whichever array
// the indices point into.
bool ReadFaces(Cursor& c, std::vector<std::vector<uint32_t>>* faces, uint32_t indexLimit, const DataObject& o,
               std::string* error) {
    uint32_t nFaces = 0;
    // A face takes at least one value, its corner count, so the resize below cannot exceed the
    // values that are left.
    if (!c.Count(&nFaces, 1)) return Fail(error, Label(o) + ": bad face count");
    faces->resize(nFaces);
    for (uint32_t f = 0; f < nFaces; ++f) {
        uint32_t n = 0;
        if (!c.Count(&n, 1)) return Fail(error, Label(o) + ": bad corner count of face " + std::to_string(f));
        // Three corners is the least that the fan in Builder::Add can turn into a triangle.
        if (n < 3) return Fail(error, Label(o) + ": face " + std::to_string(f) + " has fewer than 3 corners");
        auto& face = (*faces)[f];
        face.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            if (!c.UInt(&face[k])) return Fail(error, Label(o) + ": bad index in face " + std::to_string(f));
            if (face[k] >= indexLimit)
                return Fail(error, Label(o) + ": index " + std::to_string(face[k]) + " out of range in face " +
                                       std::to_string(f));
        }
    }
    return true;
}

bool ReadVectors(Cursor& c, std::vector<Vec3>* out, const DataObject& o, const char* what, std::string* error) {
    uint32_t n = 0;
    // With 7 values of which the first is the count, 6 remain: a count of 2 needs 6 and passes, a
    // count of 3 needs 9 and fails before anything is allocated.
    if (!c.Count(&n, 3)) return Fail(error, Label(o) + ": bad " + what + " count");
    out->resize(n);
    for (auto& v : *out) {
        if (!c.Float(&v.x) || !c.Float(&v.y) || !c.Float(&v.z)) return Fail(error, Label(o) + ": bad " + what);
    }
    return true;
}

uint32_t ToArgb(const float rgba[4]) {
    auto ch = [](float f) { return uint32_t(std::lround(std::fmin(std::fmax(f, 0.f), 1.f) * 255.f)); };
    return ch(rgba[3]) << 24 | ch(rgba[0]) << 16 | ch(rgba[1]) << 8 | ch(rgba[2]);
}

// Needs the mesh's faces already read, because the per-face list is sized by them. On success
// every face has an index that is valid in the mesh's materials.
bool ReadMaterialList(const Document& doc, const DataObject& o, Mesh* m, std::string* error) {
    Cursor c(o);
    uint32_t nMaterials = 0, nIndexes = 0;
    // Only UInt here: nothing is allocated from this number, and it is compared with the materials
    // actually found further down.
    if (!c.UInt(&nMaterials)) return Fail(error, Label(o) + ": bad material count");
    if (!c.Count(&nIndexes, 1)) return Fail(error, Label(o) + ": bad face index count");
    if (nIndexes > m->faces.size()) return Fail(error, Label(o) + ": more material indices than faces");
    m->faceMaterials.resize(m->faces.size());
    for (uint32_t i = 0; i < nIndexes; ++i) {
        if (!c.UInt(&m->faceMaterials[i])) return Fail(error, Label(o) + ": bad material index");
        if (m->faceMaterials[i] >= nMaterials) return Fail(error, Label(o) + ": material index out of range");
    }
    // A short list repeats its last index for the remaining faces.
    const uint32_t fill = nIndexes > 0 ? m->faceMaterials[nIndexes - 1] : 0;
    for (size_t i = nIndexes; i < m->faceMaterials.size(); ++i) m->faceMaterials[i] = fill;
    for (const auto& ch : o.children) {
        const DataObject* mat = doc.Resolve(ch);
        if (!mat) return Fail(error, Label(o) + ": reference to unknown material '" + ch.referenceName + "'");
        if (mat->type != "Material") continue;
        Material out;
        if (!ReadMaterial(doc, *mat, &out, error)) return false;
        m->materials.push_back(std::move(out));
    }
    // The indices were checked against the declared count, so this equality is what makes them
    // valid for the vector itself.
    if (m->materials.size() != nMaterials)
        return Fail(error, Label(o) + ": says " + std::to_string(nMaterials) + " materials but has " +
                               std::to_string(m->materials.size()));
    // With no indices listed, the fill above gave the faces index 0, which would point at nothing
    // here.
    if (nMaterials == 0 && !m->faces.empty()) return Fail(error, Label(o) + ": faces without any material");
    return true;
}

// Multiplies a row vector by a row-major matrix, with the translation in m[12] to m[14]. A w of 1
// moves a point; a w of 0 leaves translation out, as a direction needs. out must not be p, since x
// is overwritten while p.x is still needed.
void Transform(const float m[16], const Vec3& p, float w, Vec3* out) {
    out->x = p.x * m[0] + p.y * m[4] + p.z * m[8] + w * m[12];
    out->y = p.x * m[1] + p.y * m[5] + p.z * m[9] + w * m[13];
    out->z = p.x * m[2] + p.y * m[6] + p.z * m[10] + w * m[14];
}

// Computes a times b, which for row vectors applies a first and then b. The result is gathered in
// r so that out may be the same array as a or b.
void Multiply(const float a[16], const float b[16], float out[16]) {
    float r[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[i * 4 + j] =
                a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
        }
    }
    for (int i = 0; i < 16; ++i) out[i] = r[i];
}

// Fills f from the children of o; the caller sets the name. Child types other than the three
// handled here are passed over, and if several matrices occur the last one stays. The matrix is
// only stored, so it may come before or after the meshes it applies to.
bool ReadFrame(const Document& doc, const DataObject& o, Frame* f, int depth, std::string* error) {
    if (depth > kMaxDepth) return Fail(error, "frames nested too deeply");
    for (const auto& ch : o.children) {
        const DataObject* c = ch.object.get();
        // Meshes and matrices may be given by reference; a referenced mesh is read again and
        // stored as a separate copy in each frame that uses it.
        if (!c) {
            c = doc.Resolve(ch);
            if (!c) return Fail(error, Label(o) + ": reference to unknown object '" + ch.referenceName + "'");
            if (c->type == "Frame") continue;  // a frame instance by reference would allow cycles
        }
        if (c->type == "Mesh") {
            Mesh m;
            if (!ReadMesh(doc, *c, &m, error)) return false;
            f->meshes.push_back(std::move(m));
        } else if (c->type == "FrameTransformMatrix") {
            if (!ReadMatrix(*c, f->matrix, error)) return false;
        } else if (c->type == "Frame") {
            Frame sub;
            sub.name = c->name;
            if (!ReadFrame(doc, *c, &sub, depth + 1, error)) return false;
            f->children.push_back(std::move(sub));
        }
    }
    return true;
}

struct Builder {
    TriangleMesh* out;
    std::string* error;

    // Appends one mesh, with its vertices brought into root space by world. Faces go first,
    // because they decide which vertices need copies; the vertex arrays are sized and filled
    // afterwards. Until then the indices pushed here may point past the end of positions.
    bool Add(const Mesh& m, const float world[16]) {
        const size_t base = out->positions.size();
        const bool normals = !m.normals.empty();
        // Taken before this mesh's materials are appended: with 2 already in the output, the
        // mesh's material 1 becomes attribute 3.
        const uint32_t matBase = uint32_t(out->materials.size());
        // Vertex i of the mesh is output vertex base + i; a corner whose normal differs gets a copy.
        const size_t nv = m.positions.size();
        std::vector<int64_t> normalOf(nv, -1);  // the normal index that vertex i carries
        std::unordered_map<uint64_t, uint32_t> copies;
        std::vector<uint32_t> extraSource;  // source position of each copy
        std::vector<uint32_t> extraNormal;
        std::vector<uint32_t> corner;
        for (size_t f = 0; f < m.faces.size(); ++f) {
            const auto& face = m.faces[f];
            corner.resize(face.size());
            for (size_t k = 0; k < face.size(); ++k) {
                uint32_t v = face[k];
                uint32_t outIndex = uint32_t(base + v);
                if (normals) {
                    const uint32_t ni = m.normalFaces[f][k];
                    // The first corner to use a vertex gives it its normal; later corners with an
                    // equal normal share it, others are sent to a copy.
                    if (normalOf[v] < 0) {
                        normalOf[v] = ni;
                    } else if (uint32_t(normalOf[v]) != ni && !SameNormal(m, uint32_t(normalOf[v]), ni)) {
                        // Vertex in the high half, normal index in the low half: vertex 2 with
                        // normal 5 gives 0x200000005. Corners that repeat the pair find the same
                        // copy.
                        const uint64_t key = uint64_t(v) << 32 | ni;
                        auto it = copies.find(key);
                        if (it == copies.end()) {
                            // Copies are numbered after the mesh's own vertices: with base 10 and
                            // 8 vertices the first is 18, the next 19. The size must be read
                            // before the push below, and the fill loop relies on the same order to
                            // find each copy's source.
                            const uint32_t idx = uint32_t(base + nv + extraSource.size());
                            it = copies.emplace(key, idx).first;
                            extraSource.push_back(v);
                            extraNormal.push_back(ni);
                        }
                        outIndex = it->second;
                    }
                }
                corner[k] = outIndex;
            }
            const uint32_t attr = m.faceMaterials.empty() ? 0 : matBase + m.faceMaterials[f];
            // Cuts the polygon into a fan around corner 0: corners 0 to 4 give 0-1-2, 0-2-3 and
            // 0-3-4. The attribute is repeated per triangle, keeping attributes at a third of the
            // length of indices.
            for (size_t k = 1; k + 1 < face.size(); ++k) {
                out->indices.push_back(corner[0]);
                out->indices.push_back(corner[k]);
                out->indices.push_back(corner[k + 1]);
                out->attributes.push_back(attr);
            }
        }
        const size_t total = nv + extraSource.size();
        // All four arrays grow together even when this mesh lacks some data, so that one index
        // fits them all across meshes. Missing colours become opaque white.
        out->positions.resize(base + total);
        out->normals.resize(base + total);
        out->texcoords.resize(base + total);
        out->colors.resize(base + total, 0xFFFFFFFFu);
        for (size_t i = 0; i < total; ++i) {
            const uint32_t src = i < nv ? uint32_t(i) : extraSource[i - nv];
            Transform(world, m.positions[src], 1.f, &out->positions[base + i]);
            if (normals) {
                // A vertex that no face uses still holds -1 and has no normal to look up.
                const int64_t ni = i < nv ? normalOf[i] : int64_t(extraNormal[i - nv]);
                Vec3 n;
                if (ni >= 0) Transform(world, m.normals[size_t(ni)], 0.f, &n);
                const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                // Scale in the matrix changes the length, so the normal is brought back to 1. A
                // zero normal is left alone to avoid dividing by zero, and one already within 1e-6
                // of unit length keeps its exact values.
                if (len > 0 && std::fabs(len - 1.f) > 1e-6f) n = {n.x / len, n.y / len, n.z / len};
                out->normals[base + i] = n;
            }
            if (!m.texcoords.empty()) out->texcoords[base + i] = m.texcoords[src];
            if (!m.colors.empty()) out->colors[base + i] = m.colors[src];
        }
        // The flags gather over all meshes; BuildTriangleMesh uses them at the end to drop arrays
        // that no mesh supplied.
        out->hasNormals = out->hasNormals || normals;
        out->hasTexcoords = out->hasTexcoords || !m.texcoords.empty();
        out->hasColors = out->hasColors || !m.colors.empty();
        for (const auto& mat : m.materials) out->materials.push_back(mat);
        return true;
    }

    // Compares values, not indices, so a file that lists the same normal several times doesn't
    // split vertices for it. The match is exact, with no tolerance.
    static bool SameNormal(const Mesh& m, uint32_t a, uint32_t b) {
        const Vec3 &p = m.normals[a], &q = m.normals[b];
        return p.x == q.x && p.y == q.y && p.z == q.z;
    }

    // Adds a frame's meshes before its children, so the output order follows the tree. The depth
    // limit is checked again because a Frame can be built without going through ReadFrame.
    bool Walk(const Frame& f, const float parent[16], int depth) {
        if (depth > kMaxDepth) return Fail(error, "frames nested too deeply");
        float world[16];
        // The local matrix comes first: a point goes through its own frame, then through the
        // parent's accumulated matrix.
        Multiply(f.matrix, parent, world);
        for (const auto& m : f.meshes) {
            if (!Add(m, world)) return false;
        }
        for (const auto& c : f.children) {
            if (!Walk(c, world, depth + 1)) return false;
        }
        return true;
    }
};

}  // namespace

bool ReadMaterial(const Document& doc, const DataObject& o, Material* out, std::string* error) {
    (void)doc;
    *out = Material{};
    out->name = o.name;
    Cursor c(o);
    // The order is fixed by the format: four diffuse values, power, three specular, three
    // emissive, 11 in all.
    if (!c.Floats(out->diffuse, 4) || !c.Float(&out->power) || !c.Floats(out->specular, 3) ||
        !c.Floats(out->emissive, 3))
        return Fail(error, Label(o) + ": bad material colours");
    for (const auto& ch : o.children) {
        const DataObject* t = doc.Resolve(ch);
        // Both spellings of the type are accepted. An unresolved reference is skipped here,
        // leaving the material without that texture, whereas ReadMaterialList treats one as an
        // error.
        if (!t || (t->type != "TextureFilename" && t->type != "TextureFileName")) continue;
        Cursor tc(*t);
        if (!tc.String(&out->textureFile)) return Fail(error, Label(o) + ": texture file name is not a string");
    }
    return true;
}

// Reads into a local array first, so out keeps its old contents when a number is missing or bad.
bool ReadMatrix(const DataObject& o, float out[16], std::string* error) {
    Cursor c(o);
    float m[16];
    if (!c.Floats(m, 16)) return Fail(error, Label(o) + ": needs 16 numbers");
    for (int i = 0; i < 16; ++i) out[i] = m[i];
    return true;
}

// The object's own values must be read before its children: positions set the limit for face
// indices, and the child lists are checked against both. Unresolved references and unknown child
// types are skipped. On failure m may be partly filled.
bool ReadMesh(const Document& doc, const DataObject& o, Mesh* m, std::string* error) {
    *m = Mesh{};
    m->name = o.name;
    Cursor c(o);
    if (!ReadVectors(c, &m->positions, o, "vertex", error)) return false;
    if (!ReadFaces(c, &m->faces, uint32_t(m->positions.size()), o, error)) return false;
    // Flags rather than tests for empty vectors, so that a list with no entries still counts as
    // the first one.
    bool haveNormals = false, haveCoords = false, haveColors = false, haveMaterials = false;
    for (const auto& ch : o.children) {
        const DataObject* s = doc.Resolve(ch);
        if (!s) continue;
        if (s->type == "MeshNormals") {
            if (haveNormals) return Fail(error, Label(o) + ": two normal lists");
            haveNormals = true;
            Cursor nc(*s);
            if (!ReadVectors(nc, &m->normals, *s, "normal", error)) return false;
            if (!ReadFaces(nc, &m->normalFaces, uint32_t(m->normals.size()), *s, error)) return false;
            if (m->normalFaces.size() != m->faces.size())
                return Fail(error, Label(o) + ": normal faces do not match the faces");
            // Builder::Add looks up a normal by the same face and corner number as the vertex, so
            // both lists must have the same shape.
            for (size_t f = 0; f < m->faces.size(); ++f) {
                if (m->normalFaces[f].size() != m->faces[f].size())
                    return Fail(error, Label(o) + ": normal face " + std::to_string(f) + " has another corner count");
            }
        } else if (s->type == "MeshTextureCoords") {
            if (haveCoords) return Fail(error, Label(o) + ": two texture coordinate lists");
            haveCoords = true;
            Cursor tc(*s);
            uint32_t n = 0;
            if (!tc.Count(&n, 2)) return Fail(error, Label(o) + ": bad texture coordinate count");
            // Coordinates carry no vertex index and are matched by position, hence the exact
            // count.
            if (n != m->positions.size())
                return Fail(error, Label(o) + ": texture coordinates do not match the vertices");
            m->texcoords.resize(n);
            for (auto& t : m->texcoords) {
                if (!tc.Float(&t.u) || !tc.Float(&t.v)) return Fail(error, Label(o) + ": bad texture coordinate");
            }
        } else if (s->type == "MeshVertexColors") {
            if (haveColors) return Fail(error, Label(o) + ": two vertex colour lists");
            haveColors = true;
            Cursor cc(*s);
            uint32_t n = 0;
            // An entry is a vertex index plus four colour components, five values.
            if (!cc.Count(&n, 5)) return Fail(error, Label(o) + ": bad vertex colour count");
            // The list may cover only some vertices; the rest stay opaque white. If an index comes
            // twice, the later colour wins.
            m->colors.assign(m->positions.size(), 0xFFFFFFFFu);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t idx = 0;
                float rgba[4];
                if (!cc.UInt(&idx) || !cc.Floats(rgba, 4)) return Fail(error, Label(o) + ": bad vertex colour");
                if (idx >= m->colors.size()) return Fail(error, Label(o) + ": vertex colour index out of range");
                m->colors[idx] = ToArgb(rgba);
            }
        } else if (s->type == "MeshMaterialList") {
            if (haveMaterials) return Fail(error, Label(o) + ": two material lists");
            haveMaterials = true;
            if (!ReadMaterialList(doc, *s, m, error)) return false;
        }
    }
    return true;
}

// Top-level meshes and matrices belong to the root itself, and top-level frames become its
// children. Other objects, such as shared materials, are read only when something refers to them.
bool ReadScene(const Document& doc, Frame* root, std::string* error) {
    *root = Frame{};
    for (const auto& o : doc.objects) {
        if (o->type == "Mesh") {
            Mesh m;
            if (!ReadMesh(doc, *o, &m, error)) return false;
            root->meshes.push_back(std::move(m));
        } else if (o->type == "FrameTransformMatrix") {
            if (!ReadMatrix(*o, root->matrix, error)) return false;
        } else if (o->type == "Frame") {
            Frame f;
            f.name = o->name;
            // Starts at 1 because the root is level 0, the same counting that Builder::Walk uses.
            if (!ReadFrame(doc, *o, &f, 1, error)) return false;
            root->children.push_back(std::move(f));
        }
    }
    return true;
}

// On success each optional array is either empty or as long as positions. On failure the output is
// reset, so no half-built mesh is left behind.
bool BuildTriangleMesh(const Frame& root, TriangleMesh* out, std::string* error) {
    *out = TriangleMesh{};
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Builder b{out, error};
    // The root's own matrix places the whole file like any frame's.
    if (!b.Walk(root, kIdentity, 0)) {
        *out = TriangleMesh{};
        return false;
    }
    if (!out->hasNormals) out->normals.clear();
    if (!out->hasTexcoords) out->texcoords.clear();
    if (!out->hasColors) out->colors.clear();
    return true;
}

// Wraps a copy of the mesh in a root frame so that both overloads share one path. The mesh must
// meet the same consistency rules as one from ReadMesh.
bool BuildTriangleMesh(const Mesh& mesh, TriangleMesh* out, std::string* error) {
    Frame root;
    root.meshes.push_back(mesh);
    return BuildTriangleMesh(root, out, error);
}

bool LoadTriangleMesh(const std::string& path, TriangleMesh* out, std::string* error) {
    *out = TriangleMesh{};
    Document doc;
    // The parser's message is passed on as it is; the later steps know no file name, so their
    // messages collect in why and get the path put in front.
    if (!ParseFile(path, &doc, error)) return false;
    Frame root;
    std::string why;
    if (!ReadScene(doc, &root, &why) || !BuildTriangleMesh(root, out, &why)) return Fail(error, path + ": " + why);
    // A file can parse well and still hold only templates, materials or empty frames; that counts
    // as a failure here.
    if (out->positions.empty()) return Fail(error, path + ": holds no mesh");
    return true;
}

}  // namespace plat::xfile
