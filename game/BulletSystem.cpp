/*
 * Moves, draws and recycles a fixed pool of bullets. Fire takes the first free bullet of the local
 * slot, while SpawnRemote writes straight into the slot and index it is given; Update then ages
 * and moves the pool, and Draw renders it. Bullets read the frame time through a reference to the
 * system's own field, so SetElapsed must run before Update for a step to have the right length.
 * The lock is not recursive, so a method holding it must not call another public method that takes
 * it.
 */
#include "game/BulletSystem.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// Puts the current directory back on every way out.
class WorkingDirGuard {
public:
    WorkingDirGuard() { m_saved = std::filesystem::current_path(m_error); }
    // Restores only a directory that was really read; after a failed read m_saved is no usable
    // target.
    ~WorkingDirGuard() {
        if (!m_error) {
            std::error_code ec;
            std::filesystem::current_path(m_saved, ec);
        }
    }
    bool Ok() const { return !m_error; }
    const std::filesystem::path& Saved() const { return m_saved; }

private:
    std::filesystem::path m_saved;
    std::error_code m_error;
};

// Needed before any speed limit: a comparison with NaN is false, so a NaN velocity would pass a
// greater-than test.
bool Finite(const plat::Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The matrix without its translation (the fourth column stays).
plat::Matrix WithoutTranslation(const plat::Matrix& m) {
    plat::Matrix r = m;
    r.m[3][0] = r.m[3][1] = r.m[3][2] = 0.0f;
    return r;
}

}  // namespace

// Keeps a reference to the frame time and bare pointers to the meshes, so their owner must outlive
// the bullet.
CBullet::CBullet(plat::GfxDevice* device, const float& frameTime, int32_t ownerSlot, CModel* mesh1, CModel* mesh2)
    : m_device(device), m_frameTime(frameTime), m_ownerSlot(ownerSlot), m_mesh1(mesh1), m_mesh2(mesh2) {
    Reset();
}

// World matrices, device and meshes stay untouched; PlaceWorld refreshes the matrices at the next
// spawn.
void CBullet::Reset() {
    m_active = 0;
    m_age = 0;
    m_position = plat::Vec3();
    m_velocity = plat::Vec3();
    plat::MatrixIdentity(&m_orientation1);
    plat::MatrixIdentity(&m_orientation2);
}

void CBullet::PlaceWorld() {
    plat::Matrix t;
    plat::MatrixTranslation(&t, m_position.x, m_position.y, m_position.z);
    // With row vectors the left matrix applies first: the mesh turns about its own origin and is
    // then moved. The other order would swing it around the world origin.
    m_world1 = m_orientation1 * t;
    m_world2 = m_orientation2 * t;
}

void CBullet::Spawn(const plat::Matrix& shooter, float shooterSpeed, plat::Vec3* start, plat::Vec3* velocity) {
    Reset();
    const plat::Vec3 up(shooter.m[1][0], shooter.m[1][1], shooter.m[1][2]);
    const plat::Vec3 forward(shooter.m[2][0], shooter.m[2][1], shooter.m[2][2]);
    const plat::Vec3 at(shooter.m[3][0], shooter.m[3][1], shooter.m[3][2]);
    // Starts 9 above and 12 behind the shooter's origin, along the shooter's own axes. With an
    // identity matrix and speed 100 the start is (0, 9, -12) and the velocity (0, 0, 1700).
    m_position = at + up * 9.0f - forward * 12.0f;
    m_velocity = forward * (shooterSpeed + m_speed);
    m_orientation2 = WithoutTranslation(shooter);
    plat::Matrix scale;
    plat::MatrixScaling(&scale, 0.6f, 0.6f, 0.6f);
    // Only the first instance is shrunk to 0.6. The scale sits on the left so that it acts in the
    // mesh's own axes.
    m_orientation1 = scale * m_orientation2;
    m_age = 0;
    m_active = 1;
    PlaceWorld();  // drawn right even before its first move
    if (start) *start = m_position;
    if (velocity) *velocity = m_velocity;
}

void CBullet::SpawnAt(const plat::Vec3& start, const plat::Vec3& velocity, const plat::Matrix& shooter) {
    Reset();
    m_position = start;
    m_velocity = velocity;
    m_orientation1 = m_orientation2 = WithoutTranslation(shooter);
    m_age = 0;
    m_active = 1;
    PlaceWorld();
}

void CBullet::Move() {
    if (!m_active) return;
    const float dt = m_frameTime;
    // The frame time is taken as seconds here: at 0.02 a velocity of 1600 moves the bullet 32
    // units.
    m_age += dt;
    m_position += m_velocity * dt;
    plat::Matrix spin;
    plat::MatrixRotationZ(&spin, 3.0f * dt);
    // Multiplying the spin from the left turns the mesh about its own z axis, whatever way the
    // shooter faced. The two instances turn at different rates, 3 and 5 times dt, and so drift
    // apart.
    m_orientation1 = spin * m_orientation1;
    plat::MatrixRotationZ(&spin, 5.0f * dt);
    m_orientation2 = spin * m_orientation2;
    PlaceWorld();
    // Tested after the move, so an expired bullet is free for Fire as soon as this update ends.
    if (m_age >= m_lifetime) Reset();  // the world matrices keep their last values
}

// After a Move the position is the new one, and the step leads to where the next Move would take
// it at the same frame time. A deactivated bullet still reports its last values, so check the
// active mask first.
void CBullet::GetStep(plat::Vec3* position, plat::Vec3* step) const {
    if (position) *position = m_position;
    if (step) *step = m_velocity * m_frameTime;
}

void CBullet::Draw() {
    if (!m_active || !m_device) return;
    m_device->SetTransform(D3DTS_WORLD, &m_world1);
    if (m_mesh1) m_mesh1->hrDraw();
    m_device->SetTransform(D3DTS_WORLD, &m_world2);
    if (m_mesh2) m_mesh2->hrDraw();
}

CBulletSystem::CBulletSystem(plat::GfxDevice* device) : m_device(device) {
    {
        // The mesh names its textures bare, so they are looked up from inside its folder.
        WorkingDirGuard guard;
        std::string path;
        if (guard.Ok()) {
            const std::filesystem::path folder = guard.Saved() / "Gfx" / "Bullets" / "Badassbullet";
            // Built from the saved directory before the change below, so the path does not depend
            // on the current directory.
            path = (folder / "Badassbullet.x").string();
            std::error_code ec;
            std::filesystem::current_path(folder, ec);
            if (ec) path.clear();  // the models stay empty, as for a file that does not load
        }
        m_mesh1 = std::make_unique<CModel>(device, path.empty() ? nullptr : path.c_str(), 1);
        m_mesh2 = std::make_unique<CModel>(device, path.empty() ? nullptr : path.c_str(), 1);
    }
    // Bullets lie slot by slot: bullet 5 of slot 2 is at 2 * 12 + 5 = 29. The other lookups rely
    // on this layout.
    for (int slot = 0; slot < kSlots; ++slot)
        for (int b = 0; b < kBulletsPerPlayer; ++b)
            m_bullets[slot * kBulletsPerPlayer + b] =
                std::make_unique<CBullet>(device, m_frameTime, slot, m_mesh1.get(), m_mesh2.get());
}

CBulletSystem::~CBulletSystem() {
    if (m_mesh1) m_mesh1->Destroy();
    if (m_mesh2) m_mesh2->Destroy();
}

void CBulletSystem::InitDevice(plat::GfxDevice* device) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_device = device;
    m_mesh1->hrRestore(device);
    m_mesh2->hrRestore(device);
    // Each bullet holds its own device pointer, which would otherwise still name the earlier
    // device.
    for (auto& b : m_bullets) b->SetDevice(device);
}

void CBulletSystem::ReleaseDevice() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_mesh1->Release();
    m_mesh2->Release();
}

void CBulletSystem::SetLocalPlayer(int32_t slot) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A slot out of range, -1 included, leaves the current one in place, so this call cannot undo
    // a join.
    if (ValidSlot(slot)) m_localSlot = slot;
}

void CBulletSystem::SetElapsed(float frameTime) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_frameTime = frameTime;
}

int CBulletSystem::Fire(const plat::Matrix& shooterWorld, float shooterSpeed, plat::Vec3* start, plat::Vec3* velocity) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_localSlot == -1) return -1;
    // The timer gains 96 frame times per update, so a threshold of 10 means about 10 / 96 = 0.104
    // seconds between shots.
    if (m_shotTimer < m_shotThreshold) return -1;
    for (int b = 0; b < kBulletsPerPlayer; ++b) {
        CBullet& bullet = At(m_localSlot, b);
        if (!bullet.IsFree()) continue;
        bullet.Spawn(shooterWorld, shooterSpeed, start, velocity);
        // What the timer ran past the interval counts towards the next shot, so the rate is the
        // interval's at any frame rate; at most one update's worth, so a pause gives no burst.
        const float perUpdate = static_cast<float>(kSlots * kBulletsPerPlayer) * m_frameTime;
        // At frame time 0.02 an update adds 1.92, so the sixth reaches 11.52 and firing leaves
        // 1.52. After a long pause with the timer at 50, the remainder of 40 is cut to 1.92.
        m_shotTimer = std::min(m_shotTimer - m_shotThreshold, std::min(perUpdate, m_shotThreshold));
        return b;
    }
    // With all 12 in flight the timer is not spent, so a shot can go out as soon as a bullet frees
    // up.
    return -1;
}

void CBulletSystem::SpawnRemote(int32_t slot, int32_t bullet, const plat::Vec3& start, const plat::Vec3& velocity,
                                const plat::Matrix& shooterWorld) {
    if (!ValidSlot(slot) || !ValidBullet(bullet)) return;
    // Compares squares to spare the root. A finite velocity whose square overflows becomes
    // infinite and is dropped as well.
    if (!Finite(start) || !Finite(velocity) || plat::Vec3LengthSq(velocity) > kMaxShotSpeed * kMaxShotSpeed) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_localSlot == -1 || slot == m_localSlot) return;  // the shooter spawned its own already
    // A bullet still in flight at this index is overwritten and starts afresh at age 0.
    At(slot, bullet).SpawnAt(start, velocity, shooterWorld);
}

void CBulletSystem::RemoveRemote(int32_t slot, int32_t bullet) {
    if (!ValidSlot(slot) || !ValidBullet(bullet)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    // The local slot is left alone here; RemoveOwn and Remove can clear local bullets.
    if (slot == m_localSlot) return;
    At(slot, bullet).Deactivate();
}

void CBulletSystem::RemoveOwn(int32_t bullet) {
    if (!ValidBullet(bullet)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_localSlot == -1) return;
    At(m_localSlot, bullet).Deactivate();
}

void CBulletSystem::Remove(int32_t slot, int32_t bullet) {
    if (!ValidSlot(slot) || !ValidBullet(bullet)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_localSlot == -1) return;
    At(slot, bullet).Deactivate();
}

// Bit b stands for bullet b: with bullets 0 and 3 in flight the mask is 1 + 8 = 9.
DWORD CBulletSystem::GetActiveMask(int32_t slot) const {
    if (!ValidSlot(slot)) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_localSlot == -1) return 0;
    DWORD mask = 0;
    for (int b = 0; b < kBulletsPerPlayer; ++b)
        if (m_bullets[slot * kBulletsPerPlayer + b]->IsActive()) mask |= 1u << b;
    return mask;
}

void CBulletSystem::GetBulletStep(int32_t bullet, int32_t slot, plat::Vec3* position, plat::Vec3* step) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_localSlot == -1 || !ValidSlot(slot) || !ValidBullet(bullet)) {
        // Outputs are zeroed rather than left alone, so a caller never works with stale vectors.
        if (position) *position = plat::Vec3();
        if (step) *step = plat::Vec3();
        return;
    }
    m_bullets[slot * kBulletsPerPlayer + bullet]->GetStep(position, step);
}

void CBulletSystem::Update() {
    std::lock_guard<std::mutex> hold(m_lock);
    // The timer grows once per bullet slot, 96 times the frame time per update, as many small sums.
    for (auto& b : m_bullets) {
        m_shotTimer += m_frameTime;
        // The lock is held for the whole loop, so SetElapsed cannot change the frame time between
        // two bullets.
        b->Move();
    }
}

void CBulletSystem::Draw() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_device) return;
    for (auto& b : m_bullets) {
        // Depth writes are off so that one blended bullet does not hide another drawn later behind
        // it.
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        // The source is multiplied by itself, so dark texels fade out: 0.5 adds 0.25, and black
        // adds nothing.
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
        b->Draw();
        // These are fixed values, not the ones found on entry; code drawing afterwards gets them
        // whatever it had set before.
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    }
}

// Unlike the Remove calls, this also clears age, position and velocity, and it works before a
// local slot is set.
void CBulletSystem::ResetBullet(int32_t slot, int32_t bullet) {
    if (!ValidSlot(slot) || !ValidBullet(bullet)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    At(slot, bullet).Reset();
}

int32_t CBulletSystem::GetLocalSlot() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_localSlot;
}

float CBulletSystem::GetShotTimer() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_shotTimer;
}
