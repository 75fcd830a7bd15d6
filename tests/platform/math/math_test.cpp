/*
 * Checks the left-handed, row-vector conventions of the math functions, either with points whose
 * images are easy to work out by hand or by building one rotation in two ways and comparing. The
 * helpers compare component by component within a tolerance, and Apply sends a point through a
 * matrix. The tests keep their values in locals and share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "platform/math/Math.h"

using namespace plat;

namespace {

// Default tolerance for single precision results. Checks that go through an angle extraction or a
// matrix inverse collect more rounding error and pass 1e-4f instead.
constexpr float kEps = 1e-5f;

void ExpectVec(const Vec3& a, const Vec3& b, float eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

void ExpectMatrix(const Matrix& a, const Matrix& b, float eps = kEps) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << "at " << r << "," << c;
}

// Takes the point by value so that a braced literal has an address to pass on. The perspective
// checks depend on the division by w that happens in this transform.
Vec3 Apply(const Matrix& m, Vec3 v) {
    Vec3 r;
    Vec3TransformCoord(&r, &v, &m);
    return r;
}

}  // namespace

TEST(Math, RotationsAreLeftHandedRowVector) {
    Matrix m;
    // Positive angles turn clockwise when looking along the axis towards the origin.
    ExpectVec(Apply(*MatrixRotationY(&m, kPi / 2), {0, 0, 1}), {1, 0, 0});
    ExpectVec(Apply(*MatrixRotationX(&m, kPi / 2), {0, 1, 0}), {0, 0, 1});
    ExpectVec(Apply(*MatrixRotationZ(&m, kPi / 2), {1, 0, 0}), {0, 1, 0});
    // Row 3 holds the translation; a normal ignores it.
    MatrixTranslation(&m, 1, 2, 3);
    EXPECT_EQ(m.m[3][0], 1.0f);
    ExpectVec(Apply(m, {1, 1, 1}), {2, 3, 4});
    Vec3 n(0, 1, 0), out;
    Vec3TransformNormal(&out, &n, &m);
    ExpectVec(out, {0, 1, 0});
    // a * b applies a first.
    Matrix s, t, st;
    MatrixScaling(&s, 2, 2, 2);
    MatrixTranslation(&t, 1, 0, 0);
    MatrixMultiply(&st, &s, &t);
    // Scaling first gives (2, 0, 0) and the move then gives (3, 0, 0). The opposite order would
    // give (4, 0, 0).
    ExpectVec(Apply(st, {1, 0, 0}), {3, 0, 0});
}

TEST(Math, YawPitchRollAndAxisAgreeWithComposition) {
    const float yaw = 0.7f, pitch = -0.4f, roll = 1.1f;
    Matrix ypr, rz, rx, ry;
    MatrixRotationYawPitchRoll(&ypr, yaw, pitch, roll);
    // The leftmost factor acts first: roll about z, then pitch about x, then yaw about y. Each
    // factor needs its own matrix, because the calls return a pointer to their output and a shared
    // one would be overwritten.
    ExpectMatrix(ypr, *MatrixRotationZ(&rz, roll) * *MatrixRotationX(&rx, pitch) * *MatrixRotationY(&ry, yaw));

    Quat q;
    Matrix fromQ;
    QuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
    MatrixRotationQuaternion(&fromQ, &q);
    ExpectMatrix(fromQ, ypr);

    // The axis has length 2, so the result equals a plain turn about z only if the function
    // normalises it.
    Vec3 axis(0, 0, 2);
    Matrix ra;
    MatrixRotationAxis(&ra, &axis, 0.3f);
    ExpectMatrix(ra, *MatrixRotationZ(&rz, 0.3f));

    Quat back;
    QuaternionRotationMatrix(&back, &ypr);
    // A quaternion and its negation are the same rotation, so the dot product may be 1 or -1.
    EXPECT_NEAR(std::fabs(QuaternionDot(back, q)), 1.0f, kEps);
}

TEST(Math, QuaternionMultiplyIsFirstThenSecond) {
    Quat q1, q2, q12;
    Vec3 a1(1, 2, 3), a2(-1, 0.5f, 0);
    QuaternionRotationAxis(&q1, &a1, 0.8f);
    QuaternionRotationAxis(&q2, &a2, -1.3f);
    QuaternionMultiply(&q12, &q1, &q2);
    Matrix m1, m2, m12;
    MatrixRotationQuaternion(&m1, &q1);
    MatrixRotationQuaternion(&m2, &q2);
    MatrixRotationQuaternion(&m12, &q12);
    ExpectMatrix(m12, m1 * m2);

    Quat inv, id;
    QuaternionInverse(&inv, &q1);
    QuaternionMultiply(&id, &q1, &inv);
    EXPECT_NEAR(id.w, 1.0f, kEps);
    EXPECT_NEAR(id.x, 0.0f, kEps);
}

TEST(Math, SlerpEndsMidpointAndShortArc) {
    Quat a, b, r;
    Vec3 y(0, 1, 0);
    // The start is the identity, so its w is 1, and the end is a turn of one radian about y.
    // Halfway must therefore be an angle of 0.5.
    QuaternionRotationAxis(&a, &y, 0.0f);
    QuaternionRotationAxis(&b, &y, 1.0f);
    QuaternionSlerp(&r, &a, &b, 0.0f);
    EXPECT_NEAR(r.w, a.w, kEps);
    QuaternionSlerp(&r, &a, &b, 1.0f);
    EXPECT_NEAR(r.y, b.y, kEps);
    QuaternionSlerp(&r, &a, &b, 0.5f);
    Vec3 axis;
    float angle;
    QuaternionToAxisAngle(&r, &axis, &angle);
    EXPECT_NEAR(angle, 0.5f, 1e-4f);
    // The negated end is the same rotation: interpolation stays on the short arc.
    Quat nb{-b.x, -b.y, -b.z, -b.w};
    QuaternionSlerp(&r, &a, &nb, 0.5f);
    QuaternionToAxisAngle(&r, &axis, &angle);
    EXPECT_NEAR(angle, 0.5f, 1e-4f);
    // Almost equal ends do not divide by zero.
    QuaternionSlerp(&r, &a, &a, 0.3f);
    EXPECT_NEAR(r.w, 1.0f, kEps);
}

TEST(Math, InverseAndSingular) {
    Matrix m, rot, t, inv, prod;
    MatrixRotationYawPitchRoll(&rot, 0.3f, 0.2f, 0.1f);
    MatrixTranslation(&t, 5, -2, 7);
    m = rot * t;
    // Doubling one element means the matrix is no longer a rigid motion, so an inverse made by
    // transposing the rotation part would not pass.
    m.m[0][0] *= 2.0f;
    float det = 0;
    ASSERT_NE(MatrixInverse(&inv, &det, &m), nullptr);
    EXPECT_NEAR(det, MatrixDeterminant(&m), 1e-4f);
    MatrixMultiply(&prod, &m, &inv);
    ExpectMatrix(prod, Matrix{}, 1e-4f);

    Matrix singular;
    MatrixScaling(&singular, 1, 0, 1);
    Matrix untouched;
    MatrixTranslation(&untouched, 9, 9, 9);
    Matrix keep = untouched;
    // On a singular matrix the call returns null and still writes the determinant, but leaves the
    // output matrix as it was.
    EXPECT_EQ(MatrixInverse(&untouched, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    ExpectMatrix(untouched, keep);
}

TEST(Math, LookAtAndPerspective) {
    Vec3 eye(10, 5, -3), at(10, 5, 7), up(0, 1, 0);
    Matrix view;
    MatrixLookAtLH(&view, &eye, &at, &up);
    ExpectVec(Apply(view, eye), {0, 0, 0});
    ExpectVec(Apply(view, at), {0, 0, 10});
    ExpectVec(Apply(view, {11, 5, -3}), {1, 0, 0});  // +x stays right in a left-handed view
    ExpectVec(Apply(view, {10, 6, -3}), {0, 1, 0});

    Matrix proj;
    MatrixPerspectiveFovLH(&proj, kPi / 2, 2.0f, 1.0f, 100.0f);
    EXPECT_NEAR(Apply(proj, {0, 0, 1}).z, 0.0f, kEps);  // depth 0 at the near plane
    EXPECT_NEAR(Apply(proj, {0, 0, 100}).z, 1.0f, kEps);
    ExpectVec(Apply(proj, {2, 1, 1}), {1, 1, 0});  // aspect 2: x spans twice as wide
    Matrix ortho;
    // Bottom is 480 and top is 0, so y runs downwards as in pixels: (0, 0) lands on the top left
    // corner (-1, 1).
    MatrixOrthoOffCenterLH(&ortho, 0, 640, 480, 0, 0, 1);
    ExpectVec(Apply(ortho, {0, 0, 0.5f}), {-1, 1, 0.5f});
    ExpectVec(Apply(ortho, {640, 480, 1}), {1, -1, 1});
}

TEST(Math, NormalizeZeroAndPlanes) {
    Vec3 zero, out(1, 1, 1);
    // A zero vector has to give zero, not NaN. The output starts as ones so that a call which
    // writes nothing is noticed.
    Vec3Normalize(&out, &zero);
    ExpectVec(out, {0, 0, 0});

    Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    Plane p;
    PlaneFromPoints(&p, &a, &b, &c);
    EXPECT_NEAR(p.c, 1.0f, kEps);  // (b - a) x (c - a) = +z
    EXPECT_NEAR(PlaneDotCoord(p, {3, 4, 2}), 2.0f, kEps);
    Vec3 l0(1, 1, 5), l1(1, 1, 4), hit;
    // The two points stand for an endless line: the hit at z = 0 lies beyond the stretch from z =
    // 5 to z = 4.
    ASSERT_NE(PlaneIntersectLine(&hit, &p, &l0, &l1), nullptr);
    ExpectVec(hit, {1, 1, 0});
    Vec3 m0(0, 0, 1), m1(1, 0, 1);
    EXPECT_EQ(PlaneIntersectLine(&hit, &p, &m0, &m1), nullptr);
}

TEST(Math, IntersectTriCases) {
    Vec3 p0(0, 0, 5), p1(1, 0, 5), p2(0, 1, 5);
    // The u value is the weight of p1 and v that of p2, while dist counts in lengths of dir: from
    // z = 10 with a step of -2, the triangle at z = 5 is 2.5 away. The three numbers are compared
    // only for hits.
    struct Case {
        Vec3 pos, dir;
        bool hit;
        float u, v, dist;
    } cases[] = {
        {{0.25f, 0.25f, 0}, {0, 0, 1}, true, 0.25f, 0.25f, 5},
        {{0.25f, 0.25f, 10}, {0, 0, -2}, true, 0.25f, 0.25f, 2.5f},  // back face, unnormalised dir
        {{0.25f, 0.25f, 10}, {0, 0, 1}, false, 0, 0, 0},             // triangle behind the origin
        {{0.8f, 0.8f, 0}, {0, 0, 1}, false, 0, 0, 0},                // outside u + v <= 1
        {{0, 0, 0}, {1, 0, 0}, false, 0, 0, 0},                      // parallel
        {{1, 0, 0}, {0, 0, 1}, true, 1, 0, 5},                       // on a corner
    };
    for (const Case& c : cases) {
        float u = -1, v = -1, d = -1;
        EXPECT_EQ(IntersectTri(&p0, &p1, &p2, &c.pos, &c.dir, &u, &v, &d), c.hit);
        if (c.hit) {
            EXPECT_NEAR(u, c.u, kEps);
            EXPECT_NEAR(v, c.v, kEps);
            EXPECT_NEAR(d, c.dist, kEps);
        }
    }
}
