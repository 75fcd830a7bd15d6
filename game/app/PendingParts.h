// A stand-in for the bullet system until its own branch lands: the interface the game calls,
// doing nothing. It goes when that branch is merged.
#pragma once

#include "framework/D3DNames.h"

class CAudioManager;
class CPlayerTable;
class CCellGrid;

class CBulletSystem {
public:
    explicit CBulletSystem(LPDIRECT3DDEVICE8) {}
    void InitDevice(LPDIRECT3DDEVICE8) {}
    void ReleaseDevice() {}
    void SetElapsed(float) {}
    int Fire(const D3DXMATRIX&, float, D3DXVECTOR3*, D3DXVECTOR3*) { return -1; }
    int GetBulletsPerPlayer() const { return 12; }
    DWORD GetActiveMask(int) const { return 0; }
    void GetBulletStep(int, int, D3DXVECTOR3*, D3DXVECTOR3*) const {}
    void RemoveOwn(int) {}
    void Remove(int, int) {}
    void Update() {}
    void Draw() {}
};
