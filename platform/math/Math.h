// 3D math for the framework and the game: row vectors (v' = v * M), left-handed coordinates,
// row-major matrices with the translation in row 3, projection depth 0..1.
// Functions take an out pointer first and return it, so calls can be chained; a null result marks
// a failure (a singular matrix, for example).
#pragma once

#include <cmath>

namespace plat {

constexpr float kPi = 3.14159265358979323846f;

struct Vec2 {
    float x = 0, y = 0;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3() = default;
    constexpr Vec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(const Vec3& o) { return *this = *this + o; }
    Vec3& operator-=(const Vec3& o) { return *this = *this - o; }
    Vec3& operator*=(float s) { return *this = *this * s; }
    constexpr bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
};
constexpr Vec3 operator*(float s, const Vec3& v) {
    return v * s;
}

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr Vec4() = default;
    constexpr Vec4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr bool operator==(const Vec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
};

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quat() = default;
    constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
};

// m[row][column]; memory order equals OpenGL's column-major layout of the transposed matrix,
// which is exactly what glLoadMatrixf expects for row vectors.
struct Matrix {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float& operator()(int r, int c) { return m[r][c]; }
    float operator()(int r, int c) const { return m[r][c]; }
    const float* data() const { return &m[0][0]; }
};
Matrix operator*(const Matrix& a, const Matrix& b);  // a then b

// Plane a*x + b*y + c*z + d = 0.
struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};

// Vectors.
inline float Vec3Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Vec3Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Vec3LengthSq(const Vec3& v) {
    return Vec3Dot(v, v);
}
inline float Vec3Length(const Vec3& v) {
    return std::sqrt(Vec3LengthSq(v));
}
// A zero vector normalises to zero.
Vec3* Vec3Normalize(Vec3* out, const Vec3* v);
Vec3 Vec3Normalized(const Vec3& v);
Vec3* Vec3Cross(Vec3* out, const Vec3* a, const Vec3* b);
Vec3* Vec3Lerp(Vec3* out, const Vec3* a, const Vec3* b, float s);
Vec3* Vec3Minimize(Vec3* out, const Vec3* a, const Vec3* b);
Vec3* Vec3Maximize(Vec3* out, const Vec3* a, const Vec3* b);
// (x, y, z, 1) * m, divided by the resulting w.
Vec3* Vec3TransformCoord(Vec3* out, const Vec3* v, const Matrix* m);
// (x, y, z, 0) * m: directions and normals (no translation).
Vec3* Vec3TransformNormal(Vec3* out, const Vec3* v, const Matrix* m);
// (x, y, z, 1) * m without the divide.
Vec4* Vec3Transform(Vec4* out, const Vec3* v, const Matrix* m);
Vec4* Vec4Transform(Vec4* out, const Vec4* v, const Matrix* m);
inline float Vec4Dot(const Vec4& a, const Vec4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Matrices.
Matrix* MatrixIdentity(Matrix* out);
bool MatrixIsIdentity(const Matrix* m);
Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b);  // a then b; out may alias
Matrix* MatrixTranspose(Matrix* out, const Matrix* m);
float MatrixDeterminant(const Matrix* m);
// Null (and out untouched) when m is singular.
Matrix* MatrixInverse(Matrix* out, float* determinant, const Matrix* m);
Matrix* MatrixTranslation(Matrix* out, float x, float y, float z);
Matrix* MatrixScaling(Matrix* out, float sx, float sy, float sz);
Matrix* MatrixRotationX(Matrix* out, float angle);
Matrix* MatrixRotationY(Matrix* out, float angle);
Matrix* MatrixRotationZ(Matrix* out, float angle);
Matrix* MatrixRotationAxis(Matrix* out, const Vec3* axis, float angle);
Matrix* MatrixRotationQuaternion(Matrix* out, const Quat* q);
// Roll about z first, then pitch about x, then yaw about y.
Matrix* MatrixRotationYawPitchRoll(Matrix* out, float yaw, float pitch, float roll);
Matrix* MatrixLookAtLH(Matrix* out, const Vec3* eye, const Vec3* at, const Vec3* up);
Matrix* MatrixLookAtRH(Matrix* out, const Vec3* eye, const Vec3* at, const Vec3* up);
Matrix* MatrixPerspectiveFovLH(Matrix* out, float fovy, float aspect, float zn, float zf);
Matrix* MatrixPerspectiveLH(Matrix* out, float w, float h, float zn, float zf);
Matrix* MatrixOrthoLH(Matrix* out, float w, float h, float zn, float zf);
Matrix* MatrixOrthoOffCenterLH(Matrix* out, float l, float r, float b, float t, float zn, float zf);

// Quaternions (x, y, z, w); rotations compose like the matrices they stand for.
Quat* QuaternionIdentity(Quat* out);
inline float QuaternionDot(const Quat& a, const Quat& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline float QuaternionLength(const Quat& q) {
    return std::sqrt(QuaternionDot(q, q));
}
Quat* QuaternionNormalize(Quat* out, const Quat* q);
Quat* QuaternionConjugate(Quat* out, const Quat* q);
Quat* QuaternionInverse(Quat* out, const Quat* q);
// The rotation q1 followed by q2 (the Hamilton product q2 q1).
Quat* QuaternionMultiply(Quat* out, const Quat* q1, const Quat* q2);
Quat* QuaternionRotationAxis(Quat* out, const Vec3* axis, float angle);
Quat* QuaternionRotationMatrix(Quat* out, const Matrix* m);
Quat* QuaternionRotationYawPitchRoll(Quat* out, float yaw, float pitch, float roll);
// Spherical interpolation along the shorter arc.
Quat* QuaternionSlerp(Quat* out, const Quat* a, const Quat* b, float t);
void QuaternionToAxisAngle(const Quat* q, Vec3* axis, float* angle);

// Planes.
Plane* PlaneFromPointNormal(Plane* out, const Vec3* point, const Vec3* normal);
Plane* PlaneFromPoints(Plane* out, const Vec3* a, const Vec3* b, const Vec3* c);
Plane* PlaneNormalize(Plane* out, const Plane* p);
inline float PlaneDotCoord(const Plane& p, const Vec3& v) {
    return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}
inline float PlaneDotNormal(const Plane& p, const Vec3& v) {
    return p.a * v.x + p.b * v.y + p.c * v.z;
}
// Where the line through a and b meets the plane; null when it is parallel.
Vec3* PlaneIntersectLine(Vec3* out, const Plane* p, const Vec3* a, const Vec3* b);

// Ray against triangle (both sides). On a hit: the point is p0 + u (p1 - p0) + v (p2 - p0) and
// pos + dist * dir with dist >= 0; a triangle behind the origin or parallel to the ray is no hit.
bool IntersectTri(const Vec3* p0, const Vec3* p1, const Vec3* p2, const Vec3* pos, const Vec3* dir, float* u, float* v,
                  float* dist);

}  // namespace plat
