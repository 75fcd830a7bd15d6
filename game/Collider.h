// The game's collision geometry: sphere against sphere, segment against sphere, a ray against the
// triangles of one collision cell, and a moving sphere against them. The level queries read the
// triangles straight from the cell nodes' vertex buffers (32-byte vertices, position first) and
// 16-bit index buffers, locked read-only once per node.
//
// The only state is that of the current swept-sphere query, rebuilt by each one. Game thread only.
#pragma once

#include "framework/D3DNames.h"

struct CellDrawNode;

class CCollider {
public:
    CCollider() = default;

    // 1 when sphere 1, moved by its displacement, overlaps sphere 2 (touching is no overlap).
    BOOL SphereHitsSphere(const D3DXVECTOR3& centre1, float radius1, const D3DXVECTOR3& displacement1,
                          const D3DXVECTOR3& centre2, float radius2) const;
    // Distance from the start to the segment's point nearest the centre when that point lies strictly
    // inside the segment and within the radius, else -1.
    float SegmentHitsSphere(const D3DXVECTOR3& centre, float radius, const D3DXVECTOR3& start,
                            const D3DXVECTOR3& displacement) const;
    // Distance from the origin to the nearest triangle of the list that the ray reaches within its
    // length (strictly), or -1. On a hit the corners (in index order) and the barycentric u, v of the
    // hit point are written; otherwise the outputs are left alone.
    float RayHitsCellTriangles(const D3DXVECTOR3& origin, const D3DXVECTOR3& ray, CellDrawNode* firstNode,
                               D3DXVECTOR3* corner1, D3DXVECTOR3* corner2, D3DXVECTOR3* corner3, float* u,
                               float* v) const;
    // 1 when the sphere, moved by the displacement, touches a triangle of the list; stops at the first.
    BOOL SweepSphereCell(const D3DXVECTOR3& position, const D3DXVECTOR3& displacement, CellDrawNode* firstNode,
                         float radius);
    // One triangle (world corners) against the prepared sweep; returns the contact flag after it.
    BOOL SweepSphereTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2);
    void PrepareSweep(const D3DXVECTOR3& position, const D3DXVECTOR3& displacement, float radius);

    // The sweep state, for tests.
    BOOL Contact() const { return m_contact; }
    float ContactDistance() const { return m_contactDistance; }
    const D3DXVECTOR3& ContactPoint() const { return m_contactPoint; }

private:
    // In unit-sphere space (world divided by the radius).
    D3DXVECTOR3 m_move;
    D3DXVECTOR3 m_moveDir;
    float m_moveLength = 0;
    D3DXVECTOR3 m_centre;
    float m_radius = 1;
    BOOL m_contact = 0;
    float m_contactDistance = 0;
    D3DXVECTOR3 m_contactPoint;
};

// Classification results of ClassifyPoint.
constexpr DWORD POINT_IN_FRONT = 16, POINT_BEHIND = 1, POINT_ON_PLANE = 256;

// 1 when the point lies inside the triangle (its angles to the corners sum to a full turn, within
// 0.005); a point on an edge is inside, a corner itself is not.
BOOL PointInTriangle(const D3DXVECTOR3& point, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);
D3DXVECTOR3 ClosestPointOnEdge(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& p);
// The point of the triangle's edges nearest p (ties keep ab, then bc).
D3DXVECTOR3 ClosestPointOnTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                                   const D3DXVECTOR3& p);
// Distance along the unit direction to the sphere, or -1 when the ray's line misses it.
float RaySphereDistance(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& centre,
                        float radius);
DWORD ClassifyPoint(const D3DXVECTOR3& point, const D3DXVECTOR3& planePoint, const D3DXVECTOR3& normal);
BOOL PointInSphere(const D3DXVECTOR3& point, const D3DXVECTOR3& centre, float radius);
