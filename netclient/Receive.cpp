// The receive handler: checks each record and applies it to the game world (game thread only).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include "game/BulletSystem.h"
#include "game/GameSounds.h"
#include "game/MessageLog.h"
#include "game/PlayerTable.h"
#include "netclient/NetClient.h"
#include "protocol/KillPhrases.h"
#include "protocol/Protocol.h"

namespace {

// Sound effects of the game sound set.
constexpr int kEffectRespawn = 2;
// Effect numbers go to CGameSounds::PlayAt, either directly, through playAtShip, or through a
// timed sound queued by ScheduleSound.
constexpr int kEffectBulletHitWall = 3;
constexpr int kEffectMatchWon = 4;
constexpr int kEffectMatchLost = 5;
constexpr int kEffectMatchOverTune = 6;
constexpr int kEffectOtherShot = 7;
// Passed together with a slot to StartEngine and StopEngine. A start and its stop must use the
// same pair, or the loop of that slot keeps running.
constexpr int kEngineLoop = 0;

// Both delays count from the moment the match-over record is handled, so the tune follows the won
// or lost sound by three seconds.
constexpr std::chrono::milliseconds kWonOrLostDelay{2000};
constexpr std::chrono::milliseconds kTuneDelay{5000};

constexpr BYTE kInfoRed = 255, kInfoGreen = 100, kInfoBlue = 0;

// Counted separately for each unknown slot, through m_infoAsked and m_infoAskedAt.
constexpr std::chrono::seconds kInfoRequestInterval{1};

plat::Vec3 ToVec(const Vec3f& v) {
    return {v.x, v.y, v.z};
}

plat::Matrix ToMatrix(const std::array<float, 16>& w) {
    plat::Matrix m;
    // The size is taken from the destination, so m.m must not be larger than the 16 floats of w.
    // Both sides have to keep the same element order, because nothing is transposed here.
    std::memcpy(m.m, w.data(), sizeof m.m);
    return m;
}

// Records whose slot field need not name a slot this client knows: texts that carry no slot,
// records about a slot that becomes known through them, and kill records whose field is only a
// reference to some player (a kill must never be dropped for it).
bool NeedsKnownSlot(uint32_t type) {
    switch (type) {
        case MSG_ADMIN_TEXT:
        case MSG_PLAYER_INFO:
        case MSG_PLAYER_JOINED:
        case MSG_EXPLOSION:
        case MSG_KILL_TEXT:
            return false;
        // Types not listed need an active slot, so a newly handled type waits for a known player
        // unless it is added above.
        default:
            return true;
    }
}

// Types the client applies; anything else changes nothing.
bool Handled(uint32_t type) {
    // HandleRecord asks this before decoding. A new message type needs an entry here as well as
    // its branch in the visitor, otherwise its records are ignored without being counted as
    // dropped.
    switch (type) {
        case MSG_ADMIN_TEXT:
        case MSG_PLAYER_INFO:
        case MSG_PLAYER_JOINED:
        case MSG_PLAYER_LEFT:
        case MSG_INFO_REQUEST:
        case MSG_RESPAWN:
        case MSG_SHIP_STATE:
        case MSG_EXPLOSION:
        case MSG_SHOT:
        case MSG_BULLET_STOPPED:
        case MSG_BULLET_HIT_LEVEL:
        case MSG_SCORE:
        case MSG_MATCH_OVER:
        case MSG_MATCH_RESTART:
        case MSG_KILL_TEXT:
            return true;
        default:
            return false;
    }
}

// The bounds of NetBounds (NetClient.h, with the reasons honest play stays inside them).
class Bounds {
public:
    // Built anew for each record from the current play area and handed to std::visit, which calls
    // the overload matching the decoded type.
    explicit Bounds(const plat::Vec3& playArea) : m_area(playArea) {}

    bool operator()(const MsgPlayerInfo& m) const {
        return Pose(m.world) && Flight(m.speed, m.angularVelocity, m.turnInput, m.throttle) && Count(m.frags) &&
               Count(m.suicides);
    }
    bool operator()(const MsgPlayerJoined& m) const { return Count(m.frags) && Count(m.suicides); }
    bool operator()(const MsgShipState& m) const {
        return Pose(m.world) && Flight(m.speed, m.angularVelocity, m.turnInput, m.throttle);
    }
    bool operator()(const MsgExplosion& m) const { return Count(m.value); }
    bool operator()(const MsgShot& m) const {
        // Compares squared lengths, which avoids a square root. The sum is made in double because
        // squaring a large finite float can overflow float. For a velocity of (3, 4, 0), v is 25
        // and passes when the limit is 5 or more.
        const double v = double(m.velocity.x) * m.velocity.x + double(m.velocity.y) * m.velocity.y +
                         double(m.velocity.z) * m.velocity.z;
        const double limit = CBulletSystem::kMaxShotSpeed;
        return InArea(m.position.x, m.position.y, m.position.z) && v <= limit * limit;
    }
    bool operator()(const MsgBulletHitLevel& m) const { return InArea(m.position.x, m.position.y, m.position.z); }
    bool operator()(const MsgScore& m) const { return Count(m.frags); }
    bool operator()(const MsgMatchOver& m) const { return Count(m.frags); }
    bool operator()(const MsgMatchRestart& m) const { return Count(m.frags) && Count(m.suicides); }
    // Catches the record types without an overload of their own, and they pass unchecked. The
    // exact overloads above win over this template, so a new record with numbers to limit needs
    // its own overload.
    template <typename M>
    bool operator()(const M&) const {
        return true;
    }

private:
    // Written as "inside the limit" so that NaN fails: each comparison with NaN is false. Infinity
    // fails against a finite limit too.
    static bool Within(float v, float limit) { return std::fabs(v) <= limit; }
    static bool Within(const Vec3f& v, float limit) {
        return Within(v.x, limit) && Within(v.y, limit) && Within(v.z, limit);
    }
    // Zero and kCount itself are both accepted; negative counts are refused.
    static bool Count(int32_t v) { return v >= 0 && v <= NetBounds::kCount; }
    static bool Flight(float speed, const Vec3f& angular, const Vec3f& turn, float throttle) {
        return Within(speed, NetBounds::kSpeed) && Within(angular, NetBounds::kAngularVelocity) &&
               Within(turn, NetBounds::kTurnInput) && Within(throttle, NetBounds::kThrottle);
    }
    // The area is centred on the origin, and the margin widens it on both sides of each axis. With
    // a half size of 100 and a margin of 10, x may run from -110 to 110.
    bool InArea(float x, float y, float z) const {
        return Within(x, m_area.x + NetBounds::kPlayMargin) && Within(y, m_area.y + NetBounds::kPlayMargin) &&
               Within(z, m_area.z + NetBounds::kPlayMargin);
    }
    // Row-major, row 3 the position.
    bool Pose(const std::array<float, 16>& w) const {
        // Entries 12 to 14 are skipped because they hold the position, which may be far larger
        // than a pose entry and is measured against the play area instead.
        for (int i = 0; i < 16; ++i)
            if ((i < 12 || i == 15) && !Within(w[i], NetBounds::kPoseEntry)) return false;
        return InArea(w[12], w[13], w[14]);
    }

    // Half sizes along each axis, as given to SetPlayArea.
    plat::Vec3 m_area;
};

}  // namespace

int CNetClient::OnReceive(void* /*context*/, DWORD messageId, void* message) {
    // Once shutdown or stopping has begun, records are ignored before any game object is touched.
    if (g_bNetShuttingDown || m_stopping) return 0;
    if (messageId != NET_MSGID_RECEIVE || message == nullptr) return 0;
    const auto* received = static_cast<const NetReceiveMessage*>(message);
    HandleRecord(received->data, received->size);
    return 0;
}

// Runs a record through its gates in order: game objects present, type handled, contents valid,
// slot in range, local player joined, slot known. Only a record that passes them all reaches the
// visitor at the end. Failed decoding or bounds is the one case counted in m_droppedRecords; the
// other gates return without counting.
void CNetClient::HandleRecord(const uint8_t* data, size_t size) {
    if (!m_playerTable || !m_bullets || !m_sounds || !m_messageLog) return;
    MsgHeader head;
    if (!PeekHeader(data, size, &head) || !Handled(head.type)) return;
    // Size, every slot and index, finite floats and terminated texts, before anything is used.
    AnyRecord record;
    // The order matters: the bounds visitor runs only on a record that DecodeAny has filled in.
    if (!DecodeAny(data, size, &record) || !std::visit(Bounds(m_playArea), record)) {
        ++m_droppedRecords;
        return;
    }
    // Every handled type is longer than 12 bytes.
    const uint32_t slotField = static_cast<uint32_t>(data[8]) | static_cast<uint32_t>(data[9]) << 8 |
                               static_cast<uint32_t>(data[10]) << 16 | static_cast<uint32_t>(data[11]) << 24;
    // The bytes were joined lowest first, so 3, 0, 0, 0 gives 3. Comparing unsigned stops a value
    // such as 0xFFFFFFFF here, before the cast could make it -1 and it could index the arrays
    // below. This applies to all handled types, including those NeedsKnownSlot exempts.
    if (slotField >= static_cast<uint32_t>(MAX_PLAYERS)) return;
    const int slot = static_cast<int>(slotField);

    CPlayerTable& table = *m_playerTable;
    const int own = table.GetLocalSlot();
    // The local slot is -1 until the own join has been applied. Until then only joins get through,
    // since one of them is what sets up the local player.
    if (own == -1 && head.type != MSG_PLAYER_JOINED) return;
    if (own != -1 && NeedsKnownSlot(head.type) && !table.IsShipActive(slot)) {
        // A stream of records for an unknown slot is asked about once a second, not once a record.
        const Clock::time_point now = Now();
        // The flag tells "never asked" apart from a stored time. After a request at 0.0 s, a
        // record at 0.4 s is ignored and one at 1.0 s asks again. The record that triggers a
        // request is itself discarded, not kept for later.
        if (m_infoAsked[slot] && now - m_infoAskedAt[slot] < kInfoRequestInterval) return;
        m_infoAsked[slot] = true;
        m_infoAskedAt[slot] = now;
        MsgInfoRequest request;
        request.slot = static_cast<uint32_t>(own);
        request.askedSlot = slotField;
        auto bytes = Encoded(request);
        Send(bytes.data(), bytes.size(), true);
        return;
    }

    CGameSounds& sounds = *m_sounds;
    CMessageLog& log = *m_messageLog;
    // Takes the position from the table, so callers must first apply the join or respawn there;
    // otherwise the loop would start at the old place.
    auto startEngine = [&](int s) {
        plat::Vec3 p = table.GetShipPosition(s);
        sounds.StartEngine(p.x, p.y, p.z, 0.0f, 0.0f, 0.0f, kEngineLoop, s);
    };
    auto playAtShip = [&](int s, int effect) {
        plat::Vec3 p = table.GetShipPosition(s);
        sounds.PlayAt(p.x, p.y, p.z, effect);
    };

    // Each record type compiles to its own branch. A return inside leaves only the lambda, which
    // still ends the handling because nothing follows the visit. The decay strips const and the
    // reference from the type of m; without it no is_same test would match.
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, MsgAdminText>) {
                std::string text(m.text.View());
                log.AddLine(text.c_str(), kInfoRed, kInfoGreen, kInfoBlue);
            } else if constexpr (std::is_same_v<M, MsgPlayerInfo>) {
                std::string name(m.name.View());
                table.SetShipInfo(slot, ToMatrix(m.world), m.speed, ToVec(m.angularVelocity), name.c_str(), m.frags,
                                  m.suicides, m.throttle, ToVec(m.turnInput), m.accelerate);
                // The local ship gets no engine loop from this handler, here or in the other
                // branches, which is why stops skip the own slot as well.
                if (slot != own)
                    sounds.StartEngine(m.world[12], m.world[13], m.world[14], 0.0f, 0.0f, 0.0f, kEngineLoop, slot);
            } else if constexpr (std::is_same_v<M, MsgPlayerJoined>) {
                std::string name(m.name.View());
                // The own join carries this client's exact nickname and the id the session gave it.
                const bool ours = m_connected && m.playerId == m_ownPlayerId && name == m_ownNickname;
                if (ours && own != -1) return;  // a repeat of the own join changes nothing
                // Another player's join must not take over the local slot. Before the own join,
                // own is -1 and equals no checked slot, so other players' joins are still applied.
                if (!ours && slot == own) return;
                const int spawn = static_cast<int>(m.spawnPoint);
                if (ours) {
                    // The bullet system and the table both learn the local slot before the sender
                    // thread starts. The 1 passed to JoinShip marks the own join; other players
                    // are joined with 0.
                    m_bullets->SetLocalPlayer(slot);
                    table.JoinShip(slot, m.frags, m.suicides, 1, name.c_str(), spawn);
                    StartSenderThread();
                } else {
                    std::string line = name + " entered the game";
                    log.AddLine(line.c_str(), kInfoRed, kInfoGreen, kInfoBlue);
                    table.JoinShip(slot, m.frags, m.suicides, 0, name.c_str(), spawn);
                    startEngine(slot);
                }
                playAtShip(slot, kEffectRespawn);
            } else if constexpr (std::is_same_v<M, MsgPlayerLeft>) {
                table.ResetShip(slot);
                // When the record names the own slot, only the reset above happens: there is no
                // loop to stop and no line is logged.
                if (slot != own) {
                    sounds.StopEngine(kEngineLoop, slot);
                    char name[32] = {};
                    table.GetShipName(slot, name);
                    name[31] = '\0';
                    std::string line = std::string(name) + " left the game";
                    log.AddLine(line.c_str(), kInfoRed, kInfoGreen, kInfoBlue);
                }
            } else if constexpr (std::is_same_v<M, MsgInfoRequest>) {
                MsgOwnInfo info;
                int ownSlot = -1;
                char name[32] = {};
                int frags = 0;
                plat::Matrix world;
                float speed = 0, throttle = 0, turnX = 0, turnY = 0, turnZ = 0;
                plat::Vec3 angular;
                DWORD accelerate = 0;
                table.GetLocalInfo(&ownSlot, name, &frags, &world, &speed, &angular, &throttle, &turnX, &turnY, &turnZ,
                                   &accelerate);
                // The slot was preset to -1, so when the table reports no local player, no answer
                // is sent.
                if (ownSlot < 0) return;
                name[31] = '\0';
                info.slot = static_cast<uint32_t>(ownSlot);
                info.name.Set(name);
                info.frags = frags;
                std::memcpy(info.world.data(), world.m, sizeof world.m);
                info.speed = speed;
                info.angularVelocity = {angular.x, angular.y, angular.z};
                info.throttle = throttle;
                info.turnInput = {turnX, turnY, turnZ};
                info.accelerate = accelerate;
                auto bytes = Encoded(info);
                Send(bytes.data(), bytes.size(), true);
            } else if constexpr (std::is_same_v<M, MsgRespawn>) {
                // The respawn comes first so that the effect and the engine loop are placed at the
                // ship's new position.
                table.RespawnShip(slot, static_cast<int>(m.spawnPoint));
                playAtShip(slot, kEffectRespawn);
                if (slot != own) startEngine(slot);
            } else if constexpr (std::is_same_v<M, MsgShipState>) {
                ShipState state;
                state.sequence = m.sequence;
                state.world = ToMatrix(m.world);
                state.speed = m.speed;
                state.angularVelocity = ToVec(m.angularVelocity);
                state.throttle = m.throttle;
                state.turnInput = ToVec(m.turnInput);
                state.accelerate = m.accelerate;
                table.ApplyRemoteState(slot, state);
            } else if constexpr (std::is_same_v<M, MsgExplosion>) {
                // Zero means the record brings no new count, so the stored suicides stay as they
                // are.
                if (m.value != 0) table.SetSuicides(slot, m.value);
                const int count = std::min(table.GetSlotCount(), MAX_PLAYERS);
                for (int i = 0; i < count; ++i) {
                    // Bit i of the mask stands for slot i: a mask of 5 (binary 101) kills the
                    // ships in slots 0 and 2. The shift is defined only below the width of
                    // unsigned, so MAX_PLAYERS must not outgrow the mask.
                    if ((m.mask & (1u << i)) == 0) continue;
                    table.KillShip(i);
                    if (i != own) sounds.StopEngine(kEngineLoop, i);
                }
            } else if constexpr (std::is_same_v<M, MsgShot>) {
                // The record carries no pose of the shooter, so the one currently in the table is
                // used.
                plat::Matrix shooter;
                table.GetShipMatrix(slot, &shooter);
                m_bullets->SpawnRemote(slot, static_cast<int>(m.bullet), ToVec(m.position), ToVec(m.velocity), shooter);
                if (slot != own) sounds.PlayAt(m.position.x, m.position.y, m.position.z, kEffectOtherShot);
            } else if constexpr (std::is_same_v<M, MsgBulletStopped>) {
                m_bullets->RemoveRemote(slot, static_cast<int>(m.bullet));
            } else if constexpr (std::is_same_v<M, MsgBulletHitLevel>) {
                // A wall hit reported for the own slot changes nothing here, unlike
                // MsgBulletStopped, which removes the bullet for any known slot.
                if (slot != own) {
                    m_bullets->RemoveRemote(slot, static_cast<int>(m.bullet));
                    sounds.PlayAt(m.position.x, m.position.y, m.position.z, kEffectBulletHitWall);
                }
            } else if constexpr (std::is_same_v<M, MsgScore>) {
                table.SetFrags(slot, m.frags);
            } else if constexpr (std::is_same_v<M, MsgMatchOver>) {
                m_matchOver = 1;
                table.SetFrags(slot, m.frags);
                // The position is captured now, so both delayed sounds play where the player was
                // when the match ended, even if the ship has moved since.
                plat::Vec3 where;
                table.GetLocalPosition(&where);
                const int count = std::min(table.GetSlotCount(), MAX_PLAYERS);
                for (int i = 0; i < count; ++i)
                    if (i != own && table.IsShipActive(i)) sounds.StopEngine(kEngineLoop, i);
                // Timed events, not waits: the network side never blocks on them.
                Clock::time_point now = Now();
                ScheduleSound(now + kWonOrLostDelay, where, slot == own ? kEffectMatchWon : kEffectMatchLost);
                ScheduleSound(now + kTuneDelay, where, kEffectMatchOverTune);
            } else if constexpr (std::is_same_v<M, MsgMatchRestart>) {
                m_matchOver = 0;
                table.RespawnShip(slot, static_cast<int>(m.spawnPoint));
                table.SetFrags(slot, m.frags);
                table.SetSuicides(slot, m.suicides);
                // The match-over branch stopped the other ships' loops, so each one starts again
                // with its own restart record, after the respawn has set the position.
                if (slot != own) startEngine(slot);
            } else if constexpr (std::is_same_v<M, MsgKillText>) {
                const char* phrase = KillPhrase(m.kind, m.phrase);
                // A kind and phrase without a text logs nothing.
                if (phrase == nullptr) return;
                char nameA[32] = {}, nameB[32] = {};
                // Despite their names, nameA and nameB hold slot numbers, which are looked up in
                // the table here.
                table.GetShipName(static_cast<int>(m.nameA), nameA);
                table.GetShipName(static_cast<int>(m.nameB), nameB);
                nameA[31] = nameB[31] = '\0';
                std::string line = std::string(nameA) + phrase;
                BYTE r = 100, g = 150, b = 255;
                // A crash involves one player, so the line ends after the phrase. Other kinds
                // append the second name directly, so any space between the words has to come from
                // the phrase itself. Collisions differ from the remaining kinds only in colour.
                if (m.kind == KILL_CRASH) {
                    r = 100, g = 255, b = 150;
                } else {
                    line += nameB;
                    if (m.kind == KILL_COLLISION) r = 150, g = 100, b = 255;
                }
                log.AddLine(line.c_str(), r, g, b);
            }
        },
        record);
}

void CNetClient::HandleConnectionEnd() {
    // The flag makes the end take effect once. It is set only when a message log exists, so a call
    // made before that leaves a later one free to report.
    if (m_connectionEnded || !m_messageLog) return;
    m_connectionEnded = true;
    m_messageLog->AddLine(m_connected ? "Lost the connection to the server" : "Could not connect to the server",
                          kInfoRed, kInfoGreen, kInfoBlue);
    // A connection that was never established has brought in no players, so the line above is all
    // there is to do.
    if (!m_connected || !m_playerTable || !m_sounds) return;
    // Without the server nobody else is in the game any more: every other player goes as if it had
    // left, and no match end waits for a restart that cannot come.
    CPlayerTable& table = *m_playerTable;
    const int own = table.GetLocalSlot();
    const int count = std::min(table.GetSlotCount(), MAX_PLAYERS);
    for (int i = 0; i < count; ++i) {
        // If the connection ends before the own join, own is -1 and all active slots are cleared.
        if (i == own || !table.IsShipActive(i)) continue;
        table.ResetShip(i);
        m_sounds->StopEngine(kEngineLoop, i);
    }
    m_matchOver = 0;
}

void CNetClient::SetPlayArea(float halfX, float halfY, float halfZ) {
    // Takes effect with the next record, because the bounds are rebuilt from this value each time.
    m_playArea = {halfX, halfY, halfZ};
}

// Moves the due sounds out of the queue under the lock, then plays them after releasing it, so the
// mutex is not held during calls into the sound system.
void CNetClient::RunDueTimedEvents() {
    std::vector<TimedSound> due;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_stopped || m_timed.empty()) return;
        Clock::time_point now = Now();
        // Moves the due entries to the front and keeps the order within both groups, so the rest
        // of the queue stays as it was.
        auto firstLater =
            std::stable_partition(m_timed.begin(), m_timed.end(), [now](const TimedSound& t) { return t.due <= now; });
        due.assign(m_timed.begin(), firstLater);
        m_timed.erase(m_timed.begin(), firstLater);
    }
    // Several sounds can be due in one call, for example both match sounds after a six-second
    // pause; the earlier one then plays first. Equal times keep their queue order.
    std::stable_sort(due.begin(), due.end(), [](const TimedSound& a, const TimedSound& b) { return a.due < b.due; });
    for (const TimedSound& t : due) {
        // Checked before each sound because stopping may begin while the lock is not held. The
        // sounds left over are lost, as they have already been taken off the queue.
        if (g_bNetShuttingDown || m_stopping || !m_sounds) return;
        m_sounds->PlayAt(t.position.x, t.position.y, t.position.z, t.effect);
    }
}

void CNetClient::StartSenderThread() {
    // Assigning to a std::thread that is still joinable ends the program, so a second call does
    // nothing. A thread that has finished but was not joined still counts as joinable.
    if (m_senderThread.joinable()) return;
    // Set before the thread is created, so that the thread finds it set from its first
    // instruction.
    m_senderRunning = 1;
    m_senderThread = std::thread([this] { SenderThread(this); });
}
