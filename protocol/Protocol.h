// The application records shared by the game client and the dedicated server, with explicit
// little-endian encoding at fixed offsets. Encoders zero every byte they do not fill, so no stray
// memory reaches a peer; decoders check size, type, every slot and index, and that floats are
// finite, and refuse a bad record whole with a reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/types.h"

// Transport settings both programs agree on.
constexpr uint16_t GAME_PORT = 6000;
constexpr int MAX_PLAYERS = 8;
constexpr const char* SESSION_NAME = "Voltrix Session";
constexpr const char* SERVER_PLAYER_NAME = "Voltrix Server";
// Chosen once; a client finds only a session hosted with the same identifier.
constexpr GUID APP_GUID = {0x5a1c3e97, 0x2b64, 0x4f0d, {0x9e, 0x38, 0x71, 0xc2, 0x0a, 0xd5, 0x6b, 0x13}};

constexpr int BULLETS_PER_PLAYER = 12;
constexpr int SPAWN_POINTS = 8;
constexpr int KILL_PHRASES = 14;
constexpr int CRASH_PHRASES = 11;
constexpr int COLLISION_PHRASES = 11;

enum class SendMode : uint8_t { Guaranteed, Unreliable };

enum EMsgType : uint32_t {
    MSG_ADMIN_TEXT = 1,
    MSG_SERVER_TEXT = 2,
    QUEUE_CREATE_PLAYER = 10,
    QUEUE_DESTROY_PLAYER = 11,
    MSG_PLAYER_INFO = 15,
    MSG_PLAYER_JOINED = 16,
    MSG_PLAYER_LEFT = 17,
    MSG_INFO_REQUEST = 20,
    MSG_OWN_INFO = 21,
    MSG_RESPAWN_REQUEST = 25,
    MSG_RESPAWN = 26,
    MSG_SHIP_STATE = 30,
    MSG_EXPLOSION = 50,
    MSG_CRASH = 55,
    MSG_SHOT = 60,
    MSG_BULLET_STOPPED = 65,
    MSG_HIT = 70,
    MSG_BULLET_HIT_LEVEL = 75,
    MSG_SCORE = 80,
    MSG_MATCH_OVER = 90,
    MSG_MATCH_RESTART = 95,
    MSG_KILL_TEXT = 110,
};

enum EKillKind : uint16_t {
    KILL_BY_BULLET = 115,
    KILL_CRASH = 120,
    KILL_COLLISION = 130,
};

// Phrases of a kill kind, or 0 for an unknown kind.
int KillPhraseCount(uint32_t kind);

// The wire size of a record type that travels on the network, or 0.
uint32_t RecordSize(uint32_t type);
// The send mode of a record type.
SendMode RecordMode(uint32_t type);

// The head every record starts with.
struct MsgHeader {
    uint32_t type = 0;
    uint32_t size = 0;
    static constexpr size_t kSize = 8;
};

// Reads the head of a received record; false if it is shorter than the head.
bool PeekHeader(const uint8_t* data, size_t size, MsgHeader* out);

// A refused decode says why; ok() is true when the record was accepted.
struct DecodeResult {
    const char* reason = nullptr;
    bool ok() const { return reason == nullptr; }
    explicit operator bool() const { return ok(); }
};

// Fixed-size text field holding a NUL-terminated 8-bit string. Set() truncates; the last byte is
// always NUL after a decode.
template <size_t N>
struct TextField {
    std::array<char, N> bytes{};
    void Set(std::string_view text);
    std::string_view View() const;
};

struct Vec3f {
    float x = 0, y = 0, z = 0;
};

// Values every decoder shares; each record type below has kType, kSize, Encode and Decode.
// Encode writes exactly kSize bytes into out.

struct MsgAdminText {
    static constexpr uint32_t kType = MSG_ADMIN_TEXT, kSize = 140;
    TextField<128> text;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgAdminText* out);
};

struct MsgServerText {
    static constexpr uint32_t kType = MSG_SERVER_TEXT, kSize = 80;
    TextField<64> text;
    uint32_t value = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgServerText* out);
};

// The body of MsgPlayerInfo and MsgOwnInfo, which share one layout.
struct PlayerInfoBody {
    uint32_t slot = 0;
    int32_t frags = 0;
    int32_t suicides = 0;
    TextField<32> name;
    std::array<float, 16> world{};
    Vec3f angularVelocity;
    float speed = 0;
    Vec3f turnInput;
    float throttle = 0;
    uint32_t accelerate = 0;
};

struct MsgPlayerInfo : PlayerInfoBody {
    static constexpr uint32_t kType = MSG_PLAYER_INFO, kSize = 156;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgPlayerInfo* out);
};

struct MsgOwnInfo : PlayerInfoBody {
    static constexpr uint32_t kType = MSG_OWN_INFO, kSize = 156;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgOwnInfo* out);
};

struct MsgPlayerJoined {
    static constexpr uint32_t kType = MSG_PLAYER_JOINED, kSize = 60;
    uint32_t slot = 0;
    uint32_t playerId = 0;
    int32_t frags = 0;
    int32_t suicides = 0;
    TextField<32> name;
    uint32_t spawnPoint = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgPlayerJoined* out);
};

struct MsgPlayerLeft {
    static constexpr uint32_t kType = MSG_PLAYER_LEFT, kSize = 12;
    uint32_t slot = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgPlayerLeft* out);
};

struct MsgInfoRequest {
    static constexpr uint32_t kType = MSG_INFO_REQUEST, kSize = 16;
    uint32_t slot = 0;
    uint32_t askedSlot = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgInfoRequest* out);
};

struct MsgRespawnRequest {
    static constexpr uint32_t kType = MSG_RESPAWN_REQUEST, kSize = 12;
    uint32_t slot = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgRespawnRequest* out);
};

struct MsgRespawn {
    static constexpr uint32_t kType = MSG_RESPAWN, kSize = 16;
    uint32_t slot = 0;
    uint32_t spawnPoint = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgRespawn* out);
};

struct MsgShipState {
    static constexpr uint32_t kType = MSG_SHIP_STATE, kSize = 116;
    uint32_t slot = 0;
    uint16_t sequence = 0;
    std::array<float, 16> world{};
    Vec3f angularVelocity;
    float speed = 0;
    Vec3f turnInput;
    float throttle = 0;
    uint32_t accelerate = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgShipState* out);
};

struct MsgExplosion {
    static constexpr uint32_t kType = MSG_EXPLOSION, kSize = 20;
    uint32_t slot = 0;
    uint32_t mask = 0;
    int32_t value = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgExplosion* out);
};

struct MsgCrash {
    static constexpr uint32_t kType = MSG_CRASH, kSize = 20;
    uint32_t slot = 0;
    uint32_t mask = 0;
    uint32_t value = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgCrash* out);
};

struct MsgShot {
    static constexpr uint32_t kType = MSG_SHOT, kSize = 40;
    uint32_t slot = 0;
    uint32_t bullet = 0;
    Vec3f position;
    Vec3f velocity;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgShot* out);
};

struct MsgBulletStopped {
    static constexpr uint32_t kType = MSG_BULLET_STOPPED, kSize = 16;
    uint32_t slot = 0;
    uint32_t bullet = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgBulletStopped* out);
};

struct MsgHit {
    static constexpr uint32_t kType = MSG_HIT, kSize = 20;
    uint32_t slot = 0;
    uint32_t victim = 0;
    uint32_t bullet = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgHit* out);
};

struct MsgBulletHitLevel {
    static constexpr uint32_t kType = MSG_BULLET_HIT_LEVEL, kSize = 28;
    uint32_t slot = 0;
    Vec3f position;
    uint32_t bullet = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgBulletHitLevel* out);
};

struct MsgScore {
    static constexpr uint32_t kType = MSG_SCORE, kSize = 16;
    uint32_t slot = 0;
    int32_t frags = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgScore* out);
};

struct MsgMatchOver {
    static constexpr uint32_t kType = MSG_MATCH_OVER, kSize = 16;
    uint32_t slot = 0;
    int32_t frags = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgMatchOver* out);
};

struct MsgMatchRestart {
    static constexpr uint32_t kType = MSG_MATCH_RESTART, kSize = 24;
    uint32_t slot = 0;
    int32_t frags = 0;
    int32_t suicides = 0;
    uint32_t spawnPoint = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgMatchRestart* out);
};

struct MsgKillText {
    static constexpr uint32_t kType = MSG_KILL_TEXT, kSize = 28;
    uint32_t slot = 0;
    uint16_t kind = KILL_BY_BULLET;
    uint32_t phrase = 0;
    uint32_t nameA = 0;
    uint32_t nameB = 0;
    void Encode(uint8_t* out) const;
    static DecodeResult Decode(const uint8_t* in, size_t size, MsgKillText* out);
};

// Any record that travels on the network.
using AnyRecord =
    std::variant<MsgAdminText, MsgServerText, MsgPlayerInfo, MsgPlayerJoined, MsgPlayerLeft, MsgInfoRequest, MsgOwnInfo,
                 MsgRespawnRequest, MsgRespawn, MsgShipState, MsgExplosion, MsgCrash, MsgShot, MsgBulletStopped, MsgHit,
                 MsgBulletHitLevel, MsgScore, MsgMatchOver, MsgMatchRestart, MsgKillText>;

// Decodes whichever record type the head names.
DecodeResult DecodeAny(const uint8_t* in, size_t size, AnyRecord* out);

// Encodes a record into a fixed buffer; returns its size.
template <typename Msg>
size_t EncodeRecord(const Msg& msg, std::array<uint8_t, Msg::kSize>* out) {
    msg.Encode(out->data());
    return Msg::kSize;
}

template <typename Msg>
std::array<uint8_t, Msg::kSize> Encoded(const Msg& msg) {
    std::array<uint8_t, Msg::kSize> out{};
    msg.Encode(out.data());
    return out;
}

// Application identifier on the wire: Data1, Data2, Data3 little-endian, then Data4.
void EncodeGuid(const GUID& guid, uint8_t out[16]);
GUID DecodeGuid(const uint8_t in[16]);
