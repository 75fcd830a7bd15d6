// Stand-ins, for as long as their own branch has not landed, for the effect systems: the interface the game calls, doing nothing. They go when that branch is merged.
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

class CBurnMarkSystem {
public:
    CBurnMarkSystem(LPDIRECT3DDEVICE8, float) {}
    void LoadTextures() {}
    void InitDevice(LPDIRECT3DDEVICE8) {}
    void ReleaseDevice() {}
    void SetElapsed(float) {}
    void AddMark(const D3DXVECTOR3&, const D3DXVECTOR3&, const D3DXVECTOR3&, float, float) {}
    void Update(float, float, float) {}
    void Draw() {}
};

class CExplosionSystem {
public:
    explicit CExplosionSystem(LPDIRECT3DDEVICE8) {}
    void LoadTextures() {}
    void InitDevice(LPDIRECT3DDEVICE8) {}
    void RestoreDevice() {}
    void InvalidateDevice() {}
    void ReleaseDevice() {}
    void SetElapsed(float) {}
    void Start(float, float, float) {}
    void Update(float, float, float) {}
    void Draw() {}
};
