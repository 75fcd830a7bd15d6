// The game's two level passes as the collision code runs them, for tests and benches: a ship's
// sphere swept over the box of collision cells its move spans (widened toward the faces it touches),
// and a bullet's step against the cells between its two ends.
#pragma once

#include "game/CellGrid.h"
#include "game/Collider.h"

namespace stationtest {

// True at the first cell that reports a contact; the collider then holds that query's state.
inline bool SweepAgainstStation(const CCellGrid& grid, CCollider& collider, const plat::Vec3& from,
                                const plat::Vec3& to, float radius) {
    int a[3], b[3], n[3];
    grid.CellOfPosition(from.x, from.y, from.z, a);
    grid.CellOfPosition(to.x, to.y, to.z, b);
    grid.GetCellCounts(&n[0], &n[1], &n[2]);
    const BYTE fa = grid.SphereTouchesFaces(from.x, from.y, from.z, radius, a[0], a[1], a[2]);
    const BYTE fb = grid.SphereTouchesFaces(to.x, to.y, to.z, radius, b[0], b[1], b[2]);
    const BYTE lowBit[3] = {CELL_FACE_X_LOW, CELL_FACE_Y_LOW, CELL_FACE_Z_LOW};
    const BYTE highBit[3] = {CELL_FACE_X_HIGH, CELL_FACE_Y_HIGH, CELL_FACE_Z_HIGH};
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        if (a[k] < b[k]) {
            lo[k] = (fa & lowBit[k]) ? a[k] - 1 : a[k];
            hi[k] = (fb & highBit[k]) ? b[k] + 1 : b[k];
        } else if (a[k] > b[k]) {
            lo[k] = (fb & lowBit[k]) ? b[k] - 1 : b[k];
            hi[k] = (fa & highBit[k]) ? a[k] + 1 : a[k];
        } else {
            lo[k] = ((fa | fb) & lowBit[k]) ? a[k] - 1 : a[k];
            hi[k] = ((fa | fb) & highBit[k]) ? a[k] + 1 : a[k];
        }
        if (lo[k] < 0) lo[k] = 0;
        if (hi[k] >= n[k]) hi[k] = n[k] - 1;
    }
    const plat::Vec3 move = to - from;
    for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y)
            for (int z = lo[2]; z <= hi[2]; ++z)
                if (collider.SweepSphereCell(from, move, grid.GetCellList(x, y, z), radius)) return true;
    return false;
}

// The nearest station distance along the step, or -1.
inline float BulletAgainstStation(const CCellGrid& grid, const CCollider& collider, const plat::Vec3& pos,
                                  const plat::Vec3& step) {
    const plat::Vec3 end = pos + step;
    int a[3], b[3], n[3];
    grid.CellOfPosition(pos.x, pos.y, pos.z, a);
    grid.CellOfPosition(end.x, end.y, end.z, b);
    grid.GetCellCounts(&n[0], &n[1], &n[2]);
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = a[k] < b[k] ? a[k] : b[k];
        hi[k] = a[k] < b[k] ? b[k] : a[k];
        if (lo[k] < 0) lo[k] = 0;
        if (hi[k] >= n[k]) hi[k] = n[k] - 1;
    }
    float nearest = 1e7f;
    plat::Vec3 c1, c2, c3;
    float u, v;
    for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y)
            for (int z = lo[2]; z <= hi[2]; ++z) {
                const float d = collider.RayHitsCellTriangles(pos, step, grid.GetCellList(x, y, z), &c1, &c2, &c3, &u, &v);
                if (d != -1.0f && d < nearest) nearest = d;
            }
    return nearest == 1e7f ? -1.0f : nearest;
}

}  // namespace stationtest
