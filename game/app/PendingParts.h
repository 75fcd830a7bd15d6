// Stand-ins, for as long as their own branches have not landed, for the level and the effect
// systems: the interface the game calls, doing nothing. Each goes away when its real header exists.
#pragma once

#include "framework/D3DNames.h"

class CAudioManager;
class CPlayerTable;
class CCellGrid;

#if __has_include("game/Level.h")
#include "game/Level.h"
#else
class CLevel {
public:
    explicit CLevel(LPDIRECT3DDEVICE8) {}
    void SetAudioAndPlayers(CAudioManager*, CPlayerTable*) {}
    bool Load(const char*, CCellGrid** collision, CCellGrid** drawing) {
        *collision = nullptr;
        *drawing = nullptr;
        return false;
    }
    void RestoreDevice(LPDIRECT3DDEVICE8) {}
    void ReleaseModelResources() {}
    void StartSounds() {}
};
#endif

#if __has_include("game/BulletSystem.h")
#include "game/BulletSystem.h"
#else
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
#endif

#if __has_include("game/BurnMarks.h")
#include "game/BurnMarks.h"
#else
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
#endif

#if __has_include("game/Explosions.h")
#include "game/Explosions.h"
#else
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
#endif

#if __has_include("game/MessageLog.h")
#include "game/MessageLog.h"
#else
class CMessageLog {
public:
    void Age(float) {}
    int GetCapacity() const { return 10; }
    void GetLine(int, char* text, BYTE*, BYTE*, BYTE*) const { text[0] = '\0'; }
};
#endif
