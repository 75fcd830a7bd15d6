// The client object's life, set-up, join, configuration file, the receive queue and Stop.
#include "netclient/NetClient.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "framework/util/AppUtil.h"
#include "protocol/Protocol.h"

// Moves work from the session layer's threads to the game thread. Session callbacks turn received
// bytes, the connect and the connection's end into queue entries under m_queueMutex, and
// DispatchReceived takes the whole queue and runs it in arrival order. A waker thread watches the
// delayed sounds and posts the same window message as Enqueue, so both kinds of work end in
// DispatchReceived. Init must come before hrJoinGame, which needs the session that Init creates.
// Stop and the destructor raise the stop flags first, then wake and join the threads.
std::atomic<int> g_bNetShuttingDown{0};

namespace {

// Enough for many seconds of a full match; beyond it the game thread has stalled and records drop.
constexpr size_t kQueueLimit = 8192;

// Raw bytes rather than a CNetClient object, so that InitNetClientGlobal and
// DestroyNetClientGlobal decide when the constructor and destructor run.
alignas(CNetClient) unsigned char g_clientStorage[sizeof(CNetClient)];
bool g_clientBuilt = false;

}  // namespace

// Binding the reference runs no constructor; the client exists only between InitNetClientGlobal
// and DestroyNetClientGlobal.
CNetClient& g_NetClient = *std::launder(reinterpret_cast<CNetClient*>(g_clientStorage));

void InitNetClientGlobal() {
    if (g_clientBuilt) return;
    new (g_clientStorage) CNetClient();
    g_clientBuilt = true;
    std::atexit(DestroyNetClientGlobal);
}

void DestroyNetClientGlobal() {
    if (!g_clientBuilt) return;
    // Cleared before the destructor runs, so an explicit call followed by the one registered with
    // atexit destroys the object once.
    g_clientBuilt = false;
    g_NetClient.~CNetClient();
}

namespace {
const bool g_clientInitialised = (InitNetClientGlobal(), true);
}

int ClientMessageHandler(void* context, DWORD messageId, void* message) {
    CNetClient* client = context ? static_cast<CNetClient*>(context) : &g_NetClient;
    return client->OnReceive(context, messageId, message);
}

CNetClient::CNetClient() {
    g_bNetShuttingDown = 0;
}

CNetClient::~CNetClient() {
    m_stopping = 1;
    g_bNetShuttingDown = 1;
    // No handler may queue any more before the threads and the queue go away.
    if (m_session) m_session->Close();
    {
        // Set under the mutex so that WakerLoop either sees it in its loop test or is already
        // waiting when the notify comes.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopped = true;
    }
    m_queueWake.notify_all();
    m_senderRunning = 0;
    m_senderWake.notify_all();
    if (m_senderThread.joinable()) m_senderThread.join();
    if (m_waker.joinable()) m_waker.join();
    m_session.reset();
}

HRESULT CNetClient::Init(HWND window, CPlayerTable* playerTable, CBulletSystem* bullets, CGameSounds* sounds,
                         CMessageLog* messageLog) {
    if (m_stopping) StartAfresh();
    m_playerTable = playerTable;
    m_bullets = bullets;
    m_sounds = sounds;
    m_messageLog = messageLog;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_window = window;
    }
    InitDirectPlay(window);
    return 0;
}

// A client stopped for an earlier game (a new game object in the same process): the old connection
// and everything it told go, so the next join is a new player's.
void CNetClient::StartAfresh() {
    if (m_session) m_session->Close();
    m_session.reset();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.clear();
        m_timed.clear();
        m_stopped = false;
    }
    m_ownPlayerId = 0;
    m_connected = false;
    m_connectionEnded = false;
    m_matchOver = 0;
    std::memset(m_ownNickname, 0, sizeof m_ownNickname);
    m_stopping = 0;
    g_bNetShuttingDown = 0;
}

HRESULT CNetClient::InitDirectPlay(HWND /*window*/) {
    // The session layer needs no COM, objects or addresses that could fail here; host and port
    // are given to the connect itself.
    if (m_session) return 0;
    // The handlers capture this, so the session must not outlive the client; the destructor closes
    // it first and frees it last.
    m_session = std::make_unique<plat::net::SessionClient>();
    plat::net::ClientHandlers handlers;
    handlers.onReceive = [this](const uint8_t* data, size_t size) { QueueReceived(data, size); };
    handlers.onConnected = [this](plat::net::PlayerId self) { QueueConnected(self); };
    handlers.onTerminated = [this](plat::net::DestroyReason) { QueueTerminated(); };
    m_session->SetHandlers(std::move(handlers));
    return 0;
}

HRESULT CNetClient::hrJoinGame(HWND /*window*/) {
    if (!m_session) return -1;
    ClientConfig config;
    if (!ReadClientConfig("Voltrix.cfg", &config)) return -1;
    // Both arrays hold 32 bytes, and ReadClientConfig keeps at most 31 plus the terminator, so the
    // copy is always terminated.
    std::memcpy(m_ownNickname, config.nickname, sizeof m_ownNickname);

    WCHAR wideName[32];
    AnsiToWideN(wideName, m_ownNickname, 32);
    std::u16string playerName(wideName);

    HRESULT hr = m_session->Connect(APP_GUID, config.host, GAME_PORT, std::move(playerName));
    if (hr != plat::net::NET_PENDING && hr != S_OK) return -1;
    return hr;
}

void CNetClient::Stop() {
    m_senderRunning = 0;
    m_stopping = 1;
    g_bNetShuttingDown = 1;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopped = true;
        m_queue.clear();
        m_timed.clear();
    }
    m_queueWake.notify_all();
    // A dispatch in progress on another thread finishes before Stop returns; later ones do nothing.
    { std::lock_guard<std::mutex> lock(m_dispatchMutex); }
    // That dispatch may have started the sender thread after the flag was cleared.
    m_senderRunning = 0;
    { std::lock_guard<std::mutex> lock(m_senderMutex); }
    m_senderWake.notify_all();
    if (m_senderThread.joinable()) m_senderThread.join();
    if (m_waker.joinable()) m_waker.join();
}

void CNetClient::SetClock(std::function<Clock::time_point()> now) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_now = std::move(now);
}

CNetClient::Clock::time_point CNetClient::Now() const {
    return m_now ? m_now() : Clock::now();
}

void CNetClient::QueueReceived(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return;
    Queued item;
    item.kind = QueuedKind::Record;
    item.bytes.assign(data, data + size);
    Enqueue(std::move(item));
}

void CNetClient::QueueConnected(plat::net::PlayerId self) {
    Queued item;
    item.kind = QueuedKind::Connected;
    item.playerId = self;
    Enqueue(std::move(item));
}

void CNetClient::QueueTerminated() {
    Queued item;
    item.kind = QueuedKind::Terminated;
    Enqueue(std::move(item));
}

// Posts a wake-up only when the queue was empty, because one dispatch takes everything: three
// records arriving before it cause one message. At the limit the new entry is dropped and counted,
// whatever its kind.
void CNetClient::Enqueue(Queued item) {
    HWND wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_stopped || g_bNetShuttingDown) return;
        if (m_queue.size() >= kQueueLimit) {
            ++m_droppedRecords;
            return;
        }
        if (m_queue.empty()) wake = m_window;
        m_queue.push_back(std::move(item));
        ++m_queuedCount;
    }
    if (wake) plat::PostMessage(wake, WM_NETRECEIVED, 0, 0);
}

void CNetClient::DispatchReceived() {
    std::lock_guard<std::mutex> dispatching(m_dispatchMutex);
    std::deque<Queued> batch;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_stopped) return;
        // The swap empties the queue, so the next Enqueue posts again, and it lets handlers run
        // without m_queueMutex, which ScheduleSound locks itself.
        batch.swap(m_queue);
    }
    for (Queued& item : batch) {
        if (g_bNetShuttingDown || m_stopping) return;
        switch (item.kind) {
            case QueuedKind::Record: {
                NetReceiveMessage message{item.bytes.data(), static_cast<DWORD>(item.bytes.size())};
                ClientMessageHandler(this, NET_MSGID_RECEIVE, &message);
                break;
            }
            case QueuedKind::Connected:
                // Applied in queue order, so a join record later in the same batch is already
                // compared with this id.
                m_ownPlayerId = item.playerId;
                m_connected = true;
                break;
            case QueuedKind::Terminated:
                HandleConnectionEnd();
                break;
        }
    }
    RunDueTimedEvents();
}

void CNetClient::ScheduleSound(Clock::time_point due, plat::Vec3 position, int effect) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_stopped) return;
        m_timed.push_back({due, position, effect});
        // The waker starts with the first sound and only if there is a window to post to; without
        // one, the sound waits for the next DispatchReceived call.
        if (m_window && !m_waker.joinable()) m_waker = std::thread([this] { WakerLoop(); });
    }
    m_queueWake.notify_all();
}

// Wakes the game window when a timed event falls due, so it runs while the window waits for messages.
void CNetClient::WakerLoop() {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // Due time of the last wake-up posted, so one event is not posted again and again. With sounds
    // due at 2 s and 5 s, it posts at 2 s, looks every 50 ms until the game thread has removed
    // that sound, then waits for the 5 s one.
    Clock::time_point posted{};
    while (!m_stopped) {
        if (m_timed.empty()) {
            m_queueWake.wait(lock);
            continue;
        }
        Clock::time_point first = m_timed.front().due;
        for (const TimedSound& t : m_timed)
            if (t.due < first) first = t.due;
        Clock::time_point now = Now();
        if (first > now) {
            // Real time paces the wait; an injected clock is polled.
            m_queueWake.wait_for(lock, std::min<Clock::duration>(first - now, std::chrono::milliseconds(50)));
            continue;
        }
        if (posted != first) {
            posted = first;
            HWND window = m_window;
            lock.unlock();
            plat::PostMessage(window, WM_NETRECEIVED, 0, 0);
            lock.lock();
        } else {
            m_queueWake.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
}

void CNetClient::Send(const void* data, size_t size, bool guaranteed) {
    if (!m_session) return;
    m_session->Send(data, size, guaranteed ? plat::net::Mode::Guaranteed : plat::net::Mode::Unreliable);
}
