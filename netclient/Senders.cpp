// The senders of the local player's records and the ship-state sender thread.
#include <cstring>

#include "game/PlayerTable.h"
#include "netclient/NetClient.h"
#include "protocol/Protocol.h"

namespace {

// A null table gives -1, which becomes 0xFFFFFFFF in the unsigned slot field, so a record sent
// without a table carries that value as its slot.
uint32_t OwnSlot(CPlayerTable* table) {
    return static_cast<uint32_t>(table ? table->GetLocalSlot() : -1);
}

}  // namespace

// The slot comes from the caller here, while SendHit and its neighbours look it up with OwnSlot.
// The last argument of Send is false, as in SendUnreliable.
void CNetClient::SendShot(int slot, int bullet, float x, float y, float z, float vx, float vy, float vz) {
    MsgShot m;
    m.slot = static_cast<uint32_t>(slot);
    m.bullet = static_cast<uint32_t>(bullet);
    m.position = {x, y, z};
    m.velocity = {vx, vy, vz};
    auto bytes = Encoded(m);
    Send(bytes.data(), bytes.size(), false);
}

// Two slots travel in this record: slot is the local player's own, victim is the one passed in. It
// is sent with true, as SendGuaranteed does.
void CNetClient::SendHit(int victim, int bullet) {
    MsgHit m;
    m.slot = OwnSlot(m_playerTable);
    m.victim = static_cast<uint32_t>(victim);
    m.bullet = static_cast<uint32_t>(bullet);
    auto bytes = Encoded(m);
    Send(bytes.data(), bytes.size(), true);
}

void CNetClient::SendShipCollision(DWORD mask, int value) {
    MsgExplosion m;
    m.slot = OwnSlot(m_playerTable);
    m.mask = mask;
    m.value = value;
    auto bytes = Encoded(m);
    Send(bytes.data(), bytes.size(), true);
}

void CNetClient::SendCrash(DWORD mask, int value) {
    MsgCrash m;
    m.slot = OwnSlot(m_playerTable);
    m.mask = mask;
    m.value = static_cast<uint32_t>(value);
    auto bytes = Encoded(m);
    Send(bytes.data(), bytes.size(), true);
}

void CNetClient::SendBulletHitWall(int bullet, float x, float y, float z) {
    MsgBulletHitLevel m;
    m.slot = OwnSlot(m_playerTable);
    m.position = {x, y, z};
    m.bullet = static_cast<uint32_t>(bullet);
    auto bytes = Encoded(m);
    Send(bytes.data(), bytes.size(), false);
}

void CNetClient::SendRespawnRequest(int slot) {
    MsgRespawnRequest m;
    m.slot = static_cast<uint32_t>(slot);
    auto bytes = Encoded(m);
    Send(bytes.data(), bytes.size(), true);
}

namespace {

// The record's size field, when the record fits its buffer and a frame; else 0.
size_t SendableSize(const void* record, size_t bufferSize) {
    if (record == nullptr || bufferSize < MsgHeader::kSize) return 0;
    MsgHeader head;
    if (!PeekHeader(static_cast<const uint8_t*>(record), bufferSize, &head)) return 0;
    if (head.size > bufferSize || head.size > plat::net::Options{}.maxRecord) return 0;
    return head.size;
}

}  // namespace

void CNetClient::SendGuaranteed(DWORD /*type*/, const void* record, size_t bufferSize) {
    if (size_t n = SendableSize(record, bufferSize)) Send(record, n, true);
}

void CNetClient::SendUnreliable(DWORD /*type*/, const void* record, size_t bufferSize) {
    if (size_t n = SendableSize(record, bufferSize)) Send(record, n, false);
}

// param must be the CNetClient itself, and the object has to outlive the thread. With a null table
// the loop keeps waiting without sending until m_senderRunning is cleared.
DWORD CNetClient::SenderThread(void* param) {
    CNetClient* self = static_cast<CNetClient*>(param);
    CPlayerTable* table = self->m_playerTable;
    MsgShipState record;
    record.slot = OwnSlot(table);  // read once for the life of the thread
    std::unique_lock<std::mutex> lock(self->m_senderMutex);
    while (self->m_senderRunning) {
        // Stop wakes the wait at once instead of letting it run out.
        self->m_senderWake.wait_for(lock, std::chrono::milliseconds(SENDER_PERIOD_MS),
                                    [self] { return self->m_senderRunning == 0; });
        // The mutex is still held on this path, as the loop test and the next wait require.
        if (!self->m_senderRunning || g_bNetShuttingDown || table == nullptr) continue;
        // Sending runs without the mutex, so a thread that wants to clear m_senderRunning need not
        // wait for it. The lock is taken again before the flag is read.
        lock.unlock();
        // This comes before the dead check, so a request can go out while no ship state is being
        // sent. The slot is read anew here, unlike record.slot.
        if (table->TakeRespawnDue()) self->SendRespawnRequest(static_cast<int>(OwnSlot(table)));
        if (!table->IsLocalDead()) {
            ShipState state;
            table->GetOutgoingState(&state);
            record.sequence = state.sequence;
            // The byte count is that of the source matrix, so record.world must be at least as
            // large.
            std::memcpy(record.world.data(), state.world.m, sizeof state.world.m);
            record.speed = state.speed;
            record.angularVelocity = {state.angularVelocity.x, state.angularVelocity.y, state.angularVelocity.z};
            record.throttle = state.throttle;
            record.turnInput = {state.turnInput.x, state.turnInput.y, state.turnInput.z};
            record.accelerate = state.accelerate;
            auto bytes = Encoded(record);
            self->Send(bytes.data(), bytes.size(), false);
        }
        lock.lock();
    }
    return 0;
}
