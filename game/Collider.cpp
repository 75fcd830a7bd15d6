// Boundary cases (exact touches, points on edges) depend on plain float arithmetic: this file is built
// without floating-point contraction.
#include "game/Collider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/CellGrid.h"

namespace {

constexpr UINT kVertexSize = 32;
constexpr double kFullTurn = 6.2831854820251465;  // 2 pi as a float

// A node's triangles, read from its buffers locked read-only for the whole walk. fn returns true to
// stop the walk; the result says whether it stopped.
template <typename Fn>
bool ForEachTriangle(CellDrawNode* node, Fn&& fn) {
    // A node without buffers counts as having no triangles. Past this point each exit has to undo
    // the locks it took, as the failure path below does for the index buffer.
    if (!node->m_indexBuffer || !node->m_vertexBuffer) return false;
    BYTE* indexData = nullptr;
    BYTE* vertexData = nullptr;
    if (FAILED(node->m_indexBuffer->Lock(0, 0, &indexData, D3DLOCK_READONLY)) || !indexData) return false;
    if (FAILED(node->m_vertexBuffer->Lock(0, 0, &vertexData, D3DLOCK_READONLY)) || !vertexData) {
        node->m_indexBuffer->Unlock();
        return false;
    }
    // The node's count is capped by what the index buffer really holds, at two bytes an index, so
    // the walk stays inside the locked memory.
    const DWORD indices = std::min<DWORD>(node->m_indexCount, node->m_indexBuffer->size() / 2);
    const DWORD vertices = node->m_vertexBuffer->size() / kVertexSize;
    bool stopped = false;
    // Testing k + 2 drops an incomplete last triangle: with 8 indices the walk takes 0 to 2 and 3
    // to 5 and leaves the last two.
    for (DWORD k = 0; k + 2 < indices && !stopped; k += 3) {
        WORD i[3];
        std::memcpy(i, indexData + 2 * size_t(k), sizeof i);
        // One index past the vertex buffer skips its triangle only; the walk goes on with the
        // next.
        if (i[0] >= vertices || i[1] >= vertices || i[2] >= vertices) continue;
        D3DXVECTOR3 p[3];
        for (int c = 0; c < 3; ++c) std::memcpy(&p[c], vertexData + size_t(i[c]) * kVertexSize, 12);
        stopped = fn(p[0], p[1], p[2]);
    }
    node->m_vertexBuffer->Unlock();
    node->m_indexBuffer->Unlock();
    return stopped;
}

double SafeAcos(float dot) {
    // Normalised vectors can give dot products a rounding step beyond 1; a point on an edge must
    // still sum to a full turn.
    return std::acos(double(std::clamp(dot, -1.0f, 1.0f)));
}

}  // namespace

// Only the place where the displacement ends is tested, not the path to it. A negative remainder
// after taking both radii from the distance means overlap.
BOOL CCollider::SphereHitsSphere(const D3DXVECTOR3& centre1, float radius1, const D3DXVECTOR3& displacement1,
                                 const D3DXVECTOR3& centre2, float radius2) const {
    const D3DXVECTOR3 gap = centre1 + displacement1 - centre2;
    return plat::Vec3Length(gap) - radius1 - radius2 < 0 ? 1 : 0;
}

float CCollider::SegmentHitsSphere(const D3DXVECTOR3& centre, float radius, const D3DXVECTOR3& start,
                                   const D3DXVECTOR3& displacement) const {
    const D3DXVECTOR3 edge = (start + displacement) - start;
    const float edgeSq = plat::Vec3LengthSq(edge);
    if (edgeSq == 0) return -1.0f;
    // u is the fraction of the segment at which the centre projects. From (0,0,0) along (10,0,0),
    // a centre at (4,3,0) gives u = 0.4 and the nearest point (4,0,0), 3 away; with radius 5 the
    // result is 4.
    const float u = plat::Vec3Dot(centre - start, edge) / edgeSq;
    // Written as a negated test so that a u that is not a number also counts as a miss.
    if (!(u > 0 && u < 1)) return -1.0f;
    const D3DXVECTOR3 nearest = start + displacement * u;
    if (plat::Vec3Length(centre - nearest) > radius) return -1.0f;
    return plat::Vec3Length(nearest - start);
}

float CCollider::RayHitsCellTriangles(const D3DXVECTOR3& origin, const D3DXVECTOR3& ray, CellDrawNode* firstNode,
                                      D3DXVECTOR3* corner1, D3DXVECTOR3* corner2, D3DXVECTOR3* corner3, float* u,
                                      float* v) const {
    if (!firstNode) return -1.0f;
    const float reach = plat::Vec3Length(ray);
    // With a unit direction, t comes out as a distance in world units and can be compared with
    // reach directly.
    const D3DXVECTOR3 dir = plat::Vec3Normalized(ray);
    float nearest = -1.0f;
    for (CellDrawNode* node = firstNode; node; node = node->m_next) {
        ForEachTriangle(node, [&](const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
            float hu, hv, t;
            // The -1 in nearest stands for no hit yet, so it needs its own test: no later t would
            // be smaller than it.
            if (plat::IntersectTri(&a, &b, &c, &origin, &dir, &hu, &hv, &t) && t < reach &&
                (t < nearest || nearest == -1.0f)) {
                nearest = t;
                if (corner1) *corner1 = a;
                if (corner2) *corner2 = b;
                if (corner3) *corner3 = c;
                if (u) *u = hu;
                if (v) *v = hv;
            }
            // Never stops the walk, since a later triangle may be nearer.
            return false;
        });
    }
    return nearest;
}

// Scales the query so that the sphere has radius 1: with radius 2, a position of 10 becomes 5 and
// a move of 4 becomes 2. The radius must not be zero. Contact distance and point are not cleared
// here; they have meaning only once m_contact is set.
void CCollider::PrepareSweep(const D3DXVECTOR3& position, const D3DXVECTOR3& displacement, float radius) {
    m_centre = position / radius;
    m_move = displacement / radius;
    m_moveDir = plat::Vec3Normalized(m_move);
    m_moveLength = plat::Vec3Length(m_move);
    m_radius = radius;
    m_contact = 0;
}

BOOL CCollider::SweepSphereCell(const D3DXVECTOR3& position, const D3DXVECTOR3& displacement, CellDrawNode* firstNode,
                                float radius) {
    // Runs before the test for an empty list, so that a contact from the previous query does not
    // linger.
    PrepareSweep(position, displacement, radius);
    if (!firstNode) return 0;
    for (CellDrawNode* node = firstNode; node; node = node->m_next) {
        const bool hit = ForEachTriangle(node, [&](const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
            return SweepSphereTriangle(a, b, c) != 0;
        });
        if (hit) return 1;
    }
    return 0;
}

// Needs PrepareSweep first. The contact flag carries over between calls, so after one hit later
// triangles return 1 too, and their distance replaces the stored one only when it is smaller.
BOOL CCollider::SweepSphereTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2) {
    const float scale = 1.0f / m_radius;
    const D3DXVECTOR3 a = p0 * scale, b = p1 * scale, c = p2 * scale;
    D3DXPLANE plane;
    plat::PlaneFromPoints(&plane, &a, &b, &c);
    const D3DXVECTOR3 normal(plane.a, plane.b, plane.c);

    const float approach = plat::Vec3Dot(normal, m_moveDir);
    // A move parallel to the plane has no single meeting point with it, so this part is skipped.
    if (approach != 0) {
        // The sphere's point nearest the plane, when it lies in front of it.
        const D3DXVECTOR3 s = m_centre - normal;
        // When that point is already behind the plane, the sphere is cut by it or lies behind it.
        // The plane is then met along the normal instead of along the move.
        const bool cut = ClassifyPoint(s, a, normal) == POINT_BEHIND;
        const D3DXVECTOR3 dir = cut ? normal : m_moveDir;
        // A sphere clear of the plane and moving away from it meets the plane only behind itself.
        const bool movingAway = !cut && approach > 0;
        const D3DXVECTOR3 along = s + dir;
        D3DXVECTOR3 q;
        if (!movingAway && plat::PlaneIntersectLine(&q, &plane, &s, &along)) {
            float distance;
            D3DXVECTOR3 contact;
            // Say the centre is 3 above the plane and the move is 4 straight down: s is at height
            // 2, q directly below it, and the distance 2 is within the move, so it is a contact.
            if (PointInTriangle(q, a, b, c)) {
                contact = q;
                distance = plat::Vec3Length(s - q);
            } else {
                // The plane is met outside the triangle, so an edge or corner may be touched
                // first. Looking back from that point against the move gives the distance the
                // sphere travels until its surface arrives there.
                contact = ClosestPointOnTriangle(a, b, c, q);
                distance = RaySphereDistance(contact, -m_moveDir, m_centre, 1.0f);
            }
            // Zero or negative distances are refused, which also rejects the -1 of
            // RaySphereDistance.
            if (distance > 0 && distance <= m_moveLength && (m_contact == 0 || distance < m_contactDistance)) {
                m_contactDistance = distance;
                m_contact = 1;
                m_contactPoint = contact;
            }
        }
    }

    // The face itself: the sphere's lowest point travelling along the move.
    const D3DXVECTOR3 low = m_centre - normal;
    float u, v, t;
    // Also runs when the plane part found nothing. It raises the flag alone and leaves the contact
    // distance and point as they are.
    if (plat::IntersectTri(&a, &b, &c, &low, &m_moveDir, &u, &v, &t) && t < m_moveLength) m_contact = 1;
    return m_contact;
}

BOOL PointInTriangle(const D3DXVECTOR3& point, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
    const D3DXVECTOR3 e1 = plat::Vec3Normalized(point - a);
    const D3DXVECTOR3 e2 = plat::Vec3Normalized(point - b);
    const D3DXVECTOR3 e3 = plat::Vec3Normalized(point - c);
    // From the middle of an equilateral triangle each pair of corners is 120 degrees apart, 360
    // together. Outside the triangle, or off its plane, the sum falls short of that.
    const double sum = SafeAcos(plat::Vec3Dot(e1, e2)) + SafeAcos(plat::Vec3Dot(e2, e3)) + SafeAcos(plat::Vec3Dot(e3, e1));
    return std::fabs(sum - kFullTurn) <= 0.005 ? 1 : 0;
}

D3DXVECTOR3 ClosestPointOnEdge(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& p) {
    const D3DXVECTOR3 toPoint = p - a;
    D3DXVECTOR3 edge = b - a;
    const float length = plat::Vec3Length(edge);
    edge = plat::Vec3Normalized(edge);
    // Distance along the edge at which p projects, clamped to the ends. For an edge from (0,0,0)
    // to (4,0,0), p = (3,2,0) gives (3,0,0), while p = (6,1,0) gives t = 6 and so b.
    const float t = plat::Vec3Dot(edge, toPoint);
    if (t < 0) return a;
    if (t > length) return b;
    return a + edge * t;
}

// Looks at the edges only, so a p inside the triangle is also moved to an edge;
// SweepSphereTriangle calls it just for points outside.
D3DXVECTOR3 ClosestPointOnTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                                   const D3DXVECTOR3& p) {
    const D3DXVECTOR3 candidates[3] = {ClosestPointOnEdge(a, b, p), ClosestPointOnEdge(b, c, p),
                                       ClosestPointOnEdge(c, a, p)};
    D3DXVECTOR3 best = candidates[0];
    float bestDistance = plat::Vec3Length(p - best);
    for (int k = 1; k < 3; ++k) {
        const float d = plat::Vec3Length(p - candidates[k]);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidates[k];
        }
    }
    return best;
}

float RaySphereDistance(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& centre,
                        float radius) {
    const D3DXVECTOR3 w = centre - origin;
    const float c = plat::Vec3Length(w);
    const float along = plat::Vec3Dot(w, direction);
    // The bracket is the squared distance from the centre to the line. With the centre 5 ahead on
    // the line and radius 1, disc is 1 and the result 5 - 1 = 4, the nearer crossing. An origin
    // inside the sphere, or past it, gives a negative result.
    const float disc = radius * radius - (c * c - along * along);
    if (disc < 0) return -1.0f;
    return along - std::sqrt(disc);
}

DWORD ClassifyPoint(const D3DXVECTOR3& point, const D3DXVECTOR3& planePoint, const D3DXVECTOR3& normal) {
    // Measured from the point to the plane, so the sign is reversed: a point 0.5 in front gives
    // -0.5. Within 0.001 either way it counts as on the plane.
    const float e = plat::Vec3Dot(planePoint - point, normal);
    if (e < -0.001f) return POINT_IN_FRONT;
    if (e > 0.001f) return POINT_BEHIND;
    return POINT_ON_PLANE;
}

BOOL PointInSphere(const D3DXVECTOR3& point, const D3DXVECTOR3& centre, float radius) {
    // Comparing squares saves the root; a point exactly on the surface is outside.
    return plat::Vec3LengthSq(point - centre) < radius * radius ? 1 : 0;
}
