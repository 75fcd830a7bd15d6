/*
 * Computes transforms, rotations, projections, and plane and ray tests, each result from the
 * arguments alone with no shared state. Point and direction transforms end in Vec4Transform,
 * matrix products in MatrixMultiply. An axis rotation is built as a quaternion and then expanded
 * to a matrix, so both forms turn the same way. Where an input is still needed after part of the
 * result exists, the result is gathered in a local, so out may be one of the inputs. Vector and
 * quaternion lengths are tested before dividing, and a zero length gives a zero result.
 */
#include "platform/math/Math.h"

#include <algorithm>

namespace plat {

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix r;
    MatrixMultiply(&r, &a, &b);
    return r;
}

// The test is len > 0, so a NaN length gives the zero vector too. (3, 0, 4) has length 5 and
// becomes (0.6, 0, 0.8).
Vec3* Vec3Normalize(Vec3* out, const Vec3* v) {
    float len = Vec3Length(*v);
    *out = len > 0.0f ? *v / len : Vec3{};
    return out;
}

Vec3 Vec3Normalized(const Vec3& v) {
    Vec3 r;
    Vec3Normalize(&r, &v);
    return r;
}

Vec3* Vec3Cross(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = Vec3Cross(*a, *b);
    return out;
}

// s is not clamped: values below 0 or above 1 run on past a or b.
Vec3* Vec3Lerp(Vec3* out, const Vec3* a, const Vec3* b, float s) {
    *out = *a + (*b - *a) * s;
    return out;
}

// Works per component, so the result can be a corner that is neither input: (1, 5, 2) and (3, 4,
// 0) give (1, 4, 0).
Vec3* Vec3Minimize(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z)};
    return out;
}

Vec3* Vec3Maximize(Vec3* out, const Vec3* a, const Vec3* b) {
    *out = {std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z)};
    return out;
}

Vec4* Vec4Transform(Vec4* out, const Vec4* v, const Matrix* m) {
    // out may be v itself; writing x straight away would spoil the sums for y, z and w.
    Vec4 r;
    r.x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0] + v->w * m->m[3][0];
    r.y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1] + v->w * m->m[3][1];
    r.z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2] + v->w * m->m[3][2];
    r.w = v->x * m->m[0][3] + v->y * m->m[1][3] + v->z * m->m[2][3] + v->w * m->m[3][3];
    *out = r;
    return out;
}

Vec4* Vec3Transform(Vec4* out, const Vec3* v, const Matrix* m) {
    Vec4 in(v->x, v->y, v->z, 1.0f);
    return Vec4Transform(out, &in, m);
}

Vec3* Vec3TransformCoord(Vec3* out, const Vec3* v, const Matrix* m) {
    Vec4 r;
    Vec3Transform(&r, v, m);
    // An affine matrix leaves w at 1, so the divide changes nothing. With w = 0 the factor is 0
    // and the result is the origin, not infinities.
    float inv = r.w != 0.0f ? 1.0f / r.w : 0.0f;
    *out = {r.x * inv, r.y * inv, r.z * inv};
    return out;
}

Vec3* Vec3TransformNormal(Vec3* out, const Vec3* v, const Matrix* m) {
    // w = 0 cancels row 3. Scale in m still changes the length, and nothing is normalised
    // afterwards.
    Vec4 in(v->x, v->y, v->z, 0.0f), r;
    Vec4Transform(&r, &in, m);
    *out = {r.x, r.y, r.z};
    return out;
}

Matrix* MatrixIdentity(Matrix* out) {
    *out = Matrix{};
    return out;
}

// Compares exactly, so a product that is the identity only up to rounding does not count.
bool MatrixIsIdentity(const Matrix* m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b) {
    // Each entry needs a whole row of a and a whole column of b, so neither may be overwritten
    // before the loops end.
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] =
                a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

Matrix* MatrixTranspose(Matrix* out, const Matrix* m) {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}

// Cofactor expansion in double precision; shared by the determinant and the inverse.
static double Cofactors(const Matrix* m, double inv[16]) {
    double a[16];
    for (int i = 0; i < 16; ++i) a[i] = (&m->m[0][0])[i];
    // inv receives the adjugate, the cofactors already transposed: the one for row 0, column 1
    // lands in inv[4]. Only the division by the determinant is then left to do. For a scaling by
    // 2, 3 and 4, inv[0] is 3 * 4 * 1 = 12.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
              a[8] * a[2] * a[5];
    // Expansion along row 0; the scaling by 2, 3 and 4 gives 2 * 12 = 24, and MatrixInverse then
    // gets 12 / 24 = 0.5 for entry [0][0].
    return a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
}

float MatrixDeterminant(const Matrix* m) {
    double inv[16];
    return static_cast<float>(Cofactors(m, inv));
}

// determinant may be null, and is written even when the inversion fails. The singular test uses
// the double, so a determinant too small for a float can be reported as 0 while the inverse still
// succeeds.
Matrix* MatrixInverse(Matrix* out, float* determinant, const Matrix* m) {
    double inv[16];
    double det = Cofactors(m, inv);
    if (determinant) *determinant = static_cast<float>(det);
    // Only an exact zero counts as singular; a nearly singular matrix passes and gives large
    // entries. The second test turns away NaN and infinity.
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    Matrix r;
    for (int i = 0; i < 16; ++i) (&r.m[0][0])[i] = static_cast<float>(inv[i] / det);
    *out = r;
    return out;
}

Matrix* MatrixTranslation(Matrix* out, float x, float y, float z) {
    *out = Matrix{};
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return out;
}

Matrix* MatrixScaling(Matrix* out, float sx, float sy, float sz) {
    *out = Matrix{};
    out->m[0][0] = sx;
    out->m[1][1] = sy;
    out->m[2][2] = sz;
    return out;
}

// Row 1 is where (0, 1, 0) ends up, so a quarter turn takes +y to +z. Angles are in radians here
// and in the other rotations.
Matrix* MatrixRotationX(Matrix* out, float a) {
    float c = std::cos(a), s = std::sin(a);
    *out = Matrix{};
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
    return out;
}

// A quarter turn takes +z to +x, which is why the minus sign sits in the upper row here but in the
// lower one for x and z.
Matrix* MatrixRotationY(Matrix* out, float a) {
    float c = std::cos(a), s = std::sin(a);
    *out = Matrix{};
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
    return out;
}

Matrix* MatrixRotationZ(Matrix* out, float a) {
    float c = std::cos(a), s = std::sin(a);
    *out = Matrix{};
    out->m[0][0] = c;
    out->m[0][1] = s;
    out->m[1][0] = -s;
    out->m[1][1] = c;
    return out;
}

// Expects a unit quaternion and does not normalise; another length would distort the matrix. (0,
// 0, 0.707, 0.707) gives m[0][0] = 0 and m[0][1] = 1, the quarter turn of MatrixRotationZ.
Matrix* MatrixRotationQuaternion(Matrix* out, const Quat* q) {
    float x = q->x, y = q->y, z = q->z, w = q->w;
    *out = Matrix{};
    out->m[0][0] = 1 - 2 * (y * y + z * z);
    out->m[0][1] = 2 * (x * y + z * w);
    out->m[0][2] = 2 * (x * z - y * w);
    out->m[1][0] = 2 * (x * y - z * w);
    out->m[1][1] = 1 - 2 * (x * x + z * z);
    out->m[1][2] = 2 * (y * z + x * w);
    out->m[2][0] = 2 * (x * z + y * w);
    out->m[2][1] = 2 * (y * z - x * w);
    out->m[2][2] = 1 - 2 * (x * x + y * y);
    return out;
}

// The axis may have any length, since QuaternionRotationAxis normalises it. A zero axis yields the
// identity.
Matrix* MatrixRotationAxis(Matrix* out, const Vec3* axis, float angle) {
    Quat q;
    QuaternionRotationAxis(&q, axis, angle);
    return MatrixRotationQuaternion(out, &q);
}

Matrix* MatrixRotationYawPitchRoll(Matrix* out, float yaw, float pitch, float roll) {
    Matrix rz, rx, ry;
    MatrixRotationZ(&rz, roll);
    MatrixRotationX(&rx, pitch);
    MatrixRotationY(&ry, yaw);
    *out = rz * rx * ry;
    return out;
}

// Expects zaxis at unit length. The view axes stand in the columns, which makes the 3x3 part the
// inverse of the camera's rotation. When up is parallel to zaxis, x and y become zero and the
// matrix is singular.
static Matrix* LookAt(Matrix* out, const Vec3& eye, const Vec3& zaxis, const Vec3& up) {
    Vec3 x = Vec3Normalized(Vec3Cross(up, zaxis));
    Vec3 y = Vec3Cross(zaxis, x);
    *out = Matrix{};
    out->m[0][0] = x.x, out->m[0][1] = y.x, out->m[0][2] = zaxis.x;
    out->m[1][0] = x.y, out->m[1][1] = y.y, out->m[1][2] = zaxis.y;
    out->m[2][0] = x.z, out->m[2][1] = y.z, out->m[2][2] = zaxis.z;
    // The translation applies after the rotation, so it is measured along the view axes; eye
    // itself then maps to the origin.
    out->m[3][0] = -Vec3Dot(x, eye);
    out->m[3][1] = -Vec3Dot(y, eye);
    out->m[3][2] = -Vec3Dot(zaxis, eye);
    return out;
}

Matrix* MatrixLookAtLH(Matrix* out, const Vec3* eye, const Vec3* at, const Vec3* up) {
    return LookAt(out, *eye, Vec3Normalized(*at - *eye), *up);
}

// zaxis points from the target back to the eye, so the target ends up at negative z.
Matrix* MatrixLookAtRH(Matrix* out, const Vec3* eye, const Vec3* at, const Vec3* up) {
    return LookAt(out, *eye, Vec3Normalized(*eye - *at), *up);
}

Matrix* MatrixPerspectiveFovLH(Matrix* out, float fovy, float aspect, float zn, float zf) {
    float ys = 1.0f / std::tan(fovy * 0.5f);
    float xs = ys / aspect;
    *out = Matrix{};
    out->m[0][0] = xs;
    out->m[1][1] = ys;
    out->m[2][2] = zf / (zf - zn);
    // Copies view z into w for the later divide; [3][3] must be cleared as well, because Matrix{}
    // left a 1 there.
    out->m[2][3] = 1.0f;
    out->m[3][2] = -zn * zf / (zf - zn);
    out->m[3][3] = 0.0f;
    return out;
}

// w and h are the view size at the near plane: with w = 4 and zn = 1, x = 2 at z = 1 lands on 1.
Matrix* MatrixPerspectiveLH(Matrix* out, float w, float h, float zn, float zf) {
    *out = Matrix{};
    out->m[0][0] = 2 * zn / w;
    out->m[1][1] = 2 * zn / h;
    out->m[2][2] = zf / (zf - zn);
    out->m[2][3] = 1.0f;
    out->m[3][2] = zn * zf / (zn - zf);
    out->m[3][3] = 0.0f;
    return out;
}

Matrix* MatrixOrthoLH(Matrix* out, float w, float h, float zn, float zf) {
    *out = Matrix{};
    out->m[0][0] = 2 / w;
    out->m[1][1] = 2 / h;
    out->m[2][2] = 1 / (zf - zn);
    out->m[3][2] = zn / (zn - zf);
    return out;
}

// Maps l to -1 and r to 1, likewise b and t. With l = 0 and r = 800, m[3][0] is -1, so x = 800
// gives 2 - 1 = 1. Passing b greater than t flips y.
Matrix* MatrixOrthoOffCenterLH(Matrix* out, float l, float r, float b, float t, float zn, float zf) {
    *out = Matrix{};
    out->m[0][0] = 2 / (r - l);
    out->m[1][1] = 2 / (t - b);
    out->m[2][2] = 1 / (zf - zn);
    out->m[3][0] = (l + r) / (l - r);
    out->m[3][1] = (t + b) / (b - t);
    out->m[3][2] = zn / (zn - zf);
    return out;
}

Quat* QuaternionIdentity(Quat* out) {
    *out = Quat{};
    return out;
}

// A zero quaternion stays all zeros; a plain Quat{} would be the identity, as its w defaults to 1.
Quat* QuaternionNormalize(Quat* out, const Quat* q) {
    float len = QuaternionLength(*q);
    *out = len > 0.0f ? Quat{q->x / len, q->y / len, q->z / len, q->w / len} : Quat{0, 0, 0, 0};
    return out;
}

Quat* QuaternionConjugate(Quat* out, const Quat* q) {
    *out = {-q->x, -q->y, -q->z, q->w};
    return out;
}

// Dividing the conjugate by the squared length makes the result right for any non-zero length, not
// just for unit quaternions.
Quat* QuaternionInverse(Quat* out, const Quat* q) {
    float n = QuaternionDot(*q, *q);
    if (n == 0.0f) {
        *out = Quat{0, 0, 0, 0};
        return out;
    }
    *out = {-q->x / n, -q->y / n, -q->z / n, q->w / n};
    return out;
}

Quat* QuaternionMultiply(Quat* out, const Quat* q1, const Quat* q2) {
    // Hamilton product a b with a = q2, b = q1.
    const Quat& a = *q2;
    const Quat& b = *q1;
    Quat r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    *out = r;
    return out;
}

Quat* QuaternionRotationAxis(Quat* out, const Vec3* axis, float angle) {
    Vec3 n = Vec3Normalized(*axis);
    float s = std::sin(angle * 0.5f);
    *out = {n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
    return out;
}

// Expects a pure rotation. Each branch finds one large component from the diagonal, with s four
// times its size, and divides by s for the rest; choosing a large one keeps the division accurate.
// A half turn about x has the diagonal 1, -1, -1: the trace is -1, s is 4 and x is 1.
Quat* QuaternionRotationMatrix(Quat* out, const Matrix* mp) {
    const auto& m = mp->m;
    float trace = m[0][0] + m[1][1] + m[2][2];
    Quat q;
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q.w = 0.25f * s;
        q.x = (m[1][2] - m[2][1]) / s;
        q.y = (m[2][0] - m[0][2]) / s;
        q.z = (m[0][1] - m[1][0]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
        q.w = (m[1][2] - m[2][1]) / s;
        q.x = 0.25f * s;
        q.y = (m[1][0] + m[0][1]) / s;
        q.z = (m[2][0] + m[0][2]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
        q.w = (m[2][0] - m[0][2]) / s;
        q.x = (m[1][0] + m[0][1]) / s;
        q.y = 0.25f * s;
        q.z = (m[2][1] + m[1][2]) / s;
    } else {
        float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
        q.w = (m[0][1] - m[1][0]) / s;
        q.x = (m[2][0] + m[0][2]) / s;
        q.y = (m[2][1] + m[1][2]) / s;
        q.z = 0.25f * s;
    }
    *out = q;
    return out;
}

// Multiplies in the order roll, pitch, yaw, so it matches MatrixRotationYawPitchRoll.
Quat* QuaternionRotationYawPitchRoll(Quat* out, float yaw, float pitch, float roll) {
    Quat qz, qx, qy, t;
    Vec3 ax(1, 0, 0), ay(0, 1, 0), az(0, 0, 1);
    QuaternionRotationAxis(&qz, &az, roll);
    QuaternionRotationAxis(&qx, &ax, pitch);
    QuaternionRotationAxis(&qy, &ay, yaw);
    QuaternionMultiply(&t, &qz, &qx);
    return QuaternionMultiply(out, &t, &qy);
}

Quat* QuaternionSlerp(Quat* out, const Quat* a, const Quat* b, float t) {
    float cosom = QuaternionDot(*a, *b);
    Quat e = *b;
    // q and -q are the same rotation, so a negative dot product is turned round by negating b,
    // which gives the shorter arc.
    if (cosom < 0.0f) {
        cosom = -cosom;
        e = {-b->x, -b->y, -b->z, -b->w};
    }
    float k0, k1;
    // For nearly equal rotations sinom approaches 0 and the division breaks down, so the weights
    // become linear.
    if (1.0f - cosom > 1e-6f) {
        float omega = std::acos(std::min(cosom, 1.0f));
        float sinom = std::sin(omega);
        k0 = std::sin((1.0f - t) * omega) / sinom;
        k1 = std::sin(t * omega) / sinom;
    } else {
        k0 = 1.0f - t;
        k1 = t;
    }
    *out = {k0 * a->x + k1 * e.x, k0 * a->y + k1 * e.y, k0 * a->z + k1 * e.z, k0 * a->w + k1 * e.w};
    return out;
}

// Expects a unit quaternion. axis is the plain vector part, of length |sin(angle / 2)|, not a unit
// vector. The clamp keeps acos from returning NaN when rounding pushes w past 1.
void QuaternionToAxisAngle(const Quat* q, Vec3* axis, float* angle) {
    if (axis) *axis = {q->x, q->y, q->z};
    if (angle) *angle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
}

// d makes point satisfy the equation: normal (0, 1, 0) through (0, 3, 0) gives d = -3. The normal
// is used at the length given.
Plane* PlaneFromPointNormal(Plane* out, const Vec3* point, const Vec3* normal) {
    *out = {normal->x, normal->y, normal->z, -Vec3Dot(*point, *normal)};
    return out;
}

// The order of the points sets the facing: (0, 0, 0), (1, 0, 0), (0, 1, 0) give the normal (0, 0,
// 1). Points on one line give a zero normal.
Plane* PlaneFromPoints(Plane* out, const Vec3* a, const Vec3* b, const Vec3* c) {
    Vec3 n = Vec3Normalized(Vec3Cross(*b - *a, *c - *a));
    return PlaneFromPointNormal(out, a, &n);
}

// d shrinks by the same factor, so the plane stays where it was: (0, 2, 0, -6) becomes (0, 1, 0,
// -3).
Plane* PlaneNormalize(Plane* out, const Plane* p) {
    float len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    float inv = len > 0.0f ? 1.0f / len : 0.0f;
    *out = {p->a * inv, p->b * inv, p->c * inv, p->d * inv};
    return out;
}

// t is not limited to 0..1, so the meeting point can lie outside the stretch from a to b.
Vec3* PlaneIntersectLine(Vec3* out, const Plane* p, const Vec3* a, const Vec3* b) {
    Vec3 d = *b - *a;
    float denom = PlaneDotNormal(*p, d);
    if (denom == 0.0f) return nullptr;
    float t = -PlaneDotCoord(*p, *a) / denom;
    *out = *a + d * t;
    return out;
}

// The Möller-Trumbore test: it solves for u, v and the distance and leaves at the first one out of
// range. Results are written only after all tests pass, and each pointer may be null. dist counts
// in lengths of dir, so it is a true distance only for a unit dir.
bool IntersectTri(const Vec3* p0, const Vec3* p1, const Vec3* p2, const Vec3* pos, const Vec3* dir, float* u, float* v,
                  float* dist) {
    Vec3 e1 = *p1 - *p0, e2 = *p2 - *p0;
    Vec3 pv = Vec3Cross(*dir, e2);
    float det = Vec3Dot(e1, pv);
    // The sign of det tells which side the ray comes from; rejecting only 0 keeps both sides.
    if (det == 0.0f) return false;
    float inv = 1.0f / det;
    Vec3 tv = *pos - *p0;
    float bu = Vec3Dot(tv, pv) * inv;
    if (bu < 0.0f || bu > 1.0f) return false;
    Vec3 qv = Vec3Cross(tv, e1);
    float bv = Vec3Dot(*dir, qv) * inv;
    // u = 0.6 and v = 0.6 are each in range, but their sum lies past the edge from p1 to p2.
    if (bv < 0.0f || bu + bv > 1.0f) return false;
    float t = Vec3Dot(e2, qv) * inv;
    if (t < 0.0f) return false;
    if (u) *u = bu;
    if (v) *v = bv;
    if (dist) *dist = t;
    return true;
}

}  // namespace plat
