// The dedicated server's game logic: the inbound event ring filled by the session layer's worker
// threads, and the eight player slots with the match rules, run on the server's main thread.
//
// The core reaches the outside world only through ServerSeams (sending, the log, the player-name
// lookup and the clock), so tests drive it without sockets or windows.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Protocol.h"

constexpr int FRAG_LIMIT = 10;
constexpr int MATCH_PAUSE_MS = 40000;
constexpr int QUEUE_CAPACITY = 1000;
constexpr int QUEUE_DRAIN_LIMIT = 250;
constexpr int QUEUE_BUFFER_SIZE = 4096;
// Records one slot may have waiting on the ring; eight slots together stay below its capacity.
constexpr int QUEUE_SLOT_QUOTA = 120;

// Per-player caps on what is relayed to everyone, far above honest play: a client sends a ship
// state every 200 ms (5 a second) and at most one shot per 10/96 s (9.6 a second); clients send
// no texts at all. A burst of the same size absorbs records that TCP delivers together.
constexpr double SHIP_STATE_RATE = 25.0;  // per second, burst of as many
constexpr double SHOT_RATE = 25.0;        // shots and bullet-on-wall reports together
constexpr double CLIENT_TEXT_RATE = 1.0;  // burst of CLIENT_TEXT_BURST
constexpr double CLIENT_TEXT_BURST = 5.0;
// Hits: at most one per shot an honest client fired.
constexpr double HIT_RATE = 25.0;
// Respawn requests, crashes and collision reports, each sent to everyone as a guaranteed record:
// an honest client sends one per death and respawn, seconds apart.
constexpr double LIFE_EVENT_RATE = 2.0;  // burst of LIFE_EVENT_BURST
constexpr double LIFE_EVENT_BURST = 10.0;
// Information requests: an honest client asks once per record about a slot it does not know yet,
// until the answer comes one round trip later: a handful per player it meets.
constexpr double INFO_REQUEST_RATE = 25.0;  // burst of as many

// Where the server believes a ship to be: at its last stored state, or, while it has sent none since
// it was (re)placed, at the spawn point it was given. How far it may have moved from there: one
// second (a state is at most 200 ms old; the rest is room for latency and a slow link) at its
// stored speed plus 200, the speed a ship gains in that time and more (holding accelerate adds
// 160 a second and has no top). Two ships' radii (20 each) come on top.
constexpr float SHIP_RADII = 40.0f;
constexpr float TRAVEL_SECONDS = 1.0f;
constexpr float TRAVEL_SPEED_MARGIN = 200.0f;
// A shot starts 15 units from its shooter (9 up, 12 back); bullets live 3 s and fly straight at
// their velocity; a client ignores bullets faster than 10,000 units a second.
constexpr float SHOT_START_OFFSET = 15.0f;
constexpr double BULLET_LIFETIME_S = 3.0;
constexpr double BULLET_TIME_SLACK_S = 1.0;  // the shot and the hit reach the server this far out of step
constexpr float BULLET_MAX_SPEED = 10000.0f;
// The dropped-record summary goes to the log at most this often, and only when something changed.
constexpr int DROP_REPORT_MS = 10000;

// Why a record was dropped; each is counted.
enum class DropReason : int {
    RingFull,           // the ring or the sender's share of it was full
    Paused,             // sent during the pause between matches
    NoSlot,             // from a connection that holds no slot
    Malformed,          // unknown type, short, or refused by its decoder
    ShipStateRate,      // over the ship-state cap
    ShotRate,           // over the shot cap
    HitRate,            // over the hit cap
    LifeEventRate,      // over the cap on respawn requests, crashes and collision reports
    TextRate,           // over the client-text cap
    ForgedCollision,    // a collision the sender cannot have had
    UnplacedCollision,  // a collision naming a ship whose place the server cannot know
    BadHit,             // a hit on oneself or on a free slot (its bullet is still stopped)
    HitWithoutShot,     // no such bullet in flight from that shooter (its bullet is still stopped)
    HitOutOfReach,      // the victim was nowhere near the bullet's flight (its bullet is still stopped)
    InfoRate,           // over the information-request cap
    FullServer,         // not a record: players turned away by a full server beyond the one logged a second
    Count
};
const char* DropReasonName(DropReason r);

// The positions of the spawn points in a level's "Respawns.txt": groups of six lines (x, y, z and
// three angles), empty lines skipped, at most eight groups, an incomplete last group dropped.
std::vector<Vec3f> ParseSpawnPositions(std::string_view text);
// The level the server hosts, in its installed folder.
constexpr const char* HOSTED_LEVEL = "Ruvido3";

using ServerClock = std::chrono::steady_clock;

enum class NameLookup { Ok, InvalidPlayer, PlayerGone };

struct ServerSeams {
    // target 0 means every connected player.
    std::function<void(uint32_t target, const uint8_t* data, size_t size, SendMode mode)> send;
    std::function<void(const std::string& line)> log;
    std::function<NameLookup(uint32_t playerId, std::u16string* name)> lookupName;
    std::function<ServerClock::time_point()> now;
    // Optional: ends the connection of a player left without a slot.
    std::function<void(uint32_t playerId)> disconnect;
};

struct PlayerSlot {
    uint8_t inUse = 0;
    uint8_t alive = 0;
    uint32_t playerId = 0;
    uint16_t sequence = 0;
    char name[32] = {};
    int32_t hits = 0;
    int32_t frags = 0;
    int32_t suicides = 0;
    std::array<float, 16> world{};
    float speed = 0;
    Vec3f angularVelocity;
    Vec3f turnInput;
    float throttle = 0;
    uint32_t accelerate = 0;
    bool hasState = false;  // a ship state has come from this holder since the ship was (re)placed
    int spawnPoint = -1;    // where the server last placed the ship
};

// A bullet as the server saw it fired: the relayed shot record and when it came.
struct BulletRecord {
    bool inFlight = false;
    bool fromShooter = false;  // it started where its shooter could have been
    ServerClock::time_point firedAt{};
    Vec3f position, velocity;
};

// A token bucket: rate tokens a second, at most burst of them saved up.
struct RateBucket {
    double tokens = -1;  // full at the first take
    ServerClock::time_point last{};
    bool Take(ServerClock::time_point now, double rate, double burst);
};

// One ring entry: a copy of a client record with the slot and player id of its sender.
struct CQueueEntry {
    CQueueEntry() : buffer(new uint8_t[QUEUE_BUFFER_SIZE]()) {}
    void FreeBuffer() { buffer.reset(); }
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t type = 0;
    uint32_t senderSlot = 0;
    uint32_t senderId = 0;
    uint32_t size = 0;
    uint64_t sequence = 0;
};

// The ring of client records, and beside it a lane for players created and destroyed: those are
// rare, never dropped and never cleared, so no slot is lost or left behind. Both carry one running
// sequence so that they are taken off in the order they came.
class CInboundQueue {
public:
    CInboundQueue();

    // Worker threads. False when the record was dropped (ring full or the sender over its quota).
    bool EnqueueMessage(const uint8_t* data, uint32_t size, uint32_t type, uint32_t senderSlot, uint32_t senderId);
    void EnqueuePlayerEvent(uint32_t type, uint32_t playerId);

    struct Taken {
        bool playerEvent = false;
        uint32_t type = 0;
        uint32_t playerId = 0;
        const CQueueEntry* entry = nullptr;  // valid until the next take
    };
    // Main thread: the oldest waiting event, or false when there is none.
    bool DequeueMessage(Taken* out);
    // Drops every waiting record; player events stay.
    void ClearRecords();
    bool HasPlayerEvents();

    uint64_t dropped() const { return dropped_.load(); }
    size_t waiting();
    // Main thread: waits until something is waiting or the limit has passed.
    void WaitForWork(std::chrono::milliseconds limit);

private:
    std::mutex QueueLock;
    std::condition_variable arrived_;
    std::array<CQueueEntry, QUEUE_CAPACITY> entries_;
    int read_ = 0, write_ = 0, count_ = 0;
    std::array<int, MAX_PLAYERS> perSlot_{};
    struct LaneEvent {
        uint32_t type, playerId;
        uint64_t sequence;
    };
    std::deque<LaneEvent> lane_;
    uint64_t nextSequence_ = 0;
    std::atomic<uint64_t> dropped_{0};
};

class CServerGame {
public:
    explicit CServerGame(ServerSeams seams);

    // The session layer's events, on its worker threads.
    void ServerMessageHandlerCreate(uint32_t playerId, bool local);
    void ServerMessageHandlerDestroy(uint32_t playerId);
    void ServerMessageHandlerReceive(uint32_t playerId, const uint8_t* data, size_t size);

    // Main thread.
    void ProcessMessageQueue();
    // Waits at most limit for work: while a match runs, until a record or event arrives.
    void WaitForWork(std::chrono::milliseconds limit);
    // One pass of the main loop's work besides the window: the ring while a match runs, else the
    // pause and, once it has passed, the restart.
    void LoopStep();
    void RestartStep();
    // The administrator's line: logged and sent to every player as "Server-Admin: %s".
    void SubmitAdminLine(std::string_view text);
    void SendServerTextToSlot(int slot, std::string_view text, uint32_t value);
    void SendServerTextToAll(std::string_view text, uint32_t value);
    // Marks every slot free, as the set-up does.
    void ClearSlots();
    // The hosted level's spawn points, as the clients place ships at them (the ones past the list at
    // the origin). Without them a ship that has sent no state since it was placed has no known place.
    void SetSpawnPositions(std::vector<Vec3f> points);

    int FindSlotByDpnid(uint32_t playerId) const;
    bool MatchRunning() const { return matchRunning_; }
    const PlayerSlot& Slot(int i) const { return PlayerSlots[i]; }
    uint64_t DroppedRecords() const;
    uint64_t Dropped(DropReason r) const;
    CInboundQueue& InboundQueue() { return queue_; }

private:
    HRESULT hrCreatePlayer(uint32_t playerId);
    void DestroyPlayer(uint32_t playerId);
    void HandleRecord(uint32_t sender, const uint8_t* data, uint32_t size);
    void HandleHit(uint32_t sender, const MsgHit& hit);
    void SendPlayerInfo(int described, int requester);
    void BroadcastShipState(int slot);
    void ResetSlotScores(int slot);
    void SendMatchRestart(int slot);
    void HandleTaken(const CInboundQueue::Taken& t);
    int NextSpawnPoint();
    int NextKillPhrase();
    int NextCrashPhrase();
    int NextCollisionPhrase();
    void AddLogLine(const std::string& line);
    void Drop(DropReason r) { ++dropped_[static_cast<int>(r)]; }
    // Drop reason of an implausible collision report, or Count when it may have happened.
    DropReason CheckCollision(uint32_t sender, uint32_t mask) const;
    DropReason CheckHit(uint32_t shooter, const MsgHit& hit);
    void RecordShot(uint32_t shooter, const MsgShot& shot);
    bool KnownPosition(int slot, Vec3f* at) const;
    float Travel(int slot) const;
    void ReportDrops(ServerClock::time_point now, bool pauseEnded = false);
    ServerClock::time_point Now() const { return seams_.now ? seams_.now() : ServerClock::now(); }

    template <typename Msg>
    void SendToAll(const Msg& msg, SendMode mode) {
        auto bytes = Encoded(msg);
        seams_.send(0, bytes.data(), bytes.size(), mode);
    }
    template <typename Msg>
    void SendToSlot(int slot, const Msg& msg, SendMode mode) {
        auto bytes = Encoded(msg);
        seams_.send(PlayerSlots[slot].playerId, bytes.data(), bytes.size(), mode);
    }

    ServerSeams seams_;
    CInboundQueue queue_;
    std::array<PlayerSlot, MAX_PLAYERS> PlayerSlots{};
    // The holder of each slot as the worker threads see it: 0 while free, published after the slot
    // has been filled.
    std::array<std::atomic<uint32_t>, MAX_PLAYERS> slotOwner_{};
    std::atomic<uint32_t> ServerPlayerId{0};
    std::atomic<bool> acceptRecords_{true};
    std::array<std::atomic<uint64_t>, static_cast<int>(DropReason::Count)> dropped_{};
    std::array<uint64_t, static_cast<int>(DropReason::Count)> reported_{};
    ServerClock::time_point nextReport_{};
    bool reportStarted_ = false;
    struct SlotRates {
        RateBucket states, shots, texts, hits, lifeEvents, infos;
    };
    std::array<SlotRates, MAX_PLAYERS> rates_{};
    std::array<std::array<BulletRecord, BULLETS_PER_PLAYER>, MAX_PLAYERS> bullets_{};
    std::vector<Vec3f> spawnPositions_;
    bool spawnsKnown_ = false;
    RateBucket fullLogged_;
    bool matchRunning_ = true;
    bool pausing_ = false;
    ServerClock::time_point pauseUntil_{};
    int spawnCounter_ = 0, killCounter_ = 0, crashCounter_ = 0, collisionCounter_ = 0;
};
