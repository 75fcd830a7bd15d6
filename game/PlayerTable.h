// The client's table of the eight player slots: one CPlayerShip per slot, the two ship models they
// share, the level's spawn points, the local slot (the client's own, -1 until its join arrives), the
// frame time the ships read and the scoreboard order. The only way into the ships.
//
// Threads: the table has no lock of its own. Each ship operation runs under that ship's lock; the
// table takes ships' locks one at a time, never two at once. The local slot is atomic. Spawn points
// are set before the network starts; SetDevice, ReleaseModels, SetFrameTime, SortRanking and the
// drawing run on the game thread. Join and respawn of the own ship aim the camera (which has its own
// lock) before any ship lock is taken.
//
// Slots and spawn indices come from the network: a slot outside 0..7 is treated as a free slot
// (nothing happens, neutral values, an empty name); a spawn index outside 0..7 as an undefined spawn
// point (the identity pose).
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "game/ChaseCamera.h"
#include "game/Model.h"
#include "game/PlayerShip.h"

class CPlayerTable {
public:
    static constexpr int32_t kSlotCount = 8;

    CPlayerTable(plat::GfxDevice* device, CChaseCamera* camera);
    ~CPlayerTable();
    CPlayerTable(const CPlayerTable&) = delete;
    CPlayerTable& operator=(const CPlayerTable&) = delete;

    // Life cycle and device.
    void SetDevice(plat::GfxDevice* device);
    void ReleaseModels();
    void SetFrameTime(float seconds);
    int32_t GetSpawnPointCount() const { return kSlotCount; }
    void SetSpawnPoint(int32_t index, const plat::Matrix& matrix);

    // Every frame and drawing.
    void SteerLocalShip(const plat::Vec3& turnInput, float throttle, DWORD accelerate);
    void UpdateShips();
    void RenderShips(const plat::Matrix& ownViewProjection, const plat::Matrix& normalProjection);

    // The local ship; neutral values while the client has no slot.
    int32_t GetLocalSlot() const;
    BOOL IsLocalDead();
    float GetLocalSpeed();
    void GetLocalPosition(plat::Vec3* out);
    plat::Matrix* GetLocalMatrix(plat::Matrix* out);
    plat::Matrix* GetLocalRotation(plat::Matrix* out);
    void GetLocalAxes(plat::Vec3* forward, plat::Vec3* up);
    float GetLocalRadius();
    BOOL TakeLocalSpawned();
    BOOL TakeRespawnDue();
    BOOL KillLocalShip();
    void StopLocalShip();
    // Without a local ship: identity matrix, every other value 0, the sequence left as it was.
    void GetOutgoingState(ShipState* out);
    // Without a local ship only *slot is written (-1).
    void GetLocalInfo(int32_t* slot, char name[CPlayerShip::kNameSize], int32_t* frags, plat::Matrix* world,
                      float* speed, plat::Vec3* angularVelocity, float* throttle, float* turnX, float* turnY,
                      float* turnZ, DWORD* accelerate);

    // Any slot.
    int32_t GetSlotCount() const { return kSlotCount; }
    int32_t CountActive();
    int32_t GetActiveMask();
    int32_t TakeSpawnedMask();
    BOOL IsShipActive(int32_t slot);
    BOOL IsShipAlive(int32_t slot);
    BOOL TakeDeathStart(int32_t slot);
    void GetDeathPosition(int32_t slot, plat::Vec3* out);
    plat::Vec3 GetShipPosition(int32_t slot);
    void GetAllPositions(plat::Vec3 out[kSlotCount]);
    void GetShipMatrix(int32_t slot, plat::Matrix* out);
    void GetShipSphere(int32_t slot, plat::Vec3* position, float* radius);
    float GetShipRadius(int32_t slot);
    void GetNosePoints(int32_t slot, plat::Vec3* previous, plat::Vec3* current);
    void GetShipName(int32_t slot, char out[CPlayerShip::kNameSize]);
    void SetFrags(int32_t slot, int32_t frags);
    void SetSuicides(int32_t slot, int32_t suicides);
    BOOL KillShip(int32_t slot);
    void ResetShip(int32_t slot);
    void JoinShip(int32_t slot, int32_t frags, int32_t suicides, BOOL isLocal, const char* name, int32_t spawnIndex);
    void RespawnShip(int32_t slot, int32_t spawnIndex);
    void SetShipInfo(int32_t slot, const plat::Matrix& world, float speed, const plat::Vec3& angularVelocity,
                     const char* name, int32_t frags, int32_t suicides, float throttle, const plat::Vec3& turnInput,
                     DWORD accelerate);
    // A dead ship ignores the state and keeps its stored sequence.
    void ApplyRemoteState(int32_t slot, const ShipState& state);
    void ApplyRemoteState(int32_t slot, uint16_t sequence, const plat::Matrix& world, float speed,
                          const plat::Vec3& angularVelocity, float throttle, const plat::Vec3& turnInput,
                          DWORD accelerate);

    // Scoreboard.
    void SortRanking();
    void GetRankedEntry(int32_t position, char name[CPlayerShip::kNameSize], int32_t* frags, int32_t* suicides);

    // For tests and the picture.
    CPlayerShip* GetShip(int32_t slot) { return Valid(slot) ? m_ships[slot].get() : nullptr; }
    CModel* GetShipModel() const { return m_shipModel; }
    CModel* GetNoseModel() const { return m_noseModel; }
    int32_t GetRanking(int32_t position) const { return m_ranking[position & 7]; }

private:
    static bool Valid(int32_t slot) { return slot >= 0 && slot < kSlotCount; }
    // The local ship, or null without one.
    CPlayerShip* Local();
    plat::Matrix SpawnMatrix(int32_t index) const;

    plat::GfxDevice* m_device;
    CChaseCamera* m_camera;
    std::atomic<int32_t> m_localSlot{-1};
    std::array<plat::Matrix, kSlotCount> m_spawnMatrices;
    std::array<int32_t, kSlotCount> m_ranking;
    float m_frameTime = 0.0f;
    CModel* m_shipModel = nullptr;
    CModel* m_noseModel = nullptr;
    std::array<std::unique_ptr<CPlayerShip>, kSlotCount> m_ships;
};
