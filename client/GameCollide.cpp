// CGameApp: the collision passes of the play update. Each client tests what it is responsible for
// and reports the rest to the server: its own crash, its own collisions, its own bullets' hits.
#include "game/CellGrid.h"
#include "game/GameSounds.h"
#include "game/PlayerTable.h"
#include "client/GameApp.h"
#include "game/Level.h"
#include "game/MessageLog.h"
#include "game/BurnMarks.h"
#include "game/Explosions.h"
#include "game/BulletSystem.h"
#include "netclient/NetClient.h"

namespace {

// Runs the three collision passes for one client: the local ship against the station, the local
// ship against other ships, and bullets against both. CollideLevel and CollideBullets use the
// collision grid to narrow the triangle tests to the cells a move spans, and m_collider does the
// geometry. Results go two ways: the local tables change at once through KillLocalShip, Remove or
// RemoveOwn, and g_NetClient reports ship deaths and hits to the server. CollideShips also reads
// m_displacements, which must hold the current frame's moves before it runs.
constexpr float kNoHit = 1e7f;
// The effect number handed to PlayAt when a bullet stops at the station.
constexpr int kEffectBulletHitsWall = 3;

// The two face bits of one axis, so AxisRange can serve x, y and z with the same code.
struct AxisFaces {
    BYTE low;
    BYTE high;
};
// Indexed like the cell arrays: 0 is x, 1 is y, 2 is z.
constexpr AxisFaces kFaces[3] = {
    {CELL_FACE_X_LOW, CELL_FACE_X_HIGH}, {CELL_FACE_Y_LOW, CELL_FACE_Y_HIGH}, {CELL_FACE_Z_LOW, CELL_FACE_Z_HIGH}};

// The cells one axis of a move spans, widened by a cell toward each face the sphere touches.
void AxisRange(int a, int b, BYTE fa, BYTE fb, AxisFaces faces, int count, int* low, int* high) {
    // The start cell is the low end, so its low face and the end cell's high face matter. With a =
    // 2 and b = 4, touching both gives 1 to 5; touching neither gives 2 to 4.
    if (a < b) {
        *low = (fa & faces.low) ? a - 1 : a;
        *high = (fb & faces.high) ? b + 1 : b;
    } else if (a > b) {
        *low = (fb & faces.low) ? b - 1 : b;
        *high = (fa & faces.high) ? a + 1 : a;
    } else {
        *low = ((fa | fb) & faces.low) ? a - 1 : a;
        *high = ((fa | fb) & faces.high) ? a + 1 : a;
    }
    // Keeps indices inside the grid. A range wholly outside ends up with low above high, so the
    // caller's loops do not run: cell 12 of 10 gives 12 to 9.
    if (*low < 0) *low = 0;
    if (*high >= count) *high = count - 1;
}

// With a null grid the counts are left as they were, so a caller that reads them after a false
// result must set them first.
bool GridUsable(const CCellGrid* grid, int* nx, int* ny, int* nz) {
    if (!grid) return false;
    grid->GetCellCounts(nx, ny, nz);
    return *nx > 0 && *ny > 0 && *nz > 0;
}

}  // namespace

// Sweeps the local ship's sphere along its nose move, from P to C, through each grid cell it may
// touch.
void CGameApp::CollideLevel() {
    if (!m_players) return;
    const int32_t local = m_players->GetLocalSlot();
    if (local < 0) return;
    // A slot whose join has not placed the ship yet has nothing to crash.
    if (!m_players->IsShipActive(local)) return;
    int counts[3];
    if (!GridUsable(m_collisionGrid, &counts[0], &counts[1], &counts[2])) return;

    const float r = m_players->GetLocalRadius();
    D3DXVECTOR3 P, C;
    m_players->GetNosePoints(local, &P, &C);
    int a[3], b[3];
    m_collisionGrid->CellOfPosition(P.x, P.y, P.z, &a[0], &a[1], &a[2]);
    m_collisionGrid->CellOfPosition(C.x, C.y, C.z, &b[0], &b[1], &b[2]);
    const D3DXVECTOR3 d = C - P;
    // A sphere that reaches over a face can hit triangles listed in the neighbouring cell, even if
    // its centre never enters it. These bits widen the range for that.
    const BYTE fa = m_collisionGrid->SphereTouchesFaces(P.x, P.y, P.z, r, a[0], a[1], a[2]);
    const BYTE fb = m_collisionGrid->SphereTouchesFaces(C.x, C.y, C.z, r, b[0], b[1], b[2]);
    int low[3], high[3];
    for (int k = 0; k < 3; ++k) AxisRange(a[k], b[k], fa, fb, kFaces[k], counts[k], &low[k], &high[k]);

    for (int x = low[0]; x <= high[0]; ++x)
        for (int y = low[1]; y <= high[1]; ++y)
            for (int z = low[2]; z <= high[2]; ++z) {
                if (!m_collider.SweepSphereCell(P, d, m_collisionGrid->GetCellList(x, y, z), r)) continue;
                const DWORD mask = 1u << local;
                // The loops go on after a hit, so several cells may report one. The result of
                // KillLocalShip decides whether a crash is sent.
                if (m_players->KillLocalShip()) g_NetClient.SendCrash(mask, 1);
            }
}

// Tests the local ship against the slots this client answers for and gathers the hits into one
// message.
void CGameApp::CollideShips() {
    if (!m_players) return;
    const int32_t local = m_players->GetLocalSlot();
    // The upper limit guards m_displacements, which has 8 entries.
    if (local < 0 || local >= 8) return;
    if (!m_players->IsShipActive(local)) return;

    D3DXVECTOR3 Pl, Cl;
    m_players->GetNosePoints(local, &Pl, &Cl);
    const float rl = m_players->GetLocalRadius();
    const D3DXVECTOR3 dl = m_displacements[local];

    // Of two slots, the pair is tested by the higher one when they share parity, else by the lower.
    int order[8];
    // For local slot 3 the loops give 1, then 4 and 6. Slot 4 gets 0, 2, 5 and 7, so the pair 3
    // and 4 is tested by slot 3 alone.
    int n = 0;
    for (int s = local % 2; s < local; s += 2) order[n++] = s;
    for (int s = local + 1; s < 8; s += 2) order[n++] = s;

    DWORD mask = 0;
    for (int k = 0; k < n; ++k) {
        const int s = order[k];
        if (!m_players->IsShipAlive(s)) continue;
        D3DXVECTOR3 Ps, Cs;
        m_players->GetNosePoints(s, &Ps, &Cs);
        const float rs = m_players->GetShipRadius(s);
        // Each hit adds both ships' bits: local slot 3 against slot 4 gives 8 + 16 = 24.
        if (m_collider.SphereHitsSphere(Pl, rl, dl, Ps, rs)) mask |= (1u << s) | (1u << local);
    }
    // Sent after the loop, so one message names all ships hit, and just when KillLocalShip reports
    // success.
    if (mask != 0 && m_players->KillLocalShip()) g_NetClient.SendShipCollision(mask, 0);
}

// Finds the nearest thing each live bullet meets in this step. Station hits are worked out for
// every active player's bullets, ship hits just for the local player's.
void CGameApp::CollideBullets() {
    if (!m_players || !m_bullets) return;
    const int32_t local = m_players->GetLocalSlot();
    const int32_t slots = m_players->GetSlotCount();
    const int32_t active = m_players->GetActiveMask();
    const int perPlayer = m_bullets->GetBulletsPerPlayer();
    // Zeroed because GridUsable leaves them untouched when there is no grid.
    int counts[3] = {0, 0, 0};
    const bool station = GridUsable(m_collisionGrid, &counts[0], &counts[1], &counts[2]);

    for (int p = 0; p < slots && p < 8; ++p) {
        if (!(active & (1 << p))) continue;
        const DWORD bullets = m_bullets->GetActiveMask(p);
        for (int b = 0; b < perPlayer; ++b) {
            if (!(bullets & (1u << b))) continue;
            // Start beyond any hit, so the first real distance is taken.
            float nearestShip = kNoHit, nearestStation = kNoHit;
            int victim = -1;
            D3DXVECTOR3 pos, step;
            m_bullets->GetBulletStep(b, p, &pos, &step);

            if (p == local) {
                for (int s = 0; s < slots && s < 8; ++s) {
                    // The shooter's own ship is left out, as are empty slots and dead ships.
                    if (!(active & (1 << s)) || s == local || !m_players->IsShipAlive(s)) continue;
                    D3DXVECTOR3 Ps, Cs;
                    m_players->GetNosePoints(s, &Ps, &Cs);
                    const float rs = m_players->GetShipRadius(s);
                    const float dist = m_collider.SegmentHitsSphere(Ps, rs, pos, step);
                    // -1 means a miss and must be ruled out first, since it would pass as the
                    // smallest distance.
                    if (dist != -1.0f && dist < nearestShip) {
                        nearestShip = dist;
                        victim = s;
                    }
                }
            }

            if (station) {
                const D3DXVECTOR3 end = pos + step;
                int a[3], e[3];
                m_collisionGrid->CellOfPosition(pos.x, pos.y, pos.z, &a[0], &a[1], &a[2]);
                m_collisionGrid->CellOfPosition(end.x, end.y, end.z, &e[0], &e[1], &e[2]);
                int low[3], high[3];
                for (int k = 0; k < 3; ++k) {
                    // The step may run either way along an axis, so the ends are sorted: from cell
                    // 5 to cell 3 gives 3 to 5.
                    low[k] = a[k] < e[k] ? a[k] : e[k];
                    high[k] = a[k] < e[k] ? e[k] : a[k];
                    if (low[k] < 0) low[k] = 0;
                    if (high[k] >= counts[k]) high[k] = counts[k] - 1;
                }
                for (int x = low[0]; x <= high[0]; ++x)
                    for (int y = low[1]; y <= high[1]; ++y)
                        for (int z = low[2]; z <= high[2]; ++z) {
                            D3DXVECTOR3 c1, c2, c3;
                            float u = 0, v = 0;
                            const float dist = m_collider.RayHitsCellTriangles(
                                pos, step, m_collisionGrid->GetCellList(x, y, z), &c1, &c2, &c3, &u, &v);
                            if (dist != -1.0f && dist < nearestStation) {
                                nearestStation = dist;
                                if (m_burnMarks) m_burnMarks->AddMark(c1, c2, c3, u, v);
                            }
                        }
            }

            // An exact comparison works here because both variables hold kNoHit itself until a hit
            // replaces it.
            if (nearestShip == kNoHit && nearestStation == kNoHit) continue;
            // A tie goes to the station. nearestShip can only be smaller for a local bullet, so
            // victim is a valid slot and RemoveOwn needs no player number.
            if (nearestShip < nearestStation) {
                m_bullets->RemoveOwn(b);
                g_NetClient.SendHit(victim, b);
            } else {
                m_bullets->Remove(p, b);
                // The sound is placed at the bullet's position at the start of the step.
                if (m_sounds) m_sounds->PlayAt(pos.x, pos.y, pos.z, kEffectBulletHitsWall);
            }
        }
    }
}
