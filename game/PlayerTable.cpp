/*
 * Owns the ships and their two shared models, and passes calls on to a ship by slot number or,
 * through Local(), to the player's own. The ships hold pointers to the table's local slot, frame
 * time and spawn matrices, so a value stored here reaches them all at once. SetFrameTime therefore
 * has to come before SteerLocalShip and UpdateShips in a frame. Calls for an invalid slot or
 * without a local ship do nothing or give a neutral value. SortRanking fills the order that
 * GetRankedEntry reads.
 */
#include "game/PlayerTable.h"

#include <cstring>
#include <filesystem>
#include <system_error>

using plat::Matrix;
using plat::Vec3;

CPlayerTable::CPlayerTable(plat::GfxDevice* device, CChaseCamera* camera) : m_device(device), m_camera(camera) {
    // The models load from inside their folder, so the textures they name are found there.
    std::error_code ec;
    const std::filesystem::path saved = std::filesystem::current_path(ec);
    const std::string folder = (ec ? std::string(".") : saved.string()) + "/Gfx/SpaceCrafts/Harvane/";
    // A separate error code, because ec must still tell further down whether saved holds a
    // directory to go back to.
    std::error_code into;
    std::filesystem::current_path(folder, into);
    m_shipModel = new CModel(device, (folder + "Harvane.x").c_str(), 0);
    m_noseModel = new CModel(device, (folder + "HarvaneNose.x").c_str(), 0);
    if (!ec) std::filesystem::current_path(saved, ec);
    // A spawn point that SetSpawnPoint has not filled keeps the identity, which puts a ship at the
    // origin.
    for (auto& m : m_spawnMatrices) plat::MatrixIdentity(&m);
    // The ships keep the addresses of these members, so the table has to stay at one place in
    // memory for as long as they live.
    for (int32_t i = 0; i < kSlotCount; ++i)
        m_ships[i] = std::make_unique<CPlayerShip>(device, i, &m_localSlot, &m_frameTime, m_shipModel, m_noseModel,
                                                   m_spawnMatrices.data());
    // Starts in slot order, so GetRankedEntry has valid slots to read before the first
    // SortRanking.
    for (int32_t i = 0; i < kSlotCount; ++i) m_ranking[i] = i;
}

CPlayerTable::~CPlayerTable() {
    // The models can go before the ships because a ship's destructor only clears its pointers to
    // them.
    for (CModel* m : {m_shipModel, m_noseModel}) {
        m->Destroy();
        delete m;
    }
    m_shipModel = m_noseModel = nullptr;
    for (auto& s : m_ships) s.reset();
}

void CPlayerTable::SetDevice(plat::GfxDevice* device) {
    m_device = device;
    // The models are reloaded in place, so the pointers held by the ships stay valid and the ships
    // need only the new device.
    m_shipModel->hrRestore(device);
    m_noseModel->hrRestore(device);
    for (auto& s : m_ships) s->SetDevice(device);
}

// The ships keep their pointers meanwhile; a model without a mesh draws nothing until SetDevice
// loads it again.
void CPlayerTable::ReleaseModels() {
    m_shipModel->Release();
    m_noseModel->Release();
}

void CPlayerTable::SetFrameTime(float seconds) {
    m_frameTime = seconds;
}

void CPlayerTable::SetSpawnPoint(int32_t index, const Matrix& matrix) {
    if (index >= 0 && index < kSlotCount) m_spawnMatrices[index] = matrix;
}

Matrix CPlayerTable::SpawnMatrix(int32_t index) const {
    if (index >= 0 && index < kSlotCount) return m_spawnMatrices[index];
    return Matrix();
}

CPlayerShip* CPlayerTable::Local() {
    // Pairs with the release store in JoinShip.
    const int32_t slot = m_localSlot.load(std::memory_order_acquire);
    return Valid(slot) ? m_ships[slot].get() : nullptr;
}

void CPlayerTable::SteerLocalShip(const Vec3& turnInput, float throttle, DWORD accelerate) {
    if (CPlayerShip* s = Local()) s->ApplyControls(turnInput, throttle, accelerate);
}

void CPlayerTable::UpdateShips() {
    for (auto& s : m_ships) s->Update();
}

void CPlayerTable::RenderShips(const Matrix& ownViewProjection, const Matrix& normalProjection) {
    for (auto& s : m_ships) s->Render(ownViewProjection, normalProjection);
}

int32_t CPlayerTable::GetLocalSlot() const {
    const int32_t slot = m_localSlot.load(std::memory_order_acquire);
    return Valid(slot) ? slot : -1;
}

BOOL CPlayerTable::IsLocalDead() {
    CPlayerShip* s = Local();
    return s ? s->IsDead() : 0;
}

float CPlayerTable::GetLocalSpeed() {
    CPlayerShip* s = Local();
    return s ? s->GetSpeed() : 0.0f;
}

void CPlayerTable::GetLocalPosition(Vec3* out) {
    CPlayerShip* s = Local();
    if (!s) {
        *out = Vec3();
        return;
    }
    Matrix m;
    // Read from the matrix, so the stored position is returned even for an inactive ship, where
    // GetShipPosition would give the origin.
    s->GetMatrix(&m);
    *out = {m.m[3][0], m.m[3][1], m.m[3][2]};
}

Matrix* CPlayerTable::GetLocalMatrix(Matrix* out) {
    if (CPlayerShip* s = Local())
        s->GetMatrix(out);
    else
        plat::MatrixIdentity(out);
    return out;
}

Matrix* CPlayerTable::GetLocalRotation(Matrix* out) {
    GetLocalMatrix(out);
    // Clearing the position row leaves the rotation alone.
    out->m[3][0] = out->m[3][1] = out->m[3][2] = 0.0f;
    return out;
}

void CPlayerTable::GetLocalAxes(Vec3* forward, Vec3* up) {
    if (CPlayerShip* s = Local()) {
        s->GetAxes(forward, up);
    } else {
        *forward = {0.0f, 0.0f, 1.0f};
        *up = {0.0f, 1.0f, 0.0f};
    }
}

float CPlayerTable::GetLocalRadius() {
    CPlayerShip* s = Local();
    return s ? s->GetRadius() : 1.0f;
}

BOOL CPlayerTable::TakeLocalSpawned() {
    CPlayerShip* s = Local();
    return s ? s->TakeSpawned() : 0;
}

BOOL CPlayerTable::TakeRespawnDue() {
    CPlayerShip* s = Local();
    return s ? s->TakeRespawnDue() : 0;
}

BOOL CPlayerTable::KillLocalShip() {
    CPlayerShip* s = Local();
    return s ? s->Kill() : 0;
}

void CPlayerTable::StopLocalShip() {
    if (CPlayerShip* s = Local()) s->StopIfAlive();
}

void CPlayerTable::GetOutgoingState(ShipState* out) {
    if (CPlayerShip* s = Local()) {
        s->GetOutgoingState(out);
        return;
    }
    // Without a local ship the record describes one at rest at the origin; its sequence field is
    // left as the caller had it.
    plat::MatrixIdentity(&out->world);
    out->speed = out->throttle = 0.0f;
    out->angularVelocity = out->turnInput = Vec3();
    out->accelerate = 0;
}

void CPlayerTable::GetLocalInfo(int32_t* slot, char name[CPlayerShip::kNameSize], int32_t* frags, Matrix* world,
                                float* speed, Vec3* angularVelocity, float* throttle, float* turnX, float* turnY,
                                float* turnZ, DWORD* accelerate) {
    CPlayerShip* s = Local();
    *slot = s ? s->GetSlot() : -1;
    // Only the slot, -1, has been written at this point, so a caller must check it before using
    // the other outputs.
    if (!s) return;
    Vec3 turn;
    s->GetInfo(name, frags, world, speed, angularVelocity, throttle, &turn, accelerate);
    *turnX = turn.x;
    *turnY = turn.y;
    *turnZ = turn.z;
}

int32_t CPlayerTable::CountActive() {
    int32_t n = 0;
    // Each ship is locked in turn, not all together, so a join or reset on another thread can fall
    // in the middle of the count.
    for (auto& s : m_ships) n += s->IsActive() ? 1 : 0;
    return n;
}

int32_t CPlayerTable::GetActiveMask() {
    // Bit i stands for slot i: with slots 0 and 3 active the mask is 1 + 8 = 9.
    int32_t mask = 0;
    for (int32_t i = 0; i < kSlotCount; ++i)
        if (m_ships[i]->IsActive()) mask |= 1 << i;
    return mask;
}

// Clears the spawn flags it reports, so a second call gives 0 for the same spawns.
// TakeLocalSpawned uses up the same flag, so whichever asks first gets the local ship's spawn. The
// active test comes first and leaves an inactive ship's flag set.
int32_t CPlayerTable::TakeSpawnedMask() {
    int32_t mask = 0;
    for (int32_t i = 0; i < kSlotCount; ++i)
        if (m_ships[i]->IsActive() && m_ships[i]->TakeSpawned()) mask |= 1 << i;
    return mask;
}

BOOL CPlayerTable::IsShipActive(int32_t slot) {
    return Valid(slot) ? m_ships[slot]->IsActive() : 0;
}

BOOL CPlayerTable::IsShipAlive(int32_t slot) {
    return Valid(slot) ? m_ships[slot]->IsAlive() : 0;
}

BOOL CPlayerTable::TakeDeathStart(int32_t slot) {
    return Valid(slot) ? m_ships[slot]->TakeDeathStart() : 0;
}

void CPlayerTable::GetDeathPosition(int32_t slot, Vec3* out) {
    if (Valid(slot))
        m_ships[slot]->GetDeathPosition(out);
    else
        *out = Vec3();
}

Vec3 CPlayerTable::GetShipPosition(int32_t slot) {
    return Valid(slot) ? m_ships[slot]->GetPosition() : Vec3();
}

void CPlayerTable::GetAllPositions(Vec3 out[kSlotCount]) {
    for (int32_t i = 0; i < kSlotCount; ++i) out[i] = m_ships[i]->GetPosition();
}

void CPlayerTable::GetShipMatrix(int32_t slot, Matrix* out) {
    if (Valid(slot))
        m_ships[slot]->GetMatrix(out);
    else
        plat::MatrixIdentity(out);
}

void CPlayerTable::GetShipSphere(int32_t slot, Vec3* position, float* radius) {
    if (Valid(slot)) {
        m_ships[slot]->GetSphere(position, radius);
    } else {
        *position = Vec3();
        *radius = 1.0f;
    }
}

float CPlayerTable::GetShipRadius(int32_t slot) {
    // Even a valid slot reads as 1 while there is no local ship.
    if (!Local() || !Valid(slot)) return 1.0f;
    return m_ships[slot]->GetRadius();
}

void CPlayerTable::GetNosePoints(int32_t slot, Vec3* previous, Vec3* current) {
    // Leaves both outputs untouched in this case, so the caller has to give them values
    // beforehand.
    if (!Local() || !Valid(slot)) return;
    m_ships[slot]->GetNosePoints(previous, current);
}

void CPlayerTable::GetShipName(int32_t slot, char out[CPlayerShip::kNameSize]) {
    if (Valid(slot))
        m_ships[slot]->GetName(out);
    else
        std::memset(out, 0, CPlayerShip::kNameSize);
}

void CPlayerTable::SetFrags(int32_t slot, int32_t frags) {
    if (Valid(slot)) m_ships[slot]->SetFrags(frags);
}

void CPlayerTable::SetSuicides(int32_t slot, int32_t suicides) {
    if (Valid(slot)) m_ships[slot]->SetSuicides(suicides);
}

BOOL CPlayerTable::KillShip(int32_t slot) {
    // Gives 1 only for the call that actually killed the ship; an already dead ship gives 0.
    return Valid(slot) ? m_ships[slot]->Kill() : 0;
}

void CPlayerTable::ResetShip(int32_t slot) {
    if (Valid(slot)) m_ships[slot]->Reset();
}

void CPlayerTable::JoinShip(int32_t slot, int32_t frags, int32_t suicides, BOOL isLocal, const char* name,
                            int32_t spawnIndex) {
    if (!Valid(slot)) return;
    if (isLocal) {
        // Stored before Join activates the ship; in the other order an Update in between could
        // treat it as another player's and extrapolate it.
        m_localSlot.store(slot, std::memory_order_release);
        // Uses the spawn matrix because the ship itself has not been placed there yet.
        if (m_camera) m_camera->SetTarget(SpawnMatrix(spawnIndex));
    }
    m_ships[slot]->Join(frags, suicides, name, spawnIndex);
}

void CPlayerTable::RespawnShip(int32_t slot, int32_t spawnIndex) {
    if (!Valid(slot)) return;
    // As on joining, the camera gets its target from the spawn point, since the ship still has its
    // old pose.
    if (slot == m_localSlot.load(std::memory_order_acquire) && m_camera) m_camera->SetTarget(SpawnMatrix(spawnIndex));
    m_ships[slot]->Respawn(spawnIndex);
}

void CPlayerTable::SetShipInfo(int32_t slot, const Matrix& world, float speed, const Vec3& angularVelocity,
                               const char* name, int32_t frags, int32_t suicides, float throttle,
                               const Vec3& turnInput, DWORD accelerate) {
    if (Valid(slot))
        m_ships[slot]->SetState(world, speed, angularVelocity, name, frags, suicides, throttle, turnInput, accelerate);
}

void CPlayerTable::ApplyRemoteState(int32_t slot, const ShipState& state) {
    // Records for a dead ship are dropped without touching its sequence, so the first higher
    // number after its respawn is accepted.
    if (Valid(slot)) m_ships[slot]->ApplyRemoteStateIfAlive(state);
}

void CPlayerTable::ApplyRemoteState(int32_t slot, uint16_t sequence, const Matrix& world, float speed,
                                    const Vec3& angularVelocity, float throttle, const Vec3& turnInput,
                                    DWORD accelerate) {
    ShipState s;
    s.sequence = sequence;
    s.world = world;
    s.speed = speed;
    s.angularVelocity = angularVelocity;
    s.throttle = throttle;
    s.turnInput = turnInput;
    s.accelerate = accelerate;
    ApplyRemoteState(slot, s);
}

// Picks the best remaining active ship for each position: more frags first, then fewer suicides.
// Slots 0, 1 and 2 with 5/2, 5/1 and 3/0 rank as 1, 0, 2. The comparison is strict, so on a full
// tie the lower slot comes first.
void CPlayerTable::SortRanking() {
    bool taken[kSlotCount] = {};
    for (int32_t position = 0; position < kSlotCount; ++position) {
        // Counted anew for each position, as ships may join or leave during the pass. Positions
        // from the count onward keep their earlier entries.
        if (position >= CountActive()) return;
        int32_t best = -1, bestFrags = 0, bestSuicides = 0;
        for (int32_t i = 0; i < kSlotCount; ++i) {
            if (taken[i] || !m_ships[i]->IsActive()) continue;
            int32_t f = 0, u = 0;
            m_ships[i]->GetScore(&f, &u);
            // The test for best < 0 admits the first candidate whatever its score, so negative
            // frags can be ranked too.
            if (best < 0 || f > bestFrags || (f == bestFrags && u < bestSuicides)) {
                best = i;
                bestFrags = f;
                bestSuicides = u;
            }
        }
        // A slot left during the pass.
        if (best < 0) return;
        m_ranking[position] = best;
        taken[best] = true;
    }
}

void CPlayerTable::GetRankedEntry(int32_t position, char name[CPlayerShip::kNameSize], int32_t* frags,
                                  int32_t* suicides) {
    if (!Local() || position < 0 || position >= kSlotCount) return;
    // Reads the order left by the last SortRanking, with the name and scores as they are now.
    // Positions beyond the active count can still name a slot whose player has left.
    m_ships[m_ranking[position]]->GetNameAndScore(name, frags, suicides);
}
