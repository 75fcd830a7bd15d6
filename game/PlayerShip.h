// One player slot's spacecraft: pose and flight state, steering, death and respawn countdown, scores
// and name, and the sequence number of the ship-state records that carry it over the network. The
// own ship (slot == the table's local slot) is steered by the player; the others follow their
// owners' states and are moved between them by dead reckoning. Owned by CPlayerTable only.
//
// Threads: every operation except construction, destruction and SetDevice holds the ship's own
// re-entrant lock for its whole duration, and takes no other lock while holding it (no ship
// operation ever holds two ships' locks). SetDevice is game-thread only, while nothing draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "game/Model.h"
#include "platform/math/Math.h"

// The values exchanged with the network code for one ship, in this order.
struct ShipState {
    uint16_t sequence = 0;
    plat::Matrix world;
    float speed = 0.0f;
    plat::Vec3 angularVelocity;
    float throttle = 0.0f;
    plat::Vec3 turnInput;
    DWORD accelerate = 0;
};

class CPlayerShip {
public:
    static constexpr int kNameSize = 32;  // at most 31 characters and the terminating NUL
    static constexpr int kSpawnCount = 8;

    CPlayerShip(plat::GfxDevice* device, int32_t slot, const std::atomic<int32_t>* localSlot, const float* frameTime,
                CModel* shipModel, CModel* noseModel, const plat::Matrix* spawnTable);
    ~CPlayerShip();
    CPlayerShip(const CPlayerShip&) = delete;
    CPlayerShip& operator=(const CPlayerShip&) = delete;

    // Life cycle. A spawn index outside 0..7 places the ship at the origin with the identity pose.
    void Reset();
    void Join(int32_t frags, int32_t suicides, const char* name, int32_t spawnIndex);
    void Respawn(int32_t spawnIndex);
    void SetState(const plat::Matrix& world, float speed, const plat::Vec3& angularVelocity, const char* name,
                  int32_t frags, int32_t suicides, float throttle, const plat::Vec3& turnInput, DWORD accelerate);
    void SetDevice(plat::GfxDevice* device);

    // Flight.
    void ApplyControls(const plat::Vec3& turnInput, float throttle, DWORD accelerate);
    void Extrapolate();
    void UpdateNosePoint();
    void Update();

    // Death and respawn.
    BOOL Kill();
    BOOL TakeDeathStart();
    BOOL TakeRespawnDue();

    // Network state.
    void ApplyRemoteState(const ShipState& state);
    // The same, except that a dead ship ignores the state (its sequence untouched), decided under the lock.
    void ApplyRemoteStateIfAlive(const ShipState& state);
    void GetOutgoingState(ShipState* out);

    // Drawing: the own ship as the nose model under the own-view projection, others as the ship model.
    void Render(const plat::Matrix& ownViewProjection, const plat::Matrix& normalProjection);

    // Queries and score setters.
    BOOL IsActive();
    BOOL IsAlive();
    BOOL IsDead();
    BOOL TakeSpawned();
    plat::Vec3 GetPosition();
    void GetMatrix(plat::Matrix* out);
    void GetAxes(plat::Vec3* forward, plat::Vec3* up);  // rows 2 and 1 of the world matrix
    void GetDeathPosition(plat::Vec3* out);
    void GetNosePoints(plat::Vec3* previous, plat::Vec3* current);
    void GetName(char out[kNameSize]);
    float GetSpeed();
    float GetRadius();
    void GetSphere(plat::Vec3* position, float* radius);
    void GetScore(int32_t* frags, int32_t* suicides);
    void GetNameAndScore(char name[kNameSize], int32_t* frags, int32_t* suicides);
    // Name, Frags and the complete flight state in one lock section.
    void GetInfo(char name[kNameSize], int32_t* frags, plat::Matrix* world, float* speed, plat::Vec3* angularVelocity,
                 float* throttle, plat::Vec3* turnInput, DWORD* accelerate);
    void SetFrags(int32_t frags);
    void SetSuicides(int32_t suicides);
    void StopIfAlive();

    int32_t GetSlot() const { return m_slot; }
    // For tests: the countdown, the sequence and the fresh-state flag.
    float GetRespawnCountdown();
    uint16_t GetSequence();
    BOOL IsFresh();
    plat::Vec3 GetAngularVelocity();

private:
    bool IsOwn() const { return m_localSlot && m_localSlot->load(std::memory_order_acquire) == m_slot; }
    float FrameTime() const { return m_frameTime ? *m_frameTime : 0.0f; }
    void PlaceAtSpawn(int32_t spawnIndex);
    void CopyName(const char* name);
    // Steps 3, 4 and 6 of the steering with the given inputs.
    void Fly(const plat::Vec3& turn, float throttle, DWORD accelerate, bool storeInputs);

    const std::atomic<int32_t>* m_localSlot;
    const float* m_frameTime;
    float m_respawnCountdown = 0.0f;
    plat::GfxDevice* m_device;
    const float m_radius = 20.0f;
    const plat::Vec3 m_noseOffset{0.0f, 0.0f, -4.0f};
    plat::Vec3 m_previousNose;
    plat::Vec3 m_currentNose;
    const float m_maxSpeed = 200.0f;
    BOOL m_fresh = 0;
    BOOL m_respawnDue = 0;
    BOOL m_justSpawned = 0;
    uint16_t m_sequence = 0;
    const plat::Matrix* m_spawnTable;
    std::recursive_mutex m_lock;
    BOOL m_active = 0;
    BOOL m_dead = 0;
    BOOL m_deathHandled = 1;
    plat::Vec3 m_deathPosition;
    CModel* m_shipModel;
    CModel* m_noseModel;
    int32_t m_frags = 0;
    int32_t m_suicides = 0;
    const int32_t m_slot;
    char m_name[kNameSize] = {};
    plat::Matrix m_world;
    float m_speed = 0.0f;
    plat::Vec3 m_angularVelocity;
    float m_throttle = 0.0f;
    plat::Vec3 m_turnInput;
    DWORD m_accelerate = 0;
};
