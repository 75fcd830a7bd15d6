// The multiplayer client: reads "Voltrix.cfg", joins the server through the session layer, applies
// the server's records to the game world and sends the local player's records and ship states.
//
// Threads: the session layer's threads only queue copies of the received bytes (QueueReceived and
// friends) and post WM_NETRECEIVED to the window given to Init. Everything that touches the game
// objects runs on the game thread in DispatchReceived: every queued record's handler and every due
// timed event (the match-over sounds). The ship-state sender thread reads the local ship through
// the player table, whose ship operations take the ship's lock. The senders may be called from any
// thread. After Stop no handler runs and no record is applied, so the game may delete its objects.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "netclient/ClientConfig.h"
#include "platform/math/Math.h"
#include "platform/net/Session.h"
#include "platform/types.h"
#include "platform/window/Window.h"

class CPlayerTable;
class CBulletSystem;
class CGameSounds;
class CMessageLog;

// Posted to the game window when records wait in an empty queue or a timed event falls due.
constexpr UINT WM_NETRECEIVED = WM_APP + 1;

constexpr DWORD SENDER_PERIOD_MS = 200;

// What the game can use of the numbers the server sends; a record with a value outside is dropped
// and counted like a malformed one. Honest play stays far inside each bound:
// - positions: the station's extent (its collision grid, centred on the origin) plus kPlayMargin on
//   every side; ships and bullets stay within the station's walls.
// - speed: a ship gains 160 units/s per second only while Accelerate is held, else settles at 200;
//   the longest straight run in the station (6400 units) ends below 1500 and the tightest sustained
//   turn in its widest hall below 2100.
// - angular velocity: turn input of at most 8 decaying to 5 % a second settles below 8 / ln 20 =
//   2.7 rad/s; turn input is at most 8 per axis; throttle is 160 or -200.
// - the pose's rotation rows and fourth column: a rotation's entries lie within +-1 (the zero pose a
//   server holds for a slot that has sent no state yet passes).
// - shots: 1600 units/s plus the shooter's speed, within the bullets' own limit.
// - frags end a match at 10; suicides come one per crash, each followed by a 3 s countdown.
struct NetBounds {
    static constexpr float kPlayMargin = 1000.0f;
    static constexpr float kNoStationHalfExtent = 100000.0f;  // before, or without, a station
    static constexpr float kSpeed = 8000.0f;
    static constexpr float kAngularVelocity = 10.0f;
    static constexpr float kTurnInput = 32.0f;
    static constexpr float kThrottle = 1000.0f;
    static constexpr float kPoseEntry = 2.0f;
    static constexpr int32_t kCount = 1000000;
};

// Message ids handed to the receive handler; only received records are handled.
constexpr DWORD NET_MSGID_RECEIVE = 0x0011;

// A received record as the handler sees it: the bytes are valid during the call only.
struct NetReceiveMessage {
    const uint8_t* data = nullptr;
    DWORD size = 0;
};

// Set by Stop and by the destructor: the handler ignores records and the sender thread sends nothing.
extern std::atomic<int> g_bNetShuttingDown;

class CNetClient;
// The session's message handler: OnReceive on the client named by context (g_NetClient when null).
int ClientMessageHandler(void* context, DWORD messageId, void* message);

class CNetClient {
public:
    using Clock = std::chrono::steady_clock;

    CNetClient();
    ~CNetClient();
    CNetClient(const CNetClient&) = delete;
    CNetClient& operator=(const CNetClient&) = delete;

    // Keeps the four objects (not owned), then sets up the session. Always 0.
    HRESULT Init(HWND window, CPlayerTable* playerTable, CBulletSystem* bullets, CGameSounds* sounds,
                 CMessageLog* messageLog);
    HRESULT InitDirectPlay(HWND window);
    // Reads "Voltrix.cfg" in the working directory and starts joining its host on GAME_PORT in the
    // background. -1 when that cannot even start (no set-up, no file, no host); else NET_PENDING.
    HRESULT hrJoinGame(HWND window);
    // Ends the sender thread and stops handling records; returns within a second. The connection
    // stays open until the object is destroyed or set up again by Init, which starts afresh.
    void Stop();

    // Game thread: runs the handler for every queued record and every due timed event.
    void DispatchReceived();
    int OnReceive(void* context, DWORD messageId, void* message);
    int IsMatchOver() const { return m_matchOver.load(); }
    // Game thread: the session that had joined has ended (the server closed, dropped or lost us).
    bool IsConnectionLost() const { return m_connectionEnded && m_connected; }
    // Game thread, before records arrive: half the station's extent on each axis; positions beyond it
    // by more than NetBounds::kPlayMargin are refused.
    void SetPlayArea(float halfX, float halfY, float halfZ);

    // Senders (any thread). Records go to the server; results are not looked at.
    void SendShot(int slot, int bullet, float x, float y, float z, float vx, float vy, float vz);
    void SendHit(int victim, int bullet);
    void SendShipCollision(DWORD mask, int value);
    void SendCrash(DWORD mask, int value);
    void SendBulletHitWall(int bullet, float x, float y, float z);
    void SendRespawnRequest(int slot);
    // Sends a record unchanged with its size field as the length; nothing for a size of 0, or for a
    // size field larger than the record's buffer or the largest record.
    void SendGuaranteed(DWORD type, const void* record, size_t bufferSize);
    void SendUnreliable(DWORD type, const void* record, size_t bufferSize);

    // The ship-state sender thread's body; param is the client. Returns 0.
    static DWORD SenderThread(void* param);

    // Entry points of the session layer's threads (tests call them to stand in for the network).
    void QueueReceived(const uint8_t* data, size_t size);
    void QueueConnected(plat::net::PlayerId self);
    void QueueTerminated();

    // Tests: a clock of their own for the timed events.
    void SetClock(std::function<Clock::time_point()> now);
    size_t DroppedRecords() const { return m_droppedRecords.load(); }
    // Events queued so far (records, the connect and the end of the connection).
    size_t QueuedCount() const { return m_queuedCount.load(); }
    const char* OwnNickname() const { return m_ownNickname; }

private:
    enum class QueuedKind : uint8_t { Record, Connected, Terminated };
    struct Queued {
        QueuedKind kind = QueuedKind::Record;
        uint32_t playerId = 0;
        std::vector<uint8_t> bytes;
    };
    struct TimedSound {
        Clock::time_point due;
        plat::Vec3 position;
        int effect = 0;
    };

    void StartAfresh();
    void Enqueue(Queued item);
    void HandleRecord(const uint8_t* data, size_t size);
    void HandleConnectionEnd();
    void RunDueTimedEvents();
    void ScheduleSound(Clock::time_point due, plat::Vec3 position, int effect);
    void StartSenderThread();
    void WakerLoop();
    void Send(const void* data, size_t size, bool guaranteed);
    Clock::time_point Now() const;

    CPlayerTable* m_playerTable = nullptr;
    CBulletSystem* m_bullets = nullptr;
    CGameSounds* m_sounds = nullptr;
    CMessageLog* m_messageLog = nullptr;
    std::atomic<int> m_matchOver{0};

    std::thread m_senderThread;
    std::atomic<int> m_senderRunning{0};
    std::mutex m_senderMutex;
    std::condition_variable m_senderWake;

    std::unique_ptr<plat::net::SessionClient> m_session;
    char m_ownNickname[32] = {};
    HWND m_window = nullptr;

    // Game thread only (set by the queued connected event).
    uint32_t m_ownPlayerId = 0;
    bool m_connected = false;
    bool m_connectionEnded = false;
    plat::Vec3 m_playArea{NetBounds::kNoStationHalfExtent, NetBounds::kNoStationHalfExtent,
                          NetBounds::kNoStationHalfExtent};
    // When an information request last went out for each slot (at most one a second per slot).
    bool m_infoAsked[8] = {};
    Clock::time_point m_infoAskedAt[8] = {};

    // Queue and timed events, shared with the session's threads and the waker.
    mutable std::mutex m_queueMutex;
    std::condition_variable m_queueWake;
    std::deque<Queued> m_queue;
    std::vector<TimedSound> m_timed;
    bool m_stopped = false;
    std::atomic<int> m_stopping{0};  // this client's own stop, beside the process-wide flag
    std::atomic<size_t> m_droppedRecords{0};
    std::atomic<size_t> m_queuedCount{0};
    std::thread m_waker;
    std::function<Clock::time_point()> m_now;

    // Held while handlers run, so Stop waits for a dispatch in progress.
    std::mutex m_dispatchMutex;
};

// Built before the program entry, destroyed at process exit.
extern CNetClient& g_NetClient;
void InitNetClientGlobal();
void DestroyNetClientGlobal();
