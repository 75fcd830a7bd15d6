// The dedicated server's game logic: the inbound event ring filled by the session layer's worker
// threads, and the eight player slots with the match rules, run on the server's main thread.
//
// The core reaches the outside world only through ServerSeams (sending, the log, the player-name
// lookup and the clock), so tests drive it without sockets or windows.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/Protocol.h"

constexpr int FRAG_LIMIT = 10;
constexpr int MATCH_PAUSE_MS = 40000;
constexpr int QUEUE_CAPACITY = 1000;
constexpr int QUEUE_DRAIN_LIMIT = 250;
constexpr int QUEUE_BUFFER_SIZE = 4096;
// Records one slot may have waiting on the ring; eight slots together stay below its capacity.
constexpr int QUEUE_SLOT_QUOTA = 120;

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

private:
    std::mutex QueueLock;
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

    int FindSlotByDpnid(uint32_t playerId) const;
    bool MatchRunning() const { return matchRunning_; }
    const PlayerSlot& Slot(int i) const { return PlayerSlots[i]; }
    uint64_t DroppedRecords() const { return queue_.dropped() + refusedWhilePaused_.load(); }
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
    std::atomic<uint64_t> refusedWhilePaused_{0};
    bool matchRunning_ = true;
    bool pausing_ = false;
    ServerClock::time_point pauseUntil_{};
    int spawnCounter_ = 0, killCounter_ = 0, crashCounter_ = 0, collisionCounter_ = 0;
};
