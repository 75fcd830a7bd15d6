/*
 * Holds one ship's flight, death and score state and moves the ship once per Update. Input comes
 * from ApplyControls or from a received state, and Update turns angular velocity and speed into
 * the next world matrix. A received state sets m_fresh, so the next Update uses it as it stands;
 * without one, Extrapolate repeats the stored inputs. Kill starts a countdown that Update runs for
 * the own ship only. The Take methods report an event once, clearing its flag as they read it. The
 * mutex is recursive because locked methods call one another.
 */
#include "game/PlayerShip.h"

#include <cmath>
#include <cstring>

using plat::Matrix;
using plat::Vec3;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr float kAutoAcceleration = 220.0f;
constexpr float kDeathCountdown = 3.0f;
// Marks a countdown whose respawn request is already out. It is negative, so the countdown stays
// stopped, and Update compares against it exactly, so each death raises one request.
constexpr float kRespawnRequested = -50000.0f;
// Throttle for a dead ship that is being extrapolated. It shows only while the accelerate value is
// nonzero, since Fly otherwise sets a dead ship's speed to 0.
constexpr float kDeadDrift = -0.5f;

// Matrices here work on row vectors: rows 0 to 2 are the ship's axes and row 3 is its position.
Vec3 Row(const Matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

}  // namespace

CPlayerShip::CPlayerShip(plat::GfxDevice* device, int32_t slot, const std::atomic<int32_t>* localSlot,
                         const float* frameTime, CModel* shipModel, CModel* noseModel, const Matrix* spawnTable)
    : m_localSlot(localSlot),
      m_frameTime(frameTime),
      m_device(device),
      m_spawnTable(spawnTable),
      m_shipModel(shipModel),
      m_noseModel(noseModel),
      m_slot(slot) {
    Reset();
}

// The models are shared by the ships and belong to the table, so they are not deleted here.
CPlayerShip::~CPlayerShip() {
    m_shipModel = nullptr;
    m_noseModel = nullptr;
}

// Leaves the name and the world matrix as they were. m_deathHandled starts at 1, meaning that no
// death waits to be reported.
void CPlayerShip::Reset() {
    Guard lock(m_lock);
    m_active = m_dead = m_fresh = m_respawnDue = m_justSpawned = 0;
    m_deathHandled = 1;
    m_frags = m_suicides = 0;
    m_sequence = 0;
    m_speed = m_respawnCountdown = m_throttle = 0.0f;
    m_accelerate = 0;
    m_angularVelocity = m_turnInput = m_previousNose = m_currentNose = m_deathPosition = Vec3();
}

void CPlayerShip::PlaceAtSpawn(int32_t spawnIndex) {
    if (m_spawnTable && spawnIndex >= 0 && spawnIndex < kSpawnCount)
        m_world = m_spawnTable[spawnIndex];
    else
        plat::MatrixIdentity(&m_world);
}

void CPlayerShip::CopyName(const char* name) {
    // Clearing the whole field terminates the name and keeps the rest of an older, longer name out
    // of the 32-byte copies made by GetName and GetInfo.
    std::memset(m_name, 0, sizeof m_name);
    if (!name) return;
    // The source may be a fixed 32-byte field without a NUL: read at most 31 characters of it.
    size_t n = 0;
    while (n < kNameSize - 1 && name[n] != '\0') ++n;
    std::memcpy(m_name, name, n);
}

void CPlayerShip::Join(int32_t frags, int32_t suicides, const char* name, int32_t spawnIndex) {
    Guard lock(m_lock);
    m_active = 1;
    CopyName(name);
    m_frags = frags;
    m_suicides = suicides;
    m_fresh = 1;
    m_dead = 0;
    PlaceAtSpawn(spawnIndex);
    m_justSpawned = 1;
    // Called twice on purpose: the first call still leaves the old place in m_previousNose, the
    // second makes both points the spawn's nose. Otherwise the pair would span the jump, and a
    // Kill before the next Update would record the old place.
    UpdateNosePoint();
    UpdateNosePoint();
    m_speed = 0.0f;
    m_turnInput = Vec3();
    m_throttle = 0.0f;
    m_accelerate = 0;
}

// Keeps the name, scores and sequence number. The countdown also stays at its marker until the
// next Kill sets it again.
void CPlayerShip::Respawn(int32_t spawnIndex) {
    Guard lock(m_lock);
    PlaceAtSpawn(spawnIndex);
    m_justSpawned = 1;
    UpdateNosePoint();
    UpdateNosePoint();
    m_speed = 0.0f;
    m_angularVelocity = Vec3();
    m_dead = 0;
    m_turnInput = Vec3();
    m_throttle = 0.0f;
    m_accelerate = 0;
}

// Takes the state over without looking at sequence numbers, and leaves m_sequence, m_dead and the
// nose points alone.
void CPlayerShip::SetState(const Matrix& world, float speed, const Vec3& angularVelocity, const char* name,
                           int32_t frags, int32_t suicides, float throttle, const Vec3& turnInput, DWORD accelerate) {
    Guard lock(m_lock);
    m_world = world;
    m_speed = speed;
    m_angularVelocity = angularVelocity;
    CopyName(name);
    m_frags = frags;
    m_suicides = suicides;
    m_throttle = throttle;
    m_turnInput = turnInput;
    m_accelerate = accelerate;
    m_active = 1;
    m_fresh = 1;
}

void CPlayerShip::SetDevice(plat::GfxDevice* device) {
    m_device = device;
}

void CPlayerShip::Fly(const Vec3& turn, float throttle, DWORD accelerate, bool storeInputs) {
    const float dt = FrameTime();
    // Damping that does not depend on the frame rate: without input, 5% of the turn rate is left
    // after one second. Two frames of 0.5 s each keep about 0.2236, and 0.2236 squared is again
    // 0.05.
    const float k = std::pow(0.05f, dt);
    m_angularVelocity.x = (m_angularVelocity.x + dt * turn.x) * k;
    m_angularVelocity.y = (m_angularVelocity.y + dt * turn.y) * k;
    m_angularVelocity.z = (m_angularVelocity.z + dt * turn.z) * k;
    m_speed += dt * throttle;
    if (storeInputs) {
        m_turnInput = turn;
        m_throttle = throttle;
        m_accelerate = accelerate;
    }
    // The automatic gain runs while accelerate is 0. The limit is tested before the addition and
    // does not bound the throttle: at 100 with a 0.1 s frame the speed becomes 122.
    if (accelerate == 0 && m_speed < m_maxSpeed) {
        if (m_dead)
            m_speed = 0.0f;
        else
            m_speed += kAutoAcceleration * dt;
    }
}

void CPlayerShip::ApplyControls(const Vec3& turnInput, float throttle, DWORD accelerate) {
    Guard lock(m_lock);
    // A dead ship's inputs are replaced by zeros and stored, so GetOutgoingState sends the zeros
    // too.
    if (m_dead)
        Fly(Vec3(), 0.0f, accelerate, true);
    else
        Fly(turnInput, throttle, accelerate, true);
}

void CPlayerShip::Extrapolate() {
    Guard lock(m_lock);
    if (m_dead) {
        m_turnInput = Vec3();
        m_throttle = kDeadDrift;
    }
    Fly(m_turnInput, m_throttle, m_accelerate, false);
}

void CPlayerShip::UpdateNosePoint() {
    Guard lock(m_lock);
    m_previousNose = m_currentNose;
    const Vec3& o = m_noseOffset;
    const Matrix& w = m_world;
    // Row vector times world matrix. With an unrotated ship at (10, 0, 0), the offset (0, 0, -4)
    // gives (10, 0, -4).
    m_currentNose = {o.x * w.m[0][0] + o.y * w.m[1][0] + o.z * w.m[2][0] + w.m[3][0],
                     o.x * w.m[0][1] + o.y * w.m[1][1] + o.z * w.m[2][1] + w.m[3][1],
                     o.x * w.m[0][2] + o.y * w.m[1][2] + o.z * w.m[2][2] + w.m[3][2]};
}

void CPlayerShip::Update() {
    Guard lock(m_lock);
    if (!m_active) return;
    // Sampled before this frame's movement, so the current nose point belongs to the pose the
    // frame started with.
    UpdateNosePoint();
    const float dt = FrameTime();
    if (IsOwn()) {
        if (m_dead) {
            // Zero still counts as running: from 3.0 in frames of 0.5 s, six frames reach 0 and
            // the seventh goes below it and raises the request.
            if (!(m_respawnCountdown < 0.0f)) m_respawnCountdown -= dt;
            if (m_respawnCountdown < 0.0f && m_respawnCountdown != kRespawnRequested) {
                m_respawnCountdown = kRespawnRequested;
                m_respawnDue = 1;
            }
        }
    } else if (m_fresh) {
        // The received pose is already current, so the stored inputs are not applied on top of it;
        // the movement below still runs.
        m_fresh = 0;
    } else {
        Extrapolate();
    }
    // Turn about the ship's own axes, then move along the new forward direction.
    plat::Quat q;
    // Angular velocity x is used as yaw, y as pitch and z as roll, each scaled to this frame's
    // angle.
    plat::QuaternionRotationYawPitchRoll(&q, m_angularVelocity.x * dt, m_angularVelocity.y * dt,
                                         m_angularVelocity.z * dt);
    Matrix r;
    plat::MatrixRotationQuaternion(&r, &q);
    const Vec3 ahead(0.0f, 0.0f, 1.0f);
    Vec3 f;
    plat::Vec3TransformNormal(&f, &ahead, &r);
    const Vec3 d = f * (m_speed * dt);
    Matrix move;
    plat::MatrixTranslation(&move, d.x, d.y, d.z);
    // The leftmost factor acts first, so turn and move happen in the ship's own space before the
    // old pose carries them into the world. Unturned at the identity pose, speed 100 over 0.1 s
    // moves the ship 10 along z.
    m_world = r * move * m_world;
}

BOOL CPlayerShip::Kill() {
    Guard lock(m_lock);
    // A repeated kill changes nothing and returns 0, so the countdown is not restarted and a
    // caller can tell the one call that took effect.
    if (m_dead) return 0;
    m_deathPosition = m_previousNose;
    if (IsOwn()) {
        // The own ship ends 15 units behind where it died, looking the same way.
        m_world.m[3][0] = m_deathPosition.x;
        m_world.m[3][1] = m_deathPosition.y;
        m_world.m[3][2] = m_deathPosition.z;
        m_angularVelocity = Vec3();
        Matrix rotation = m_world;
        // With the position removed, the matrix only turns the offset. An unrotated ship that died
        // at z = 100 ends at z = 85.
        rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
        const Vec3 back(0.0f, 0.0f, -15.0f);
        Vec3 v;
        plat::Vec3TransformCoord(&v, &back, &rotation);
        Matrix move;
        plat::MatrixTranslation(&move, v.x, v.y, v.z);
        m_world = m_world * move;
    }
    m_dead = 1;
    m_deathHandled = 0;
    m_speed = 0.0f;
    m_respawnCountdown = kDeathCountdown;
    return 1;
}

// Reports a death only while the ship is still dead; a Respawn that comes first leaves this death
// unreported.
BOOL CPlayerShip::TakeDeathStart() {
    Guard lock(m_lock);
    if (m_active && m_dead && !m_deathHandled) {
        m_deathHandled = 1;
        return 1;
    }
    return 0;
}

BOOL CPlayerShip::TakeRespawnDue() {
    Guard lock(m_lock);
    const BOOL due = m_respawnDue;
    m_respawnDue = 0;
    return due;
}

void CPlayerShip::ApplyRemoteState(const ShipState& s) {
    Guard lock(m_lock);
    if (IsOwn()) return;
    const uint16_t n = m_sequence;
    // Only a higher number is applied, so duplicates and late records are dropped. After 65530, a
    // record numbered 3 falls to the branch below, which stores 3, and record 4 is then applied in
    // full.
    if (s.sequence > n) {
        m_sequence = s.sequence;
        m_world = s.world;
        m_speed = s.speed;
        m_angularVelocity = s.angularVelocity;
        m_throttle = s.throttle;
        m_turnInput = s.turnInput;
        m_accelerate = s.accelerate;
        m_fresh = 1;
    } else if (s.sequence < 1000 && n > 60000) {
        // The sender's counter wrapped: take the number, not this state's values.
        m_sequence = s.sequence;
    }
}

void CPlayerShip::ApplyRemoteStateIfAlive(const ShipState& s) {
    Guard lock(m_lock);
    // The lock is held across this test and the update, so a Kill from another thread cannot fall
    // between them.
    if (m_dead) return;
    ApplyRemoteState(s);
}

void CPlayerShip::GetOutgoingState(ShipState* out) {
    Guard lock(m_lock);
    // Counts up before sending, so the first record after Reset carries 1 and passes a receiver
    // that still holds 0. After 65535 the number returns to 0.
    ++m_sequence;
    out->sequence = m_sequence;
    out->world = m_world;
    out->speed = m_speed;
    out->angularVelocity = m_angularVelocity;
    out->throttle = m_throttle;
    out->turnInput = m_turnInput;
    out->accelerate = m_accelerate;
}

void CPlayerShip::Render(const Matrix& ownViewProjection, const Matrix& normalProjection) {
    Guard lock(m_lock);
    if (!m_active || m_dead || !m_device) return;
    m_device->SetTransform(D3DTS_WORLD, &m_world);
    if (IsOwn()) {
        m_device->SetTransform(D3DTS_PROJECTION, &ownViewProjection);
        if (m_noseModel) m_noseModel->hrDraw();
        // The projection is device state, so it is put back for whatever is drawn next.
        m_device->SetTransform(D3DTS_PROJECTION, &normalProjection);
    } else if (m_shipModel) {
        m_shipModel->hrDraw();
    }
}

BOOL CPlayerShip::IsActive() {
    Guard lock(m_lock);
    return m_active;
}

BOOL CPlayerShip::IsAlive() {
    Guard lock(m_lock);
    return m_active && !m_dead;
}

BOOL CPlayerShip::IsDead() {
    Guard lock(m_lock);
    return m_dead;
}

BOOL CPlayerShip::TakeSpawned() {
    Guard lock(m_lock);
    const BOOL spawned = m_justSpawned;
    m_justSpawned = 0;
    return spawned;
}

Vec3 CPlayerShip::GetPosition() {
    Guard lock(m_lock);
    // An inactive slot reads as the origin here, whereas GetMatrix returns the stored pose in
    // either case.
    return m_active ? Row(m_world, 3) : Vec3();
}

void CPlayerShip::GetMatrix(Matrix* out) {
    Guard lock(m_lock);
    *out = m_world;
}

void CPlayerShip::GetAxes(Vec3* forward, Vec3* up) {
    Guard lock(m_lock);
    *forward = Row(m_world, 2);
    *up = Row(m_world, 1);
}

void CPlayerShip::GetDeathPosition(Vec3* out) {
    Guard lock(m_lock);
    *out = m_deathPosition;
}

void CPlayerShip::GetNosePoints(Vec3* previous, Vec3* current) {
    Guard lock(m_lock);
    *previous = m_previousNose;
    *current = m_currentNose;
}

void CPlayerShip::GetName(char out[kNameSize]) {
    Guard lock(m_lock);
    std::memcpy(out, m_name, kNameSize);
}

float CPlayerShip::GetSpeed() {
    Guard lock(m_lock);
    return m_speed;
}

float CPlayerShip::GetRadius() {
    Guard lock(m_lock);
    return m_active ? m_radius : 1.0f;
}

// One lock section, so centre and radius belong to the same moment. Unlike GetPosition and
// GetRadius, it gives the stored values for an inactive slot too.
void CPlayerShip::GetSphere(Vec3* position, float* radius) {
    Guard lock(m_lock);
    *position = Row(m_world, 3);
    *radius = m_radius;
}

void CPlayerShip::GetScore(int32_t* frags, int32_t* suicides) {
    Guard lock(m_lock);
    *frags = m_frags;
    *suicides = m_suicides;
}

void CPlayerShip::GetNameAndScore(char name[kNameSize], int32_t* frags, int32_t* suicides) {
    Guard lock(m_lock);
    std::memcpy(name, m_name, kNameSize);
    *frags = m_frags;
    *suicides = m_suicides;
}

void CPlayerShip::GetInfo(char name[kNameSize], int32_t* frags, Matrix* world, float* speed, Vec3* angularVelocity,
                          float* throttle, Vec3* turnInput, DWORD* accelerate) {
    Guard lock(m_lock);
    std::memcpy(name, m_name, kNameSize);
    *frags = m_frags;
    *world = m_world;
    *speed = m_speed;
    *angularVelocity = m_angularVelocity;
    *throttle = m_throttle;
    *turnInput = m_turnInput;
    *accelerate = m_accelerate;
}

void CPlayerShip::SetFrags(int32_t frags) {
    Guard lock(m_lock);
    m_frags = frags;
}

void CPlayerShip::SetSuicides(int32_t suicides) {
    Guard lock(m_lock);
    m_suicides = suicides;
}

void CPlayerShip::StopIfAlive() {
    Guard lock(m_lock);
    if (!m_dead) m_speed = 0.0f;
}

float CPlayerShip::GetRespawnCountdown() {
    Guard lock(m_lock);
    return m_respawnCountdown;
}

uint16_t CPlayerShip::GetSequence() {
    Guard lock(m_lock);
    return m_sequence;
}

BOOL CPlayerShip::IsFresh() {
    Guard lock(m_lock);
    return m_fresh;
}

Vec3 CPlayerShip::GetAngularVelocity() {
    Guard lock(m_lock);
    return m_angularVelocity;
}
