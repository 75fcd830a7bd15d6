// Small X files for mesh and model tests. Seen from the origin along +z (90 degrees), the quads at
// z = 10 fill the left half (x -10..0) and the right half (x 0..10) of the view.
#pragma once

#include <string>

namespace testsupport {

// Eight vertices, four triangles alternating between material 0 (left quad, textured with
// `texture`, white) and material 1 (right quad, green, no texture). Normals face the viewer.
inline std::string TwoMaterialX(const std::string& texture) {
    return std::string(R"(xof 0303txt 0032
Mesh Halves {
 8;
 -10.0;-10.0;10.0;, -10.0;10.0;10.0;, 0.0;10.0;10.0;, 0.0;-10.0;10.0;,
 0.0;-10.0;10.0;, 0.0;10.0;10.0;, 10.0;10.0;10.0;, 10.0;-10.0;10.0;;
 4;
 3;0,1,2;, 3;4,5,6;, 3;0,2,3;, 3;4,6,7;;
 MeshNormals {
  1;
  0.0;0.0;-1.0;;
  4;
  3;0,0,0;, 3;0,0,0;, 3;0,0,0;, 3;0,0,0;;
 }
 MeshTextureCoords {
  8;
  0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;,
  0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;;
 }
 MeshMaterialList {
  2;
  4;
  0, 1, 0, 1;;
  Material {
   1.0;1.0;1.0;1.0;;
   0.0;
   0.0;0.0;0.0;;
   0.0;0.0;0.0;;
   TextureFilename { ")") +
           texture + R"("; }
  }
  Material {
   0.0;1.0;0.0;1.0;;
   0.0;
   0.0;0.0;0.0;;
   0.0;0.0;0.0;;
  }
 }
}
)";
}

// The left quad alone, positions only, without a material list.
inline std::string NoMaterialX() {
    return R"(xof 0303txt 0032
Mesh Bare {
 4;
 -10.0;-10.0;10.0;, -10.0;10.0;10.0;, 0.0;10.0;10.0;, 0.0;-10.0;10.0;;
 2;
 3;0,1,2;, 3;0,2,3;;
}
)";
}

}  // namespace testsupport
