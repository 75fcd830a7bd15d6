/*
 * Converts the game's message structs to and from flat byte buffers and answers table questions
 * about record types: size, send mode and phrase count. An encoder first calls Head, which clears
 * the buffer and writes type and size, then places its fields with the Put helpers. A decoder runs
 * CheckHead before reading anything, gathers the fields with the Get helpers, validates them and
 * only then stores the result, so a refused record leaves the caller's output unchanged. DecodeAny
 * picks the decoder from the type in the head and puts the result in the variant. Offsets are
 * written out by hand in both directions, so an encoder and its decoder must change together.
 */
#include "protocol/Protocol.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

// PutF32 and GetF32 move a float as its raw 32 bits, so both ends have to share this
// representation for the value to survive the trip.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "records carry IEEE-754 floats");

namespace {

// Shifting out single bytes gives the same result on any host byte order and needs no alignment of
// p + off. For example 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* p, size_t off, uint32_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
    p[off + 2] = static_cast<uint8_t>(v >> 16);
    p[off + 3] = static_cast<uint8_t>(v >> 24);
}
void PutI32(uint8_t* p, size_t off, int32_t v) {
    // The conversion to unsigned keeps the two's complement bits, so -1 travels as FF FF FF FF and
    // GetI32 turns it back into -1.
    PutU32(p, off, static_cast<uint32_t>(v));
}
void PutU16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
void PutF32(uint8_t* p, size_t off, float v) {
    // bit_cast copies the bit pattern without rounding and without the aliasing trouble of a
    // pointer cast.
    PutU32(p, off, std::bit_cast<uint32_t>(v));
}
void PutVec(uint8_t* p, size_t off, const Vec3f& v) {
    PutF32(p, off, v.x);
    PutF32(p, off + 4, v.y);
    PutF32(p, off + 8, v.z);
}
// Copies only the visible characters, so it depends on Head having cleared the record beforehand.
// View yields at most N - 1 characters, which leaves at least one zero byte as terminator in the
// field.
template <size_t N>
void PutText(uint8_t* p, size_t off, const TextField<N>& t) {
    std::string_view s = t.View();
    std::memcpy(p + off, s.data(), s.size());  // the rest stays zero
}

// Each byte is widened to uint32_t before the shift; a plain uint8_t would be promoted to int, and
// a top byte of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t GetU32(const uint8_t* p, size_t off) {
    return static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
           static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}
int32_t GetI32(const uint8_t* p, size_t off) {
    return static_cast<int32_t>(GetU32(p, off));
}
uint16_t GetU16(const uint8_t* p, size_t off) {
    return static_cast<uint16_t>(p[off] | static_cast<uint16_t>(p[off + 1]) << 8);
}
float GetF32(const uint8_t* p, size_t off) {
    return std::bit_cast<float>(GetU32(p, off));
}
Vec3f GetVec(const uint8_t* p, size_t off) {
    return {GetF32(p, off), GetF32(p, off + 4), GetF32(p, off + 8)};
}
// Reads a text field that may lack a terminator: the scan stops at N - 1 bytes, so it stays inside
// the field and the last byte of the result is NUL. With N = 32, a field of 32 nonzero bytes
// yields the first 31.
template <size_t N>
void GetText(const uint8_t* p, size_t off, TextField<N>* t) {
    size_t len = 0;
    while (len < N - 1 && p[off + len] != 0) ++len;
    // Clearing first means that bytes the sender placed after the NUL are dropped instead of being
    // kept in the struct.
    t->bytes.fill(0);
    std::memcpy(t->bytes.data(), p + off, len);
}

bool Finite(const Vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// Used for the 16 matrix floats; one NaN or infinity is enough to refuse the array.
template <size_t N>
bool Finite(const std::array<float, N>& a) {
    for (float f : a)
        if (!std::isfinite(f)) return false;
    return true;
}

// The comparison is unsigned, so a negative number sent as a slot, such as -1 arriving as
// 0xFFFFFFFF, fails too. With MAX_PLAYERS at 8 the accepted slots are 0 to 7.
bool SlotOk(uint32_t s) {
    return s < static_cast<uint32_t>(MAX_PLAYERS);
}
// Accepts 0 to 11, an index within one player's own bullets; the owner comes from the record's
// slot field.
bool BulletOk(uint32_t b) {
    return b < static_cast<uint32_t>(BULLETS_PER_PLAYER);
}
bool SpawnOk(uint32_t s) {
    return s < static_cast<uint32_t>(SPAWN_POINTS);
}

// Head checks every decoder shares; a longer record is accepted and its tail ignored.
DecodeResult CheckHead(const uint8_t* in, size_t size, uint32_t type, uint32_t kSize) {
    // Must come first, because the type read below needs the bytes to exist. The length tested
    // here and below is the received byte count, not the size word at offset 4.
    if (in == nullptr || size < MsgHeader::kSize) return {"shorter than a record head"};
    // Tested before the full size, so a record of another, shorter type is reported as the wrong
    // type and not as a short one.
    if (GetU32(in, 0) != type) return {"wrong record type"};
    if (size < kSize) return {"shorter than its type's size"};
    return {};
}

// Has to be the first call of an encoder, since it wipes the whole record. The out buffer must
// hold at least size bytes. Gaps between fields keep the zeros written here.
void Head(uint8_t* out, uint32_t type, uint32_t size) {
    std::memset(out, 0, size);
    PutU32(out, 0, type);
    PutU32(out, 4, size);
}

// Shared refusals for the range checks below. The reason points to a string literal, so a caller
// may keep the pointer without owning or freeing it.
constexpr DecodeResult kBadSlot{"slot out of range"};
constexpr DecodeResult kBadBullet{"bullet index out of range"};
constexpr DecodeResult kBadSpawn{"spawn point out of range"};
constexpr DecodeResult kNotFinite{"value not finite"};

// Common layout of the two player info records. Bytes 12 to 15 are not filled and stay zero. The
// name takes 24 to 55, the matrix 56 to 119 (16 floats of 4 bytes), and accelerate ends the record
// at 156, which must stay equal to kSize of both message types.
void EncodeInfo(uint8_t* out, uint32_t type, const PlayerInfoBody& b) {
    Head(out, type, 156);
    PutU32(out, 8, b.slot);
    PutI32(out, 16, b.frags);
    PutI32(out, 20, b.suicides);
    PutText(out, 24, b.name);
    for (size_t i = 0; i < 16; ++i) PutF32(out, 56 + 4 * i, b.world[i]);
    PutVec(out, 120, b.angularVelocity);
    PutF32(out, 132, b.speed);
    PutVec(out, 136, b.turnInput);
    PutF32(out, 148, b.throttle);
    PutU32(out, 152, b.accelerate);
}

// Fills a local body and assigns it to b at the end. The unchecked reads are within bounds because
// CheckHead has established that at least 156 bytes are present.
DecodeResult DecodeInfo(const uint8_t* in, size_t size, uint32_t type, PlayerInfoBody* b) {
    if (auto r = CheckHead(in, size, type, 156); !r) return r;
    PlayerInfoBody v;
    v.slot = GetU32(in, 8);
    v.frags = GetI32(in, 16);
    v.suicides = GetI32(in, 20);
    GetText(in, 24, &v.name);
    for (size_t i = 0; i < 16; ++i) v.world[i] = GetF32(in, 56 + 4 * i);
    v.angularVelocity = GetVec(in, 120);
    v.speed = GetF32(in, 132);
    v.turnInput = GetVec(in, 136);
    v.throttle = GetF32(in, 148);
    v.accelerate = GetU32(in, 152);
    // Only the slot and the floats are restricted; frags, suicides and accelerate are accepted
    // with any value.
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!Finite(v.world) || !Finite(v.angularVelocity) || !Finite(v.turnInput) || !std::isfinite(v.speed) ||
        !std::isfinite(v.throttle))
        return kNotFinite;
    *b = v;
    return {};
}

}  // namespace

// Keeps at most N - 1 characters and stops early at a NUL inside text. The field is cleared before
// the copy, so text must not be a view into this same field.
template <size_t N>
void TextField<N>::Set(std::string_view text) {
    bytes.fill(0);
    size_t len = 0;
    while (len < text.size() && len < N - 1 && text[len] != '\0') ++len;
    std::memcpy(bytes.data(), text.data(), len);
}

// The returned view points into bytes, so it is valid only while the field exists and is
// unchanged. The scan ends at N - 1 even when no NUL is found.
template <size_t N>
std::string_view TextField<N>::View() const {
    size_t len = 0;
    while (len < N - 1 && bytes[len] != '\0') ++len;
    return {bytes.data(), len};
}

// The member functions are defined in this source file, not in the header, so other sources can
// link only against the sizes instantiated here. A field of a new size needs its own line.
template struct TextField<32>;
template struct TextField<64>;
template struct TextField<128>;

// The zero for an unknown kind does double duty: MsgKillText::Decode uses it to recognise a bad
// kind, and in KillPhrase it makes every index out of range.
int KillPhraseCount(uint32_t kind) {
    switch (kind) {
        case KILL_BY_BULLET:
            return KILL_PHRASES;
        case KILL_CRASH:
            return CRASH_PHRASES;
        case KILL_COLLISION:
            return COLLISION_PHRASES;
        default:
            return 0;
    }
}

// The two QUEUE_ values of EMsgType have no case and so give 0, the same as an unknown number;
// DecodeAny refuses them as well.
uint32_t RecordSize(uint32_t type) {
    switch (type) {
        case MSG_ADMIN_TEXT:
            return MsgAdminText::kSize;
        case MSG_SERVER_TEXT:
            return MsgServerText::kSize;
        case MSG_PLAYER_INFO:
            return MsgPlayerInfo::kSize;
        case MSG_PLAYER_JOINED:
            return MsgPlayerJoined::kSize;
        case MSG_PLAYER_LEFT:
            return MsgPlayerLeft::kSize;
        case MSG_INFO_REQUEST:
            return MsgInfoRequest::kSize;
        case MSG_OWN_INFO:
            return MsgOwnInfo::kSize;
        case MSG_RESPAWN_REQUEST:
            return MsgRespawnRequest::kSize;
        case MSG_RESPAWN:
            return MsgRespawn::kSize;
        case MSG_SHIP_STATE:
            return MsgShipState::kSize;
        case MSG_EXPLOSION:
            return MsgExplosion::kSize;
        case MSG_CRASH:
            return MsgCrash::kSize;
        case MSG_SHOT:
            return MsgShot::kSize;
        case MSG_BULLET_STOPPED:
            return MsgBulletStopped::kSize;
        case MSG_HIT:
            return MsgHit::kSize;
        case MSG_BULLET_HIT_LEVEL:
            return MsgBulletHitLevel::kSize;
        case MSG_SCORE:
            return MsgScore::kSize;
        case MSG_MATCH_OVER:
            return MsgMatchOver::kSize;
        case MSG_MATCH_RESTART:
            return MsgMatchRestart::kSize;
        case MSG_KILL_TEXT:
            return MsgKillText::kSize;
        default:
            return 0;
    }
}

// Guaranteed types are listed one by one and everything else falls to Unreliable, including ship
// states, shots, scores, texts and unknown numbers. A new type that must arrive has to be added to
// the list.
SendMode RecordMode(uint32_t type) {
    switch (type) {
        case MSG_PLAYER_INFO:
        case MSG_PLAYER_JOINED:
        case MSG_PLAYER_LEFT:
        case MSG_INFO_REQUEST:
        case MSG_OWN_INFO:
        case MSG_RESPAWN_REQUEST:
        case MSG_RESPAWN:
        case MSG_EXPLOSION:
        case MSG_CRASH:
        case MSG_HIT:
        case MSG_MATCH_OVER:
        case MSG_MATCH_RESTART:
            return SendMode::Guaranteed;
        default:
            return SendMode::Unreliable;
    }
}

// Reports the head as received: neither the type nor the size word is judged here. On false, out
// is not written.
bool PeekHeader(const uint8_t* data, size_t size, MsgHeader* out) {
    if (data == nullptr || size < MsgHeader::kSize) return false;
    out->type = GetU32(data, 0);
    out->size = GetU32(data, 4);
    return true;
}

void MsgAdminText::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    // Text starts at 12, leaving bytes 8 to 11 zero, and 12 + 128 gives the record size of 140.
    PutText(out, 12, text);
}
// Writes straight into out, since nothing can fail once CheckHead has passed: any bytes form an
// acceptable text.
DecodeResult MsgAdminText::Decode(const uint8_t* in, size_t size, MsgAdminText* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    GetText(in, 12, &out->text);
    return {};
}

void MsgServerText::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutText(out, 12, text);
    // The 64-byte text begins at 12, so value follows at 12 + 64 = 76.
    PutU32(out, 76, value);
}
DecodeResult MsgServerText::Decode(const uint8_t* in, size_t size, MsgServerText* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    GetText(in, 12, &out->text);
    out->value = GetU32(in, 76);
    return {};
}

// Passes itself as its PlayerInfoBody base. The type in the head is the only thing that tells this
// record from MsgOwnInfo on the wire.
void MsgPlayerInfo::Encode(uint8_t* out) const {
    EncodeInfo(out, kType, *this);
}
DecodeResult MsgPlayerInfo::Decode(const uint8_t* in, size_t size, MsgPlayerInfo* out) {
    return DecodeInfo(in, size, kType, out);
}
void MsgOwnInfo::Encode(uint8_t* out) const {
    EncodeInfo(out, kType, *this);
}
// DecodeInfo sees out as the shared body; a MsgPlayerInfo record is refused here by its type,
// although the layout matches.
DecodeResult MsgOwnInfo::Decode(const uint8_t* in, size_t size, MsgOwnInfo* out) {
    return DecodeInfo(in, size, kType, out);
}

void MsgPlayerJoined::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, playerId);
    PutI32(out, 16, frags);
    PutI32(out, 20, suicides);
    PutText(out, 24, name);
    // Follows the 32-byte name, which runs from 24 to 55.
    PutU32(out, 56, spawnPoint);
}
DecodeResult MsgPlayerJoined::Decode(const uint8_t* in, size_t size, MsgPlayerJoined* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgPlayerJoined v;
    v.slot = GetU32(in, 8);
    v.playerId = GetU32(in, 12);
    v.frags = GetI32(in, 16);
    v.suicides = GetI32(in, 20);
    GetText(in, 24, &v.name);
    v.spawnPoint = GetU32(in, 56);
    // The slot is tested before the spawn point, so a record with both wrong reports the slot.
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!SpawnOk(v.spawnPoint)) return kBadSpawn;
    *out = v;
    return {};
}

void MsgPlayerLeft::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
}
DecodeResult MsgPlayerLeft::Decode(const uint8_t* in, size_t size, MsgPlayerLeft* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    // Held in a local until it passes the check, so out keeps its old slot on refusal.
    uint32_t slot = GetU32(in, 8);
    if (!SlotOk(slot)) return kBadSlot;
    out->slot = slot;
    return {};
}

void MsgInfoRequest::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, askedSlot);
}
DecodeResult MsgInfoRequest::Decode(const uint8_t* in, size_t size, MsgInfoRequest* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgInfoRequest v;
    v.slot = GetU32(in, 8);
    v.askedSlot = GetU32(in, 12);
    // Both players must be valid slots, and one shared reason covers either failure. Equal slots
    // are accepted.
    if (!SlotOk(v.slot) || !SlotOk(v.askedSlot)) return kBadSlot;
    *out = v;
    return {};
}

void MsgRespawnRequest::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
}
DecodeResult MsgRespawnRequest::Decode(const uint8_t* in, size_t size, MsgRespawnRequest* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    uint32_t slot = GetU32(in, 8);
    if (!SlotOk(slot)) return kBadSlot;
    out->slot = slot;
    return {};
}

void MsgRespawn::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, spawnPoint);
}
DecodeResult MsgRespawn::Decode(const uint8_t* in, size_t size, MsgRespawn* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgRespawn v;
    v.slot = GetU32(in, 8);
    v.spawnPoint = GetU32(in, 12);
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!SpawnOk(v.spawnPoint)) return kBadSpawn;
    *out = v;
    return {};
}

// The 16-bit sequence takes bytes 12 and 13; 14 and 15 stay zero, so the floats begin on a
// multiple of four. The matrix ends at 16 + 64 = 80, where angularVelocity starts, and accelerate
// at 112 completes the 116 bytes.
void MsgShipState::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU16(out, 12, sequence);
    for (size_t i = 0; i < 16; ++i) PutF32(out, 16 + 4 * i, world[i]);
    PutVec(out, 80, angularVelocity);
    PutF32(out, 92, speed);
    PutVec(out, 96, turnInput);
    PutF32(out, 108, throttle);
    PutU32(out, 112, accelerate);
}
DecodeResult MsgShipState::Decode(const uint8_t* in, size_t size, MsgShipState* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgShipState v;
    v.slot = GetU32(in, 8);
    // Read as 16 bits, so the number wraps from 65535 to 0. No order is checked here; comparing it
    // with earlier states is left to the caller.
    v.sequence = GetU16(in, 12);
    for (size_t i = 0; i < 16; ++i) v.world[i] = GetF32(in, 16 + 4 * i);
    v.angularVelocity = GetVec(in, 80);
    v.speed = GetF32(in, 92);
    v.turnInput = GetVec(in, 96);
    v.throttle = GetF32(in, 108);
    v.accelerate = GetU32(in, 112);
    if (!SlotOk(v.slot)) return kBadSlot;
    // One NaN or infinity among the 24 floats refuses the entire state, so receivers never apply
    // half of one.
    if (!Finite(v.world) || !Finite(v.angularVelocity) || !Finite(v.turnInput) || !std::isfinite(v.speed) ||
        !std::isfinite(v.throttle))
        return kNotFinite;
    *out = v;
    return {};
}

void MsgExplosion::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, mask);
    // Signed here, while MsgCrash at the same offset carries an unsigned value; the two records
    // otherwise share their layout.
    PutI32(out, 16, value);
}
DecodeResult MsgExplosion::Decode(const uint8_t* in, size_t size, MsgExplosion* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgExplosion v;
    v.slot = GetU32(in, 8);
    v.mask = GetU32(in, 12);
    v.value = GetI32(in, 16);
    // mask and value pass through unchecked, so code that uses them has to cope with any bit
    // pattern.
    if (!SlotOk(v.slot)) return kBadSlot;
    *out = v;
    return {};
}

void MsgCrash::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, mask);
    PutU32(out, 16, value);
}
DecodeResult MsgCrash::Decode(const uint8_t* in, size_t size, MsgCrash* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgCrash v;
    v.slot = GetU32(in, 8);
    v.mask = GetU32(in, 12);
    v.value = GetU32(in, 16);
    // As with MsgExplosion, only the slot is limited; mask and value may hold any 32-bit number.
    if (!SlotOk(v.slot)) return kBadSlot;
    *out = v;
    return {};
}

void MsgShot::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, bullet);
    // Two vectors of 12 bytes each: position fills 16 to 27 and velocity 28 to 39, for 40 in
    // total.
    PutVec(out, 16, position);
    PutVec(out, 28, velocity);
}
DecodeResult MsgShot::Decode(const uint8_t* in, size_t size, MsgShot* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgShot v;
    v.slot = GetU32(in, 8);
    v.bullet = GetU32(in, 12);
    v.position = GetVec(in, 16);
    v.velocity = GetVec(in, 28);
    // Indices are checked before floats, so the reason names the first failure in that order.
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!BulletOk(v.bullet)) return kBadBullet;
    if (!Finite(v.position) || !Finite(v.velocity)) return kNotFinite;
    *out = v;
    return {};
}

void MsgBulletStopped::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, bullet);
}
DecodeResult MsgBulletStopped::Decode(const uint8_t* in, size_t size, MsgBulletStopped* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgBulletStopped v;
    v.slot = GetU32(in, 8);
    v.bullet = GetU32(in, 12);
    // slot and bullet together pick one bullet, so both must be in range before a receiver may use
    // them as table indices.
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!BulletOk(v.bullet)) return kBadBullet;
    *out = v;
    return {};
}

void MsgHit::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutU32(out, 12, victim);
    PutU32(out, 16, bullet);
}
DecodeResult MsgHit::Decode(const uint8_t* in, size_t size, MsgHit* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgHit v;
    v.slot = GetU32(in, 8);
    v.victim = GetU32(in, 12);
    v.bullet = GetU32(in, 16);
    // slot and victim are both player slots. They may be equal; this check does not rule out a
    // player hitting himself.
    if (!SlotOk(v.slot) || !SlotOk(v.victim)) return kBadSlot;
    if (!BulletOk(v.bullet)) return kBadBullet;
    *out = v;
    return {};
}

void MsgBulletHitLevel::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    // The position comes before the bullet index here, the reverse of MsgShot, so offsets cannot
    // be copied from one to the other.
    PutVec(out, 12, position);
    PutU32(out, 24, bullet);
}
DecodeResult MsgBulletHitLevel::Decode(const uint8_t* in, size_t size, MsgBulletHitLevel* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgBulletHitLevel v;
    v.slot = GetU32(in, 8);
    v.position = GetVec(in, 12);
    v.bullet = GetU32(in, 24);
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!BulletOk(v.bullet)) return kBadBullet;
    if (!Finite(v.position)) return kNotFinite;
    *out = v;
    return {};
}

void MsgScore::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutI32(out, 12, frags);
}
DecodeResult MsgScore::Decode(const uint8_t* in, size_t size, MsgScore* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgScore v;
    v.slot = GetU32(in, 8);
    v.frags = GetI32(in, 12);
    // frags is signed and has no limit, so negative scores are accepted.
    if (!SlotOk(v.slot)) return kBadSlot;
    *out = v;
    return {};
}

// Byte for byte the layout of MsgScore apart from the head's type; CheckHead keeps one from being
// decoded as the other.
void MsgMatchOver::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutI32(out, 12, frags);
}
DecodeResult MsgMatchOver::Decode(const uint8_t* in, size_t size, MsgMatchOver* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgMatchOver v;
    v.slot = GetU32(in, 8);
    v.frags = GetI32(in, 12);
    if (!SlotOk(v.slot)) return kBadSlot;
    *out = v;
    return {};
}

void MsgMatchRestart::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    PutI32(out, 12, frags);
    PutI32(out, 16, suicides);
    PutU32(out, 20, spawnPoint);
}
DecodeResult MsgMatchRestart::Decode(const uint8_t* in, size_t size, MsgMatchRestart* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgMatchRestart v;
    v.slot = GetU32(in, 8);
    v.frags = GetI32(in, 12);
    v.suicides = GetI32(in, 16);
    v.spawnPoint = GetU32(in, 20);
    // frags and suicides are taken as sent; only the two values that serve as indices are range
    // checked.
    if (!SlotOk(v.slot)) return kBadSlot;
    if (!SpawnOk(v.spawnPoint)) return kBadSpawn;
    *out = v;
    return {};
}

void MsgKillText::Encode(uint8_t* out) const {
    Head(out, kType, kSize);
    PutU32(out, 8, slot);
    // kind is 16 bits wide, so bytes 14 and 15 remain zero and phrase starts at 16.
    PutU16(out, 12, kind);
    PutU32(out, 16, phrase);
    PutU32(out, 20, nameA);
    PutU32(out, 24, nameB);
}
DecodeResult MsgKillText::Decode(const uint8_t* in, size_t size, MsgKillText* out) {
    if (auto r = CheckHead(in, size, kType, kSize); !r) return r;
    MsgKillText v;
    v.slot = GetU32(in, 8);
    v.kind = GetU16(in, 12);
    v.phrase = GetU32(in, 16);
    v.nameA = GetU32(in, 20);
    v.nameB = GetU32(in, 24);
    // nameA and nameB are player slots, not text. Both are checked for every kind, so a sender
    // must put a valid slot in nameB even for KILL_CRASH, whose phrases join no second name.
    if (!SlotOk(v.slot) || !SlotOk(v.nameA) || !SlotOk(v.nameB)) return kBadSlot;
    int count = KillPhraseCount(v.kind);
    // Tested separately so that an unknown kind gets its own reason; with a count of 0 the next
    // check would blame the phrase instead.
    if (count == 0) return {"unknown kill kind"};
    // The limit depends on the kind: index 12 is valid for KILL_BY_BULLET with 14 phrases, but
    // refused for KILL_CRASH with 11.
    if (v.phrase >= static_cast<uint32_t>(count)) return {"phrase index out of range"};
    *out = v;
    return {};
}

namespace {
// Decodes into a local of the concrete type and assigns it to the variant only on success, so a
// refusal leaves both the held alternative and its value as they were.
template <typename Msg>
DecodeResult DecodeAs(const uint8_t* in, size_t size, AnyRecord* out) {
    Msg m;
    DecodeResult r = Msg::Decode(in, size, &m);
    if (r) *out = m;
    return r;
}
}  // namespace

// A new record type needs a case here, one in RecordSize and an alternative in AnyRecord; without
// the case it is refused as unknown.
DecodeResult DecodeAny(const uint8_t* in, size_t size, AnyRecord* out) {
    MsgHeader h;
    // This also covers a null pointer, and it guarantees that h is filled before the switch reads
    // it.
    if (!PeekHeader(in, size, &h)) return {"shorter than a record head"};
    switch (h.type) {
        case MSG_ADMIN_TEXT:
            return DecodeAs<MsgAdminText>(in, size, out);
        case MSG_SERVER_TEXT:
            return DecodeAs<MsgServerText>(in, size, out);
        case MSG_PLAYER_INFO:
            return DecodeAs<MsgPlayerInfo>(in, size, out);
        case MSG_PLAYER_JOINED:
            return DecodeAs<MsgPlayerJoined>(in, size, out);
        case MSG_PLAYER_LEFT:
            return DecodeAs<MsgPlayerLeft>(in, size, out);
        case MSG_INFO_REQUEST:
            return DecodeAs<MsgInfoRequest>(in, size, out);
        case MSG_OWN_INFO:
            return DecodeAs<MsgOwnInfo>(in, size, out);
        case MSG_RESPAWN_REQUEST:
            return DecodeAs<MsgRespawnRequest>(in, size, out);
        case MSG_RESPAWN:
            return DecodeAs<MsgRespawn>(in, size, out);
        case MSG_SHIP_STATE:
            return DecodeAs<MsgShipState>(in, size, out);
        case MSG_EXPLOSION:
            return DecodeAs<MsgExplosion>(in, size, out);
        case MSG_CRASH:
            return DecodeAs<MsgCrash>(in, size, out);
        case MSG_SHOT:
            return DecodeAs<MsgShot>(in, size, out);
        case MSG_BULLET_STOPPED:
            return DecodeAs<MsgBulletStopped>(in, size, out);
        case MSG_HIT:
            return DecodeAs<MsgHit>(in, size, out);
        case MSG_BULLET_HIT_LEVEL:
            return DecodeAs<MsgBulletHitLevel>(in, size, out);
        case MSG_SCORE:
            return DecodeAs<MsgScore>(in, size, out);
        case MSG_MATCH_OVER:
            return DecodeAs<MsgMatchOver>(in, size, out);
        case MSG_MATCH_RESTART:
            return DecodeAs<MsgMatchRestart>(in, size, out);
        case MSG_KILL_TEXT:
            return DecodeAs<MsgKillText>(in, size, out);
        default:
            return {"unknown record type"};
    }
}

// The first three members are integers and go out low byte first, while Data4 is already a byte
// array and is copied in order. A Data2 of 0x1234 becomes 34 12 at offset 4. Together they fill
// all 16 bytes.
void EncodeGuid(const GUID& g, uint8_t out[16]) {
    PutU32(out, 0, g.Data1);
    PutU16(out, 4, g.Data2);
    PutU16(out, 6, g.Data3);
    std::memcpy(out + 8, g.Data4, 8);
}

// Exact inverse of EncodeGuid. It has no way to fail, since any 16 bytes form an identifier; the
// caller must supply that many.
GUID DecodeGuid(const uint8_t in[16]) {
    GUID g{};
    g.Data1 = GetU32(in, 0);
    g.Data2 = GetU16(in, 4);
    g.Data3 = GetU16(in, 6);
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}
