// The collision geometry on hand-made cell nodes (real device buffers): expected values computed by
// hand, boundary cases exactly on their boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/Collider.h"
#include "tests/game/station/StationFixtures.h"

using stationtest::V;

namespace {

TEST(Collider, SphereAgainstSphere) {
    struct Case {
        const char* what;
        V c1;
        float r1;
        V d1, c2;
        float r2;
        BOOL hit;
    } cases[] = {
        {"exactly touching after the move", {0, 0, 0}, 1, {1, 0, 0}, {3, 0, 0}, 1, 0},
        {"overlapping after the move", {0, 0, 0}, 1, {1.5f, 0, 0}, {3, 0, 0}, 1, 1},
        {"overlapping before, apart after", {2, 0, 0}, 1, {-3, 0, 0}, {3, 0, 0}, 1, 0},
        {"only sphere 1 moves", {0, 0, 0}, 1, {0, 0, 0}, {1.5f, 0, 0}, 1, 1},
        {"far apart", {0, 0, 0}, 20, {5, 0, 0}, {100, 0, 0}, 20, 0},
    };
    CCollider c;
    for (const auto& k : cases) EXPECT_EQ(c.SphereHitsSphere(k.c1, k.r1, k.d1, k.c2, k.r2), k.hit) << k.what;
}

TEST(Collider, SegmentAgainstSphere) {
    struct Case {
        const char* what;
        V centre;
        float r;
        V start, move;
        float expected;
    } cases[] = {
        {"nearest point inside, exactly at the radius (tangent)", {5, 1, 0}, 1, {0, 0, 0}, {10, 0, 0}, 5},
        {"hit through the middle", {4, 0, 0}, 2, {0, 0, 0}, {10, 0, 0}, 4},
        {"hit, start elsewhere", {3, 4, 10}, 1, {1, 4, 10}, {4, 0, 0}, 2},
        {"miss beside", {5, 1.5f, 0}, 1, {0, 0, 0}, {10, 0, 0}, -1},
        {"nearest point exactly at the start", {0, 0.5f, 0}, 1, {0, 0, 0}, {10, 0, 0}, -1},
        {"nearest point exactly at the end", {10, 0.5f, 0}, 1, {0, 0, 0}, {10, 0, 0}, -1},
        {"start inside, nearest point before the start", {-0.5f, 0, 0}, 1, {0, 0, 0}, {10, 0, 0}, -1},
        {"zero length inside the sphere", {0, 0, 0}, 5, {1, 0, 0}, {0, 0, 0}, -1},
        {"sphere behind the segment", {-20, 0, 0}, 5, {0, 0, 0}, {10, 0, 0}, -1},
    };
    CCollider c;
    for (const auto& k : cases) EXPECT_EQ(c.SegmentHitsSphere(k.centre, k.r, k.start, k.move), k.expected) << k.what;
}

TEST(CollisionHelpers, PointInTriangle) {
    const V a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
    struct Case {
        const char* what;
        V p;
        BOOL inside;
    } cases[] = {
        {"centroid", {4.f / 3, 4.f / 3, 0}, 1},
        {"edge midpoint", {2, 0, 0}, 1},
        {"on the slanted edge", {1, 3, 0}, 1},
        {"at a corner", {0, 0, 0}, 0},
        {"outside beyond an edge", {3, 3, 0}, 0},
        {"outside far", {-5, -5, 0}, 0},
        {"above the plane over the centroid", {1, 1, 5}, 0},
    };
    for (const auto& k : cases) EXPECT_EQ(PointInTriangle(k.p, a, b, c), k.inside) << k.what;
}

// Corners where the two normalised directions from a point on the edge are exactly opposite, yet
// their dot product rounds below -1: without the clamp the arc cosine is NaN and the point "outside".
TEST(CollisionHelpers, PointOnAnEdgeWhoseDotRoundsPastMinusOne) {
    const V a(0, 0, 0), b(3, 7, 0), c(10, -1, 0);
    int roundedPast = 0, inside = 0;
    for (int k = 1; k < 200; ++k) {
        const float t = float(k) / 200;
        const V p = a + (b - a) * t;
        const float dot = plat::Vec3Dot(plat::Vec3Normalized(p - a), plat::Vec3Normalized(p - b));
        if (dot < -1.0f) ++roundedPast;
        inside += PointInTriangle(p, a, b, c);
    }
    EXPECT_GT(roundedPast, 0) << "the fixture no longer shows the rounding";
    EXPECT_EQ(inside, 199);
}

TEST(CollisionHelpers, ClosestPointsClassificationAndSpheres) {
    const V a(0, 0, 0), b(10, 0, 0);
    EXPECT_EQ(ClosestPointOnEdge(a, b, {-5, 3, 0}), a) << "before a";
    EXPECT_EQ(ClosestPointOnEdge(a, b, {15, 1, 0}), b) << "beyond b";
    EXPECT_EQ(ClosestPointOnEdge(a, b, {4, 7, 2}), V(4, 0, 0)) << "projection";
    EXPECT_EQ(ClosestPointOnEdge({1, 1, 1}, {1, 1, 1}, {5, 5, 5}), V(1, 1, 1)) << "edge of zero length";

    const V c(0, 10, 0);
    EXPECT_EQ(ClosestPointOnTriangle(a, b, c, {5, -3, 0}), V(5, 0, 0)) << "nearest to ab";
    EXPECT_EQ(ClosestPointOnTriangle(a, b, c, {-2, 5, 0}), V(0, 5, 0)) << "nearest to ca";
    EXPECT_EQ(ClosestPointOnTriangle(a, b, c, {1, 1, 0}), V(1, 0, 0)) << "tie between ab and ca keeps ab";

    const V o(0, 0, 0), n(0, 1, 0);
    EXPECT_EQ(ClassifyPoint({0, 0.0005f, 0}, o, n), POINT_ON_PLANE);
    EXPECT_EQ(ClassifyPoint({0, 0.001f, 0}, o, n), POINT_ON_PLANE) << "exactly 0.001 in front";
    EXPECT_EQ(ClassifyPoint({0, -0.001f, 0}, o, n), POINT_ON_PLANE) << "exactly 0.001 behind";
    EXPECT_EQ(ClassifyPoint({0, 0.0011f, 0}, o, n), POINT_IN_FRONT);
    EXPECT_EQ(ClassifyPoint({0, -0.0011f, 0}, o, n), POINT_BEHIND);

    EXPECT_EQ(RaySphereDistance(o, {1, 0, 0}, {5, 0, 0}, 1), 4);
    EXPECT_EQ(RaySphereDistance(o, {1, 0, 0}, {5, 1, 0}, 1), 5) << "tangent";
    EXPECT_EQ(RaySphereDistance(o, {1, 0, 0}, {5, 2, 0}, 1), -1) << "miss";
    EXPECT_EQ(PointInSphere({1, 0, 0}, o, 1), 0) << "on the surface";
    EXPECT_EQ(PointInSphere({0.5f, 0, 0}, o, 1), 1);
}

using RayTest = stationtest::NodeFixture;

TEST_F(RayTest, NearestTriangleWithinReach) {
    // det 1024: the hit at (0, 0, 10) is exact, with u = v = 0.25.
    const V p0(-8, -8, 10), p1(-8, 24, 10), p2(24, -8, 10);
    CellDrawNode* wall = Triangles({p0, p1, p2});
    CCollider c;
    V c1, c2, c3;
    float u = -7, v = -7;
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 12}, wall, &c1, &c2, &c3, &u, &v), 10);
    EXPECT_EQ(c1, p0);
    EXPECT_EQ(c2, p1);
    EXPECT_EQ(c3, p2);
    EXPECT_EQ(u, 0.25f);
    EXPECT_EQ(v, 0.25f);

    // Reach exactly the distance: no hit, the outputs stay.
    c1 = c2 = c3 = V(9, 9, 9);
    u = v = -7;
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 10}, wall, &c1, &c2, &c3, &u, &v), -1);
    EXPECT_EQ(c1, V(9, 9, 9));
    EXPECT_EQ(u, -7);
    // Pointing away, and a zero-length ray.
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, -50}, wall, &c1, &c2, &c3, &u, &v), -1);
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 0}, wall, &c1, &c2, &c3, &u, &v), -1);
    // An empty list.
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 12}, nullptr, &c1, &c2, &c3, &u, &v), -1);
}

TEST_F(RayTest, OrderAndSkippedNodes) {
    CCollider c;
    V c1, c2, c3;
    float u, v;
    // Two identical triangles in two nodes: the first node's wins the tie (told apart by corner order).
    plat::VertexBuffer* vb = Vertices({{-8, -8, 10}, {-8, 24, 10}, {24, -8, 10}});
    CellDrawNode* first = Node(vb, {0, 1, 2});
    Node(vb, {1, 2, 0}, first);
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 50}, first, &c1, &c2, &c3, &u, &v), 10);
    EXPECT_EQ(c1, V(-8, -8, 10));

    // A far wall in node 1 and a near one in node 2: the near one.
    CellDrawNode* far = Triangles({{-8, -8, 30}, {-8, 24, 30}, {24, -8, 30}});
    CellDrawNode* near = Triangles({{-8, -8, 20}, {-8, 24, 20}, {24, -8, 20}});
    far->m_next = near;
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 50}, far, &c1, &c2, &c3, &u, &v), 20);
    EXPECT_EQ(c1.z, 20);
    // The same two walls in one node, the far one first.
    CellDrawNode* both = Triangles({{-8, -8, 30}, {-8, 24, 30}, {24, -8, 30}, {-8, -8, 20}, {-8, 24, 20}, {24, -8, 20}});
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 50}, both, &c1, &c2, &c3, &u, &v), 20);

    // Nodes without an index buffer (unregistered) or without a vertex buffer are skipped; leftover
    // indices past the last whole triangle are ignored.
    CellDrawNode* unregistered = Node(vb, {0, 1, 2}, nullptr, true);
    CellDrawNode* noVertices = Node(nullptr, {0, 1, 2}, unregistered);
    Node(Vertices({{-8, -8, 40}, {-8, 24, 40}, {24, -8, 40}, {0, 0, 5}}), {0, 1, 2, 3, 3}, noVertices);
    EXPECT_EQ(c.RayHitsCellTriangles({0, 0, 0}, {0, 0, 50}, unregistered, &c1, &c2, &c3, &u, &v), 40);
}

using SweepTest = stationtest::NodeFixture;

// Radius 20 against a large floor in the plane y = 0 facing +y (wound so (b - a) x (c - a) is +y).
TEST_F(SweepTest, SphereAgainstAFloor) {
    CellDrawNode* floor = Triangles({{-1000, 0, -1000}, {-1000, 0, 3000}, {3000, 0, -1000}});
    struct Case {
        const char* what;
        V p, d;
        BOOL contact;
    } cases[] = {
        {"approaching, reaches the floor", {0, 30, 0}, {0, -15, 0}, 1},
        {"approaching, reaches it exactly at the end of the move", {0, 30, 0}, {0, -10, 0}, 1},
        {"approaching, stops short", {0, 30, 0}, {0, -5, 0}, 0},
        {"touching and approaching", {0, 20, 0}, {0, -1, 0}, 1},
        {"moving parallel, 1 unit above", {0, 21, 0}, {5, 0, 0}, 0},
        {"touching, moving parallel", {0, 20, 0}, {5, 0, 0}, 0},
        {"embedded, moving parallel", {0, 10, 0}, {15, 0, 0}, 0},
        {"embedded, not moving", {0, 10, 0}, {0, 0, 0}, 0},
        {"embedded, moving deeper by more than the cut", {0, 10, 0}, {0, -15, 0}, 1},
        {"embedded, moving by less than the cut", {0, 10, 0}, {0, -5, 0}, 0},
        {"from behind, short move", {0, -30, 0}, {0, 15, 0}, 0},
        {"from behind, through the plane", {0, -30, 0}, {0, 45, 0}, 0},
        {"3 units clear, moving away by 5", {0, 23, 0}, {0, 5, 0}, 0},
        {"3 units clear, moving away obliquely", {0, 23, 0}, {4, 4, 0}, 0},
        {"touching exactly, moving away (the face test meets it at distance 0)", {0, 20, 0}, {0, 1, 0}, 1},
        {"beside the floor's edge, falling past it", {3100, 30, 0}, {0, -40, 0}, 0},
    };
    CCollider c;
    for (const auto& k : cases) EXPECT_EQ(c.SweepSphereCell(k.p, k.d, floor, 20), k.contact) << k.what;
    EXPECT_EQ(c.SweepSphereCell({0, 30, 0}, {0, -15, 0}, nullptr, 20), 0) << "a cell without nodes";
}

TEST_F(SweepTest, ContactRecordedAtThePlane) {
    CellDrawNode* floor = Triangles({{-1000, 0, -1000}, {-1000, 0, 3000}, {3000, 0, -1000}});
    CCollider c;
    ASSERT_EQ(c.SweepSphereCell({40, 30, 60}, {0, -15, 0}, floor, 20), 1);
    // Unit-sphere space: the sphere's lowest point (2, 0.5, 3) meets the floor 0.5 below it.
    EXPECT_NEAR(c.ContactDistance(), 0.5f, 1e-6);
    EXPECT_NEAR(c.ContactPoint().x, 2, 1e-5);
    EXPECT_NEAR(c.ContactPoint().y, 0, 1e-6);
    EXPECT_NEAR(c.ContactPoint().z, 3, 1e-5);
}

// The sphere passing a triangle's corner: the contact comes from the edge branch (a ray from the
// nearest edge point back against the sphere).
TEST_F(SweepTest, EdgeAndCornerContact) {
    CellDrawNode* wedge = Triangles({{-1000, 0, -1000}, {-1000, 0, 1000}, {0, 0, 0}});
    CCollider c;
    EXPECT_EQ(c.SweepSphereCell({25, 10, 0}, {-10, -2, 0}, wedge, 20), 1);
    EXPECT_NEAR(c.ContactPoint().x, 0, 1e-6);
    EXPECT_NEAR(c.ContactPoint().z, 0, 1e-6);
    EXPECT_EQ(c.SweepSphereCell({25, 10, 0}, {-5, -1, 0}, wedge, 20), 0);
}

TEST_F(SweepTest, StopsAtTheFirstTriangleThatReports) {
    // Two floors, the far one first; the query reports on the far one and stops there.
    CellDrawNode* low = Triangles({{-1000, -5, -1000}, {-1000, -5, 3000}, {3000, -5, -1000}});
    CellDrawNode* high = Triangles({{-1000, 0, -1000}, {-1000, 0, 3000}, {3000, 0, -1000}});
    low->m_next = high;
    CCollider c;
    ASSERT_EQ(c.SweepSphereCell({0, 30, 0}, {0, -40, 0}, low, 20), 1);
    EXPECT_NEAR(c.ContactPoint().y, -0.25f, 1e-6);

    // Driven triangle by triangle, the nearer contact replaces the farther one.
    c.PrepareSweep({0, 30, 0}, {0, -40, 0}, 20);
    EXPECT_EQ(c.Contact(), 0);
    EXPECT_EQ(c.SweepSphereTriangle({-1000, -5, -1000}, {-1000, -5, 3000}, {3000, -5, -1000}), 1);
    EXPECT_EQ(c.SweepSphereTriangle({-1000, 0, -1000}, {-1000, 0, 3000}, {3000, 0, -1000}), 1);
    EXPECT_NEAR(c.ContactPoint().y, 0, 1e-6);
    EXPECT_NEAR(c.ContactDistance(), 0.5f, 1e-6);
}

TEST_F(SweepTest, DegenerateTrianglesAndBrokenIndices) {
    CCollider c;
    // Zero area: never a contact.
    CellDrawNode* sliver = Triangles({{-100, 0, 0}, {0, 0, 0}, {100, 0, 0}});
    EXPECT_EQ(c.SweepSphereCell({0, 10, 0}, {0, -30, 0}, sliver, 20), 0);
    // An index past the vertex buffer, in any corner, is not read (the sanitizer build sees any read).
    CellDrawNode* broken = Node(Vertices({{-1000, 0, -1000}, {-1000, 0, 3000}, {3000, 0, -1000}}),
                                {9, 1, 2, 0, 9, 2, 0, 1, 9});
    EXPECT_EQ(c.SweepSphereCell({0, 30, 0}, {0, -15, 0}, broken, 20), 0);
    V c1;
    float u, v;
    EXPECT_EQ(c.RayHitsCellTriangles({0, 10, 0}, {0, -20, 0}, broken, &c1, &c1, &c1, &u, &v), -1);
}

}  // namespace
