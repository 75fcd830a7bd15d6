/*
 * Runs the match: joins, departures and client records come in through the ServerMessageHandler
 * methods, wait in CInboundQueue, and are applied to PlayerSlots by LoopStep on the main thread,
 * which sends the results to the clients. The handlers touch only the locked queue and atomics
 * such as slotOwner_ and acceptRecords_, so the slots themselves need no lock. Each record passes
 * a cheap filter before it is queued, then a decode, a rate limit and, for hits and collisions, a
 * plausibility check against the positions the server knows. When a player reaches the frag limit,
 * records are refused for a pause, after which RestartStep clears the ring, resets the scores and
 * opens the next match.
 */
#include "server/ServerCore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <thread>

#include "framework/util/AppUtil.h"
#include "platform/text.h"

namespace {

// A record type the server takes from clients.
bool Accepted(uint32_t type) {
    // A type missing here is dropped as malformed before it reaches the ring. A new client record
    // needs an entry here and a case in HandleRecord, whose default branch also counts it as
    // malformed.
    switch (type) {
        case MSG_ADMIN_TEXT:
        case MSG_INFO_REQUEST:
        case MSG_RESPAWN_REQUEST:
        case MSG_SHIP_STATE:
        case MSG_EXPLOSION:
        case MSG_CRASH:
        case MSG_SHOT:
        case MSG_HIT:
        case MSG_BULLET_HIT_LEVEL:
            return true;
        default:
            return false;
    }
}

// Text from a peer, made safe for the log: bounded, control characters replaced.
std::string PeerText(std::string_view text, size_t limit) {
    // Cut first, so a long text costs no more than the limit to clean and to log.
    if (text.size() > limit) text = text.substr(0, limit);
    return plat::ReplaceControlChars(text);
}

float Distance(const Vec3f& a, const Vec3f& b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// How far p lies from the segment that starts at a and runs along d.
float DistanceToSegment(const Vec3f& p, const Vec3f& a, const Vec3f& d) {
    // Worked in double so that long flight lines do not lose precision in the squares. With a =
    // (0,0,0), d = (10,0,0) and p = (12,3,0), t is 120/100, clamped to 1; the nearest point is
    // (10,0,0) and the distance about 3.6.
    double len2 = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    double t = 0;
    // A segment of no length, such as the path of a bullet with zero velocity, keeps t at 0, which
    // gives the plain distance to its start and avoids a division by zero.
    if (len2 > 0) {
        t = ((double(p.x) - a.x) * d.x + (double(p.y) - a.y) * d.y + (double(p.z) - a.z) * d.z) / len2;
        t = std::clamp(t, 0.0, 1.0);
    }
    Vec3f c{static_cast<float>(a.x + t * d.x), static_cast<float>(a.y + t * d.y), static_cast<float>(a.z + t * d.z)};
    return Distance(p, c);
}

int Step(int* counter, int top) {
    // Hands out the value from before the step, so the counter runs through 0 to top inclusive:
    // with top = 2 the calls give 0, 1, 2, 0.
    int value = *counter;
    *counter = value + 1 > top ? 0 : value + 1;
    return value;
}

// The decimal number at the start of a line, as the clients read it: leading blanks skipped, 0 when
// there is none; independent of the locale.
float LevelNumber(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // std::from_chars takes neither leading blanks nor a plus sign, so both are passed over by
    // hand.
    if (i < line.size() && line[i] == '+') ++i;
    float v = 0;
    auto r = std::from_chars(line.data() + i, line.data() + line.size(), v, std::chars_format::general);
    // Text after the number is ignored. from_chars also reads "inf" and "nan", and isfinite turns
    // those into 0 so that no such value enters a position.
    return r.ec == std::errc() && std::isfinite(v) ? v : 0.0f;
}

}  // namespace

// Reads one number per non-empty line and takes six numbers for each point, of which only the
// first three are kept as x, y and z. Thirteen such lines give two points; the thirteenth number
// starts a group that is never completed and is left out.
std::vector<Vec3f> ParseSpawnPositions(std::string_view text) {
    std::vector<Vec3f> points;
    float v[6];
    int k = 0;
    size_t pos = 0;
    // Stops at SPAWN_POINTS even if the text goes on; SetSpawnPositions fills up a shorter list.
    while (pos < text.size() && points.size() < static_cast<size_t>(SPAWN_POINTS)) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // The caller opens the file in binary mode, so Windows line ends still carry their
        // carriage return here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line does not count towards the six. A line of blanks is not empty: it counts,
        // as 0.
        if (line.empty()) continue;
        // Only the first 99 characters of a line are looked at.
        v[k++] = LevelNumber(line.substr(0, 99));
        if (k < 6) continue;
        k = 0;
        points.push_back({v[0], v[1], v[2]});
    }
    return points;
}

// These texts follow a number in the line ReportDrops builds, as in "7 ring full", so they have to
// read well after a count.
const char* DropReasonName(DropReason r) {
    switch (r) {
        case DropReason::RingFull:
            return "ring full";
        case DropReason::Paused:
            return "during the pause";
        case DropReason::NoSlot:
            return "without a slot";
        case DropReason::Malformed:
            return "malformed";
        case DropReason::ShipStateRate:
            return "over the ship-state rate";
        case DropReason::ShotRate:
            return "over the shot rate";
        case DropReason::HitRate:
            return "over the hit rate";
        case DropReason::LifeEventRate:
            return "over the respawn, crash and collision rate";
        case DropReason::TextRate:
            return "over the text rate";
        case DropReason::ForgedCollision:
            return "impossible collision";
        case DropReason::UnplacedCollision:
            return "collision with a ship of unknown place";
        case DropReason::BadHit:
            return "hit on no one";
        case DropReason::HitWithoutShot:
            return "hit without a bullet in flight";
        case DropReason::HitOutOfReach:
            return "hit out of the bullet's reach";
        case DropReason::InfoRate:
            return "over the information-request rate";
        case DropReason::FullServer:
            return "more players turned away by a full server";
        default:
            return "other";
    }
}

// A token bucket: each accepted call costs one token, and tokens come back at rate per second up
// to burst. With rate 1 and burst 1, the first call passes and leaves 0; half a second later there
// is 0.5 and the call is refused; after another half second there is 1 and it passes. A burst
// below 1 would refuse every call.
bool RateBucket::Take(ServerClock::time_point now, double rate, double burst) {
    // A negative count marks a bucket not used yet; it starts full and ignores last, which has no
    // meaning before the first call.
    if (tokens < 0) {
        tokens = burst;
    } else {
        double seconds = std::chrono::duration<double>(now - last).count();
        // Time that has not moved forward adds nothing, so the count cannot shrink here.
        if (seconds > 0) tokens = std::min(burst, tokens + seconds * rate);
    }
    // Set on refused calls too: the time up to now is already in tokens and must not be credited
    // again.
    last = now;
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The ring

CInboundQueue::CInboundQueue() = default;

bool CInboundQueue::EnqueueMessage(const uint8_t* data, uint32_t size, uint32_t type, uint32_t senderSlot,
                                   uint32_t senderId) {
    // These two refusals are not counted in dropped_. The slot test also has to come before
    // perSlot_ is indexed.
    if (size > QUEUE_BUFFER_SIZE || senderSlot >= MAX_PLAYERS) return false;
    std::lock_guard<std::mutex> lock(QueueLock);
    // One entry always stays free: the entry the main thread is reading is never written.
    if (count_ >= QUEUE_CAPACITY - 1 || perSlot_[senderSlot] >= QUEUE_SLOT_QUOTA) {
        // Reached when the ring is full or when this one slot has used up its quota, which keeps a
        // single busy sender from filling the ring for the others. Both show up as
        // DropReason::RingFull.
        ++dropped_;
        return false;
    }
    CQueueEntry& e = entries_[write_];
    std::memcpy(e.buffer.get(), data, size);
    e.type = type;
    e.senderSlot = senderSlot;
    e.senderId = senderId;
    e.size = size;
    // Records and player events draw from the same sequence, and that is what lets DequeueMessage
    // restore the order of arrival across the two containers.
    e.sequence = nextSequence_++;
    write_ = write_ + 1 == QUEUE_CAPACITY ? 0 : write_ + 1;
    ++count_;
    ++perSlot_[senderSlot];
    arrived_.notify_one();
    return true;
}

// Joins and departures go to a lane of their own with no capacity check, so a full ring cannot
// lose one and leave a slot held by a player who is gone.
void CInboundQueue::EnqueuePlayerEvent(uint32_t type, uint32_t playerId) {
    std::lock_guard<std::mutex> lock(QueueLock);
    lane_.push_back({type, playerId, nextSequence_++});
    arrived_.notify_one();
}

void CInboundQueue::WaitForWork(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(QueueLock);
    // The condition is tested under the lock before sleeping, so work queued earlier ends the wait
    // at once and a spurious wake-up does not.
    arrived_.wait_for(lock, limit, [this] { return count_ > 0 || !lane_.empty(); });
}

// Takes whichever is older, the front event or the front record. With records 5 and 7 in the ring
// and event 6 in the lane, the order is 5, 6, 7, so a player's departure is handled after the
// records sent before it.
bool CInboundQueue::DequeueMessage(Taken* out) {
    std::lock_guard<std::mutex> lock(QueueLock);
    bool haveRecord = count_ > 0;
    bool haveEvent = !lane_.empty();
    if (!haveRecord && !haveEvent) return false;
    if (haveEvent && (!haveRecord || lane_.front().sequence < entries_[read_].sequence)) {
        *out = {true, lane_.front().type, lane_.front().playerId, nullptr};
        lane_.pop_front();
        return true;
    }
    // The caller gets a pointer into the ring and reads it after the lock is released. It stays
    // good until the next take: in a ring of 4 with entry 0 taken, writers can fill 1, 2 and 3,
    // and are then refused because one entry must stay free.
    const CQueueEntry& e = entries_[read_];
    *out = {false, e.type, e.senderId, &e};
    read_ = read_ + 1 == QUEUE_CAPACITY ? 0 : read_ + 1;
    --count_;
    // Has to use the same slot that EnqueueMessage charged, or the sender's quota would slowly
    // drift.
    --perSlot_[e.senderSlot];
    return true;
}

void CInboundQueue::ClearRecords() {
    std::lock_guard<std::mutex> lock(QueueLock);
    // Only the ring is emptied; the lane and the sequence counter are left alone, so waiting joins
    // and departures survive. Positions start again at 0, so no entry taken earlier may still be
    // in use.
    read_ = write_ = count_ = 0;
    perSlot_.fill(0);
}

bool CInboundQueue::HasPlayerEvents() {
    std::lock_guard<std::mutex> lock(QueueLock);
    return !lane_.empty();
}

size_t CInboundQueue::waiting() {
    std::lock_guard<std::mutex> lock(QueueLock);
    // Both counts are read under one lock, so the sum belongs to a single moment.
    return static_cast<size_t>(count_) + lane_.size();
}

// ---------------------------------------------------------------------------------------------------------------
// The session layer's events

CServerGame::CServerGame(ServerSeams seams) : seams_(std::move(seams)) {}

void CServerGame::ServerMessageHandlerCreate(uint32_t playerId, bool local) {
    // Stored before the event is queued, so that hrCreatePlayer can recognise the server's own
    // player when it takes the event.
    if (local) ServerPlayerId = playerId;
    queue_.EnqueuePlayerEvent(QUEUE_CREATE_PLAYER, playerId);
}

void CServerGame::ServerMessageHandlerDestroy(uint32_t playerId) {
    queue_.EnqueuePlayerEvent(QUEUE_DESTROY_PLAYER, playerId);
}

// Filters on the session layer's side, so that useless records never take up room in the ring.
// Every refusal with a reason is counted through Drop and later summed up by ReportDrops.
void CServerGame::ServerMessageHandlerReceive(uint32_t playerId, const uint8_t* data, size_t size) {
    if (playerId == ServerPlayerId.load()) return;
    // Looks in slotOwner_ rather than PlayerSlots, which belongs to the main thread. A player
    // whose join is still waiting in the lane has no slot yet, and records sent that early are
    // dropped.
    int slot = FindSlotByDpnid(playerId);
    if (slot < 0) {
        Drop(DropReason::NoSlot);
        return;
    }
    MsgHeader head;
    uint32_t typeSize = 0;
    // typeSize is set inside the last test, so RecordSize is asked only about accepted types. A
    // record longer than its type is let through, but only typeSize bytes of it are queued.
    if (!PeekHeader(data, size, &head) || !Accepted(head.type) || size < (typeSize = RecordSize(head.type))) {
        Drop(DropReason::Malformed);
        return;
    }
    // Everything sent during the pause would be cleared at the restart anyway.
    if (!acceptRecords_.load(std::memory_order_acquire)) {
        Drop(DropReason::Paused);
        return;
    }
    // The result can be ignored because the queue counts what it refuses for lack of room.
    queue_.EnqueueMessage(data, typeSize, head.type, static_cast<uint32_t>(slot), playerId);
}

uint64_t CServerGame::Dropped(DropReason r) const {
    // This one reason is counted by the queue itself, under its own lock, and not in dropped_.
    if (r == DropReason::RingFull) return queue_.dropped();
    return dropped_[static_cast<int>(r)].load();
}

uint64_t CServerGame::DroppedRecords() const {
    uint64_t sum = 0;
    // Relies on Count being the last enumerator and on the reasons before it running from 0
    // without gaps.
    for (int i = 0; i < static_cast<int>(DropReason::Count); ++i) sum += Dropped(static_cast<DropReason>(i));
    return sum;
}

void CServerGame::ReportDrops(ServerClock::time_point now, bool pauseEnded) {
    if (!pauseEnded) {
        // The first call only starts the clock, so the first report covers a whole interval.
        if (!reportStarted_) {
            reportStarted_ = true;
            nextReport_ = now + std::chrono::milliseconds(DROP_REPORT_MS);
            return;
        }
        if (now < nextReport_) return;
        nextReport_ = now + std::chrono::milliseconds(DROP_REPORT_MS);
    }
    std::string line;
    for (int i = 0; i < static_cast<int>(DropReason::Count); ++i) {
        // What a pause turned away is summed up once, when it ends.
        if (static_cast<DropReason>(i) == DropReason::Paused && !pauseEnded) continue;
        // Totals only grow and reported_ keeps what has been told already, so the line gives the
        // difference: a total of 12 with 5 reported adds 7. Reasons without news are left out.
        uint64_t total = Dropped(static_cast<DropReason>(i));
        if (total == reported_[i]) continue;
        line += (line.empty() ? "Dropped records: " : ", ") + std::to_string(total - reported_[i]) + " " +
                DropReasonName(static_cast<DropReason>(i));
        reported_[i] = total;
    }
    if (!line.empty()) AddLogLine(line);
}

int CServerGame::FindSlotByDpnid(uint32_t playerId) const {
    // A stored 0 means a free slot, so looking for id 0 would find one and take it for a player.
    if (playerId == 0) return -1;
    for (int i = 0; i < MAX_PLAYERS; ++i)
        if (slotOwner_[i].load(std::memory_order_acquire) == playerId) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------------------------
// Main thread

void CServerGame::AddLogLine(const std::string& line) {
    if (seams_.log) seams_.log(line);
}

// A slot is held in two places, inUse for the main thread and slotOwner_ for the receive handler;
// both must be freed together.
void CServerGame::ClearSlots() {
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        PlayerSlots[i].inUse = 0;
        slotOwner_[i].store(0, std::memory_order_release);
    }
}

void CServerGame::SetSpawnPositions(std::vector<Vec3f> points) {
    spawnPositions_ = std::move(points);
    // KnownPosition checks an index only against SPAWN_POINTS, so the list must have exactly that
    // many entries; a longer one is cut.
    spawnPositions_.resize(SPAWN_POINTS);  // the clients keep the origin for points the file lacks
    spawnsKnown_ = true;
}

// One counter serves joins, respawns and restarts alike, so ships placed one after another get
// different points until the round starts over.
int CServerGame::NextSpawnPoint() {
    return Step(&spawnCounter_, SPAWN_POINTS - 1);
}
int CServerGame::NextKillPhrase() {
    return Step(&killCounter_, KILL_PHRASES - 1);
}
int CServerGame::NextCrashPhrase() {
    return Step(&crashCounter_, CRASH_PHRASES - 1);
}
int CServerGame::NextCollisionPhrase() {
    return Step(&collisionCounter_, COLLISION_PHRASES - 1);
}

void CServerGame::WaitForWork(std::chrono::milliseconds limit) {
    // A join waiting in the lane during the pause would satisfy the queue's condition at once, and
    // the main loop would spin until the restart; a plain sleep avoids that.
    if (matchRunning_)
        queue_.WaitForWork(limit);
    else
        std::this_thread::sleep_for(limit);  // nothing is taken off the ring during the pause
}

void CServerGame::ProcessMessageQueue() {
    CInboundQueue::Taken t;
    // The limit is tested before the take, so no record is taken and then left unhandled. It also
    // bounds one step, letting the caller get back to its window under a steady flow of records.
    for (int count = 0; count < QUEUE_DRAIN_LIMIT && queue_.DequeueMessage(&t); ++count) HandleTaken(t);
}

void CServerGame::HandleTaken(const CInboundQueue::Taken& t) {
    // Events carry a null entry, so this branch has to return before the entry is read.
    if (t.playerEvent) {
        if (t.type == QUEUE_CREATE_PLAYER)
            hrCreatePlayer(t.playerId);
        else
            DestroyPlayer(t.playerId);
        return;
    }
    // A record from a player who has left since, maybe with the slot taken by someone else.
    const CQueueEntry& e = *t.entry;
    const PlayerSlot& s = PlayerSlots[e.senderSlot];
    if (!s.inUse || s.playerId != e.senderId) return;
    HandleRecord(e.senderSlot, e.buffer.get(), e.size);
}

// Gives a new player the lowest free slot, clears what its last holder left there, announces the
// player and opens the slot to records. HandleTaken does not look at the result.
HRESULT CServerGame::hrCreatePlayer(uint32_t playerId) {
    std::u16string wide;
    NameLookup info = seams_.lookupName ? seams_.lookupName(playerId, &wide) : NameLookup::PlayerGone;
    if (info == NameLookup::InvalidPlayer) {
        AddLogLine("Voltrix Server Ready.");
        return -1;
    }
    if (info != NameLookup::Ok) return -1;  // gone before its turn came
    char name[32] = {};
    WideToAnsiN(name, wide.c_str(), static_cast<int>(sizeof name));

    int slot = -1;
    for (int i = 0; i < MAX_PLAYERS; ++i)
        if (!PlayerSlots[i].inUse) {
            slot = i;
            break;
        }
    // No slot was changed up to here. The later departure of a player turned away finds no slot in
    // DestroyPlayer and passes without a message.
    if (slot < 0) {
        // A client that keeps coming back would fill the log: one line a second, the rest counted.
        if (fullLogged_.Take(Now(), 1.0, 1.0))
            AddLogLine("A player tried to connect, but server is full.");
        else
            Drop(DropReason::FullServer);
        // Left connected it would hold a connection and receive every broadcast for nothing.
        if (seams_.disconnect) seams_.disconnect(playerId);
        return S_OK;
    }
    PlayerSlot& s = PlayerSlots[slot];
    s.inUse = 1;
    s.playerId = playerId;
    std::memcpy(s.name, name, sizeof name);
    if (playerId == ServerPlayerId.load()) {  // the server's own player; our session layer never gets here
        char line[64];
        std::snprintf(line, sizeof line, "<Slot%d> Added Ourselves", slot);
        AddLogLine(line);
        return S_OK;
    }
    AddLogLine(PeerText(name, 31) + " hooked up to the server.");
    s.hits = s.frags = s.suicides = 0;
    s.alive = 1;
    // The previous holder's ship is not the newcomer's: nothing of it is handed out again.
    s.sequence = 0;
    s.world = {};
    s.speed = s.throttle = 0;
    s.angularVelocity = s.turnInput = Vec3f{};
    s.accelerate = 0;
    s.hasState = false;
    // The newcomer starts with full rate allowances, and bullets fired by the previous holder
    // cannot score for the new one.
    rates_[slot] = SlotRates{};
    bullets_[slot] = {};
    // Published only after the slot is reset: from this store on, the receive handler queues the
    // player's records under this slot.
    slotOwner_[slot].store(playerId, std::memory_order_release);
    MsgPlayerJoined joined;
    joined.slot = static_cast<uint32_t>(slot);
    joined.playerId = playerId;
    joined.name.Set(name);
    joined.spawnPoint = static_cast<uint32_t>(NextSpawnPoint());
    // Kept so that KnownPosition can place the ship until its first state arrives.
    s.spawnPoint = static_cast<int>(joined.spawnPoint);
    SendToAll(joined, SendMode::Guaranteed);
    return S_OK;
}

void CServerGame::DestroyPlayer(uint32_t playerId) {
    int slot = -1;
    for (int i = 0; i < MAX_PLAYERS; ++i)
        if (PlayerSlots[i].inUse && PlayerSlots[i].playerId == playerId) slot = i;
    // Covers players who never got a slot, such as those refused by a full server.
    if (slot < 0) return;
    // The name stays in place for the log line below. Records of this player still in the ring are
    // discarded by HandleTaken, which compares inUse and the id.
    PlayerSlots[slot].inUse = 0;
    slotOwner_[slot].store(0, std::memory_order_release);
    AddLogLine(PeerText(PlayerSlots[slot].name, 31) + " disconnected from the server.");
    SendToAll(MsgPlayerLeft{static_cast<uint32_t>(slot)}, SendMode::Guaranteed);
}

// The cases share one pattern: decode, take a token from the sender's bucket, then act. A failed
// decode sets bad, which is counted once after the switch; other refusals call Drop themselves.
// The slot number sent on is always the sender's own, never one read from the record.
void CServerGame::HandleRecord(uint32_t sender, const uint8_t* data, uint32_t size) {
    MsgHeader head;
    // The result needs no check, because ServerMessageHandlerReceive queues only records whose
    // header it could read.
    PeekHeader(data, size, &head);
    PlayerSlot& me = PlayerSlots[sender];
    SlotRates& rate = rates_[sender];
    bool bad = false;
    switch (head.type) {
        case MSG_ADMIN_TEXT: {
            MsgAdminText m;
            if (!(bad = !MsgAdminText::Decode(data, size, &m))) {
                if (!rate.texts.Take(Now(), CLIENT_TEXT_RATE, CLIENT_TEXT_BURST)) {
                    Drop(DropReason::TextRate);
                    break;
                }
                // Said by whom: a client's text is never taken for the server's own lines.
                AddLogLine(PeerText(me.name, 31) + ": " + PeerText(m.text.View(), 127));
            }
            break;
        }
        case MSG_INFO_REQUEST: {
            MsgInfoRequest m;
            if ((bad = !MsgInfoRequest::Decode(data, size, &m))) break;
            // The rate also serves as the burst, so a silent client can save up at most one
            // second's worth of requests.
            if (!rate.infos.Take(Now(), INFO_REQUEST_RATE, INFO_REQUEST_RATE)) {
                Drop(DropReason::InfoRate);
                break;
            }
            // A question about a free slot gets no answer.
            if (PlayerSlots[m.askedSlot].inUse) SendPlayerInfo(static_cast<int>(m.askedSlot), static_cast<int>(sender));
            break;
        }
        case MSG_RESPAWN_REQUEST: {
            MsgRespawnRequest m;
            if ((bad = !MsgRespawnRequest::Decode(data, size, &m))) break;
            if (!rate.lifeEvents.Take(Now(), LIFE_EVENT_RATE, LIFE_EVENT_BURST)) {
                Drop(DropReason::LifeEventRate);
                break;
            }
            MsgRespawn respawn{sender, static_cast<uint32_t>(NextSpawnPoint())};
            SendToAll(respawn, SendMode::Guaranteed);
            me.alive = 1;
            me.hasState = false;  // the stored position is where the ship died
            me.spawnPoint = static_cast<int>(respawn.spawnPoint);
            break;
        }
        case MSG_SHIP_STATE: {
            MsgShipState m;
            if ((bad = !MsgShipState::Decode(data, size, &m))) break;
            if (!rate.states.Take(Now(), SHIP_STATE_RATE, SHIP_STATE_RATE)) {
                Drop(DropReason::ShipStateRate);
                break;
            }
            // The state is stored first because BroadcastShipState builds its record from the
            // slot. The stored values also feed KnownPosition, Travel and SendPlayerInfo.
            me.sequence = m.sequence;
            me.world = m.world;
            me.speed = m.speed;
            me.angularVelocity = m.angularVelocity;
            me.turnInput = m.turnInput;
            me.throttle = m.throttle;
            me.accelerate = m.accelerate;
            // From now on the position comes from the matrix and no longer from the spawn point.
            me.hasState = true;
            BroadcastShipState(static_cast<int>(sender));
            break;
        }
        case MSG_EXPLOSION: {
            MsgExplosion m;
            if ((bad = !MsgExplosion::Decode(data, size, &m))) break;
            // Checked before a token is taken, so a refused report does not use up the allowance
            // that respawns, crashes and collisions share. DropReason::Count stands for "no
            // objection".
            if (DropReason why = CheckCollision(sender, m.mask); why != DropReason::Count) {
                Drop(why);
                break;
            }
            if (!rate.lifeEvents.Take(Now(), LIFE_EVENT_RATE, LIFE_EVENT_BURST)) {
                Drop(DropReason::LifeEventRate);
                break;
            }
            m.slot = sender;
            m.mask &= 0xFFu;  // only eight ships exist
            m.value = 0;      // a suicide count is the server's to give, not the reporter's
            SendToAll(m, SendMode::Guaranteed);
            int other = -1;
            // Searches downwards, so with several ships in the mask the text names the highest
            // slot: sender 1 with mask 0x26 (slots 1, 2 and 5) gives 5.
            for (int i = MAX_PLAYERS - 1; i >= 0; --i)
                if (i != static_cast<int>(sender) && (m.mask & (1u << i))) {
                    other = i;
                    break;
                }
            // Honest reporters always name another ship; without one there is no text to build.
            if (other < 0) break;
            MsgKillText kt;
            kt.slot = sender;
            kt.kind = KILL_COLLISION;
            kt.phrase = static_cast<uint32_t>(NextCollisionPhrase());
            kt.nameA = sender;
            kt.nameB = static_cast<uint32_t>(other);
            SendToAll(kt, SendMode::Unreliable);
            break;
        }
        case MSG_CRASH: {
            MsgCrash m;
            if ((bad = !MsgCrash::Decode(data, size, &m))) break;
            if (!rate.lifeEvents.Take(Now(), LIFE_EVENT_RATE, LIFE_EVENT_BURST)) {
                Drop(DropReason::LifeEventRate);
                break;
            }
            // Counted before the broadcast, so the explosion record carries the new total.
            ++me.suicides;
            // The crash is the sender's own death only, whatever mask it carried.
            SendToAll(MsgExplosion{sender, 1u << sender, me.suicides}, SendMode::Guaranteed);
            MsgKillText kt;
            kt.slot = sender;
            kt.kind = KILL_CRASH;
            kt.phrase = static_cast<uint32_t>(NextCrashPhrase());
            kt.nameA = kt.nameB = sender;
            SendToAll(kt, SendMode::Unreliable);
            break;
        }
        case MSG_SHOT: {
            MsgShot m;
            if ((bad = !MsgShot::Decode(data, size, &m))) break;
            if (!rate.shots.Take(Now(), SHOT_RATE, SHOT_RATE)) {
                Drop(DropReason::ShotRate);
                break;
            }
            m.slot = sender;
            // A shot whose start or speed does not fit is still shown to the clients; RecordShot
            // only notes that it cannot score.
            RecordShot(sender, m);
            SendToAll(m, SendMode::Unreliable);
            break;
        }
        case MSG_HIT: {
            MsgHit m;
            if ((bad = !MsgHit::Decode(data, size, &m))) break;
            if (!rate.hits.Take(Now(), HIT_RATE, HIT_RATE)) {
                Drop(DropReason::HitRate);
                break;
            }
            HandleHit(sender, m);
            break;
        }
        case MSG_BULLET_HIT_LEVEL: {
            MsgBulletHitLevel m;
            if ((bad = !MsgBulletHitLevel::Decode(data, size, &m))) break;
            // Shares the bucket of the shots themselves, so shots and level impacts together stay
            // within SHOT_RATE.
            if (!rate.shots.Take(Now(), SHOT_RATE, SHOT_RATE)) {
                Drop(DropReason::ShotRate);
                break;
            }
            m.slot = sender;
            bullets_[sender][m.bullet].inFlight = false;  // gone from every screen
            SendToAll(m, SendMode::Unreliable);
            break;
        }
        default:
            bad = true;
            break;
    }
    if (bad) Drop(DropReason::Malformed);
}

// Gives the best position the server has: the translation part of the last ship matrix, or else
// the assigned spawn point. It returns false when there is neither, and callers then refuse the
// report rather than guess.
bool CServerGame::KnownPosition(int slot, Vec3f* at) const {
    const PlayerSlot& p = PlayerSlots[slot];
    if (p.hasState) {
        *at = {p.world[12], p.world[13], p.world[14]};
        return true;
    }
    // Not moved since the server placed it, but for the first 200 ms of its flight.
    if (!spawnsKnown_ || p.spawnPoint < 0 || p.spawnPoint >= SPAWN_POINTS) return false;
    *at = spawnPositions_[p.spawnPoint];
    return true;
}

float CServerGame::Travel(int slot) const {
    const PlayerSlot& p = PlayerSlots[slot];
    // Speed may be negative, and a ship going backwards covers just as much ground: -20 counts as
    // 20. The margin is added even for a ship at rest.
    float speed = p.hasState ? std::fabs(p.speed) : 0.0f;  // a placed ship starts at rest
    return (speed + TRAVEL_SPEED_MARGIN) * TRAVEL_SECONDS;
}

// A collision report names the sender's own ship, which always dies in it, and ships that are in
// the match and, by where the server believes them to be, near enough to have touched it.
DropReason CServerGame::CheckCollision(uint32_t sender, uint32_t mask) const {
    // For sender 2, mask 0x0C (slots 2 and 3) passes this test, 0x08 fails because the sender is
    // missing, and 0x104 fails because bit 8 is beyond the eight ships.
    if (!(mask & (1u << sender)) || (mask & ~0xFFu)) return DropReason::ForgedCollision;
    Vec3f mine;
    // Only remembered here: the sender's position matters once another ship is named, so a mask
    // with the sender alone passes without it.
    bool placed = KnownPosition(static_cast<int>(sender), &mine);
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        if (i == static_cast<int>(sender) || !(mask & (1u << i))) continue;
        if (!PlayerSlots[i].inUse) return DropReason::ForgedCollision;
        Vec3f theirs;
        if (!placed || !KnownPosition(i, &theirs)) return DropReason::UnplacedCollision;
        // Both ships may have moved since their last known positions, so each adds its own travel.
        float reach = SHIP_RADII + Travel(static_cast<int>(sender)) + Travel(i);
        // Written as a negated "within reach" so that a NaN in a position, which makes the
        // comparison false, counts as out of reach.
        if (!(Distance(mine, theirs) <= reach)) return DropReason::ForgedCollision;
    }
    return DropReason::Count;
}

void CServerGame::RecordShot(uint32_t shooter, const MsgShot& shot) {
    // Each shooter has one record per bullet number; a new shot with the same number replaces the
    // old one.
    BulletRecord& b = bullets_[shooter][shot.bullet];
    b.inFlight = true;
    // This is the moment the server handles the shot, not the moment the client fired it; CheckHit
    // allows for the difference with BULLET_TIME_SLACK_S.
    b.firedAt = Now();
    b.position = shot.position;
    b.velocity = shot.velocity;
    Vec3f at;
    // True only when the shooter's place is known, the bullet starts near enough to it, and its
    // speed, measured as the distance of the velocity from zero, is within the limit.
    b.fromShooter = KnownPosition(static_cast<int>(shooter), &at) &&
                    Distance(at, shot.position) <= SHOT_START_OFFSET + SHIP_RADII + Travel(static_cast<int>(shooter)) &&
                    Distance(shot.velocity, Vec3f{}) <= BULLET_MAX_SPEED;
}

// A hit counts once per bullet that its shooter really fired, while it can still fly, and only when
// the victim was, by where the server believes it to be, near the line the bullet has flown by now.
// A game that was paused holds its bullets back, never ahead: the whole line up to the farthest
// point the bullet can have reached is allowed.
DropReason CServerGame::CheckHit(uint32_t shooter, const MsgHit& hit) {
    BulletRecord& b = bullets_[shooter][hit.bullet];
    // Read before the flag is cleared. Clearing it whatever the outcome means a second report
    // about the same bullet ends as HitWithoutShot.
    bool fired = b.inFlight && b.fromShooter;
    b.inFlight = false;
    double elapsed = std::chrono::duration<double>(Now() - b.firedAt).count();
    if (!fired || elapsed > BULLET_LIFETIME_S + BULLET_TIME_SLACK_S) return DropReason::HitWithoutShot;
    Vec3f victim;
    if (!KnownPosition(static_cast<int>(hit.victim), &victim)) return DropReason::HitOutOfReach;
    // The slack lengthens the line beyond the measured time: at a velocity of (100,0,0) and 0.5 s
    // elapsed, the line is 50 long plus 100 times the slack.
    float flight = static_cast<float>(std::max(elapsed, 0.0) + BULLET_TIME_SLACK_S);
    Vec3f line{b.velocity.x * flight, b.velocity.y * flight, b.velocity.z * flight};
    float reach = SHIP_RADII + Travel(static_cast<int>(hit.victim));
    // Negated like the test in CheckCollision, so a NaN is refused here as well.
    if (!(DistanceToSegment(victim, b.position, line) <= reach)) return DropReason::HitOutOfReach;
    return DropReason::Count;
}

void CServerGame::HandleHit(uint32_t shooter, const MsgHit& hit) {
    uint32_t victim = hit.victim;
    // Every screen drops the bullet, whether or not the hit counts.
    SendToAll(MsgBulletStopped{shooter, hit.bullet}, SendMode::Unreliable);
    // Honest clients never test their own ship, and a free slot has no ship to hit.
    if (victim == shooter || !PlayerSlots[victim].inUse) {
        Drop(DropReason::BadHit);
        return;
    }
    if (DropReason why = CheckHit(shooter, hit); why != DropReason::Count) {
        Drop(why);
        return;
    }
    PlayerSlot& v = PlayerSlots[victim];
    PlayerSlot& s = PlayerSlots[shooter];
    // A hit on a ship already dead uses up the bullet but brings no frag, explosion or text.
    if (!v.alive) return;
    ++v.hits;
    // One hit is enough: hits goes from 0 to 1, the ship dies, and the count returns to 0 for its
    // next life.
    if (v.hits >= 1) {
        v.alive = 0;
        v.hits = 0;
        ++s.frags;
    }
    // The victim's slot rather than 0 in +8: a client that does not know slot 0 would drop it.
    SendToAll(MsgExplosion{victim, 1u << victim, 0}, SendMode::Guaranteed);
    MsgKillText kt;
    kt.slot = victim;
    kt.kind = KILL_BY_BULLET;
    kt.phrase = static_cast<uint32_t>(NextKillPhrase());
    kt.nameA = victim;
    kt.nameB = shooter;
    SendToAll(kt, SendMode::Unreliable);
    if (s.frags >= FRAG_LIMIT) {
        // The end of the match is sent guaranteed, because a client that missed it would play on;
        // the ordinary score below may be lost. Clearing the two flags sends LoopStep into the
        // pause and makes the receive handler turn records away.
        SendToAll(MsgMatchOver{shooter, s.frags}, SendMode::Guaranteed);
        matchRunning_ = false;
        acceptRecords_.store(false, std::memory_order_release);
    } else {
        SendToAll(MsgScore{shooter, s.frags}, SendMode::Unreliable);
    }
}

void CServerGame::SendPlayerInfo(int described, int requester) {
    // Answers from the stored slot alone, without asking the player described. One who has sent no
    // state since joining is described with the zeros set in hrCreatePlayer.
    const PlayerSlot& d = PlayerSlots[described];
    MsgPlayerInfo info;
    info.slot = static_cast<uint32_t>(described);
    info.frags = d.frags;
    info.suicides = d.suicides;
    info.name.Set(d.name);
    info.world = d.world;
    info.angularVelocity = d.angularVelocity;
    info.speed = d.speed;
    info.turnInput = d.turnInput;
    info.throttle = d.throttle;
    info.accelerate = d.accelerate;
    SendToSlot(requester, info, SendMode::Guaranteed);
}

void CServerGame::BroadcastShipState(int slot) {
    const PlayerSlot& p = PlayerSlots[slot];
    MsgShipState st;
    st.slot = static_cast<uint32_t>(slot);
    st.sequence = p.sequence;
    st.world = p.world;
    st.angularVelocity = p.angularVelocity;
    st.speed = p.speed;
    st.turnInput = p.turnInput;
    st.throttle = p.throttle;
    st.accelerate = p.accelerate;
    SendToAll(st, SendMode::Unreliable);
}

void CServerGame::ResetSlotScores(int slot) {
    PlayerSlot& p = PlayerSlots[slot];
    p.hits = p.frags = p.suicides = 0;
    p.alive = 1;
}

void CServerGame::SendMatchRestart(int slot) {
    PlayerSlot& p = PlayerSlots[slot];
    // Reads the scores from the slot, so ResetSlotScores has to run first, or the old totals would
    // go out.
    MsgMatchRestart restart{static_cast<uint32_t>(slot), p.frags, p.suicides, static_cast<uint32_t>(NextSpawnPoint())};
    // Every ship starts the new match at its spawn point.
    p.spawnPoint = static_cast<int>(restart.spawnPoint);
    // Positions from the last match would otherwise still be used to judge hits and collisions in
    // the new one.
    p.hasState = false;
    SendToAll(restart, SendMode::Guaranteed);
}

void CServerGame::LoopStep() {
    // Runs during the pause as well, so other drop reasons keep being reported on time.
    ReportDrops(Now());
    if (matchRunning_) {
        ProcessMessageQueue();
        return;
    }
    ServerClock::time_point now = seams_.now ? seams_.now() : ServerClock::now();
    // The pause is measured from the first step after the match ended; later steps only compare
    // the time, until RestartStep clears pausing_.
    if (!pausing_) {
        pausing_ = true;
        pauseUntil_ = now + std::chrono::milliseconds(MATCH_PAUSE_MS);
    }
    if (now >= pauseUntil_) RestartStep();
}

void CServerGame::RestartStep() {
    // Arrivals and departures of the pause are handled, in order; the game records are cleared.
    queue_.ClearRecords();
    // This drain has no QUEUE_DRAIN_LIMIT, so the slots are up to date before the scores are
    // reset. A player whose join is handled here also gets a restart record below.
    CInboundQueue::Taken t;
    while (queue_.DequeueMessage(&t)) HandleTaken(t);
    // Open before the restart records go out: a client answering one at once is not lost.
    matchRunning_ = true;
    pausing_ = false;
    // Pairs with the acquire load in ServerMessageHandlerReceive.
    acceptRecords_.store(true, std::memory_order_release);
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        if (!PlayerSlots[i].inUse) continue;
        ResetSlotScores(i);
        SendMatchRestart(i);
    }
    // Passing true skips the report interval and includes the records turned away during the
    // pause.
    ReportDrops(Now(), true);
}

void CServerGame::SubmitAdminLine(std::string_view text) {
    if (text.empty()) return;
    MsgAdminText m;
    // The prefix takes 14 characters; with the 113 that AdminLineModel allows, that makes exactly
    // the 127 of the record.
    std::string line = "Server-Admin: ";
    line.append(text);
    m.text.Set(line);  // bounded to the record's 127 characters
    // Read back from the record, so the log shows the line as it is sent, including any cut.
    std::string sent(m.text.View());
    AddLogLine(sent);
    SendToAll(m, SendMode::Unreliable);
}

void CServerGame::SendServerTextToSlot(int slot, std::string_view text, uint32_t value) {
    // A slot out of range is ignored without a log line.
    if (slot < 0 || slot >= MAX_PLAYERS) return;
    MsgServerText m;
    m.text.Set("[SERVER] " + std::string(text));
    m.value = value;
    SendToSlot(slot, m, SendMode::Unreliable);
}

void CServerGame::SendServerTextToAll(std::string_view text, uint32_t value) {
    MsgServerText m;
    m.text.Set("[SERVER] " + std::string(text));
    m.value = value;
    SendToAll(m, SendMode::Unreliable);
}
