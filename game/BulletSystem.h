// Every bullet in flight on this client: 12 for each of the 8 player slots, created once and reused.
// The local player's bullets are fired by the game update; the other players' are spawned from the
// shot records the server relays. Each bullet is drawn as two spinning instances of one mesh.
//
// Thread rules: the game thread fires, moves, queries and draws; the network side may set the local
// slot and spawn or remove remote bullets from its own thread. Every public operation takes the
// system's lock (a leaf: nothing outside the system is called while it is held, the two models aside),
// so either threading of the caller is safe. Slots outside 0..7, bullet indices outside 0..11, and
// shots that are not finite or faster than kMaxShotSpeed are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "game/Model.h"
#include "platform/gfx/Device.h"

class CBullet {
public:
    static constexpr float kSpeed = 1600.0f;
    static constexpr float kLifetime = 3.0f;

    CBullet(plat::GfxDevice* device, const float& frameTime, int32_t ownerSlot, CModel* mesh1, CModel* mesh2);
    ~CBullet() = default;

    // At rest: inactive, age 0, position and velocity zero, both orientations identity.
    void Reset();
    void Deactivate() { m_active = 0; }
    void SetDevice(plat::GfxDevice* device) { m_device = device; }
    // A local shot from the shooter's world matrix and speed; writes the start and the velocity.
    void Spawn(const plat::Matrix& shooter, float shooterSpeed, plat::Vec3* start, plat::Vec3* velocity);
    // Another player's shot: both instances in the shooter's orientation at full size.
    void SpawnAt(const plat::Vec3& start, const plat::Vec3& velocity, const plat::Matrix& shooter);
    void Move();
    void GetStep(plat::Vec3* position, plat::Vec3* step) const;
    bool IsFree() const { return m_active == 0; }
    bool IsActive() const { return m_active != 0; }
    void Draw();

    // For tests.
    int32_t GetOwner() const { return m_ownerSlot; }
    float GetAge() const { return m_age; }
    const plat::Vec3& GetPosition() const { return m_position; }
    const plat::Vec3& GetVelocity() const { return m_velocity; }
    const plat::Matrix& GetOrientation1() const { return m_orientation1; }
    const plat::Matrix& GetOrientation2() const { return m_orientation2; }
    const plat::Matrix& GetWorld1() const { return m_world1; }
    const plat::Matrix& GetWorld2() const { return m_world2; }

private:
    void PlaceWorld();

    float m_speed = kSpeed;
    plat::GfxDevice* m_device;
    DWORD m_active = 0;
    const float& m_frameTime;
    float m_age = 0;
    float m_lifetime = kLifetime;
    int32_t m_ownerSlot;
    plat::Vec3 m_position;
    plat::Vec3 m_velocity;
    plat::Matrix m_orientation1;
    plat::Matrix m_orientation2;
    CModel* m_mesh1;
    CModel* m_mesh2;
    plat::Matrix m_world1;
    plat::Matrix m_world2;
};

class CBulletSystem {
public:
    static constexpr int kSlots = 8;
    static constexpr int kBulletsPerPlayer = 12;
    static constexpr float kShotThreshold = 10.0f;
    // A relayed shot faster than this is dropped. Honest shots fly at 1600 plus the ship's speed, which
    // stays within a few hundred units per second.
    static constexpr float kMaxShotSpeed = 10000.0f;

    // Loads the two instances of Gfx/Bullets/Badassbullet/Badassbullet.x (textures from its folder)
    // and creates the 96 bullets.
    explicit CBulletSystem(plat::GfxDevice* device);
    CBulletSystem(const CBulletSystem&) = delete;
    CBulletSystem& operator=(const CBulletSystem&) = delete;
    ~CBulletSystem();

    void InitDevice(plat::GfxDevice* device);
    void ReleaseDevice();
    void SetLocalPlayer(int32_t slot);
    void SetElapsed(float frameTime);
    // Fires a local bullet when joined, the interval has passed and one of the 12 is free: returns its
    // index and writes its start and velocity; otherwise -1 and the outputs are left alone.
    int Fire(const plat::Matrix& shooterWorld, float shooterSpeed, plat::Vec3* start, plat::Vec3* velocity);
    void SpawnRemote(int32_t slot, int32_t bullet, const plat::Vec3& start, const plat::Vec3& velocity,
                     const plat::Matrix& shooterWorld);
    void RemoveRemote(int32_t slot, int32_t bullet);
    void RemoveOwn(int32_t bullet);
    void Remove(int32_t slot, int32_t bullet);
    int GetBulletsPerPlayer() const { return kBulletsPerPlayer; }
    DWORD GetActiveMask(int32_t slot) const;
    // Note the order: bullet index first. Writes the position and velocity x frame time (zero vectors
    // when not joined or out of range).
    void GetBulletStep(int32_t bullet, int32_t slot, plat::Vec3* position, plat::Vec3* step) const;
    void Update();
    void Draw();
    void ResetBullet(int32_t slot, int32_t bullet);

    // For tests and benches (read on the thread that drives the system).
    int32_t GetLocalSlot() const;
    float GetShotTimer() const;
    const CBullet& GetBullet(int32_t slot, int32_t bullet) const { return *m_bullets[slot * kBulletsPerPlayer + bullet]; }
    const CModel* GetMesh1() const { return m_mesh1.get(); }
    const CModel* GetMesh2() const { return m_mesh2.get(); }

private:
    static bool ValidSlot(int32_t slot) { return slot >= 0 && slot < kSlots; }
    static bool ValidBullet(int32_t bullet) { return bullet >= 0 && bullet < kBulletsPerPlayer; }
    CBullet& At(int32_t slot, int32_t bullet) { return *m_bullets[slot * kBulletsPerPlayer + bullet]; }

    mutable std::mutex m_lock;
    plat::GfxDevice* m_device;
    float m_frameTime = 0;
    int32_t m_localSlot = -1;
    float m_shotTimer = 0;
    float m_shotThreshold = kShotThreshold;
    std::unique_ptr<CModel> m_mesh1;
    std::unique_ptr<CModel> m_mesh2;
    std::unique_ptr<CBullet> m_bullets[kSlots * kBulletsPerPlayer];
};
