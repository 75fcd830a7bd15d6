// The server core driven through its seams on a clock the test sets: events in, records and log
// lines out. Shared by the core's test files.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server/ServerCore.h"

namespace coretest {

// Runs a CServerGame without a network or a real clock, by handing it callbacks that write into
// the harness's own containers. Player events and records go in through the message handlers and
// wait in the inbound queue until Pump processes them; what the core sends ends up in sent and its
// log lines in log. Time stands still unless a test moves now.
struct Sent {
    uint32_t target;
    SendMode mode;
    std::vector<uint8_t> bytes;
    // The type is the first two bytes, low byte first: 0x34 0x12 reads as 0x1234. The record must
    // hold at least two bytes.
    uint32_t type() const { return bytes[0] | bytes[1] << 8; }
};

struct Harness {
    std::vector<Sent> sent;
    std::vector<std::string> log;
    // Stands in for the network's list of players: an id missing here is reported as gone.
    std::map<uint32_t, std::u16string> names;
    std::vector<uint32_t> disconnected;
    ServerClock::time_point now{};
    uint32_t nextId = 100;
    static constexpr uint32_t kLocal = 1;
    std::function<void(const Sent&)> onSend;  // a client answering a record at once
    // Declared after the members its callbacks use, so it is built after them and destroyed before
    // them. The callbacks hold this, so a harness must stay where it was built.
    CServerGame game{{[this](uint32_t t, const uint8_t* p, size_t n, SendMode m) {
                          sent.push_back({t, m, {p, p + n}});
                          // The handler gets a reference into sent. It should answer with Push,
                          // because pumping here would re-enter the core and could move the
                          // vector's storage.
                          if (onSend) onSend(sent.back());
                      },
                      [this](const std::string& l) { log.push_back(l); },
                      [this](uint32_t id, std::u16string* name) {
                          if (id == kLocal) return NameLookup::InvalidPlayer;
                          auto it = names.find(id);
                          if (it == names.end()) return NameLookup::PlayerGone;
                          *name = it->second;
                          return NameLookup::Ok;
                      },
                      [this] { return now; }, [this](uint32_t id) { disconnected.push_back(id); }}};

    // Every spawn point at the origin, unless a test places them.
    explicit Harness(std::vector<Vec3f> spawns = {}, bool spawnsKnown = true) {
        // An empty list still counts as known spawn points; with spawnsKnown false the core is
        // never told of any.
        if (spawnsKnown) game.SetSpawnPositions(std::move(spawns));
        game.ServerMessageHandlerCreate(kLocal, true);
        Pump();
    }
    uint32_t Join(std::u16string name) {
        uint32_t id = nextId++;
        // The name must be there before the pump, since a player without one is taken to have left
        // already.
        names[id] = std::move(name);
        game.ServerMessageHandlerCreate(id, false);
        Pump();
        return id;
    }
    void Leave(uint32_t id) {
        names.erase(id);
        game.ServerMessageHandlerDestroy(id);
        Pump();
    }
    template <typename M>
    void Push(uint32_t from, const M& m) {
        // Only queues the record, so several can be handled in one pump.
        auto b = Encoded(m);
        game.ServerMessageHandlerReceive(from, b.data(), b.size());
    }
    template <typename M>
    void Send(uint32_t from, const M& m) {
        Push(from, m);
        Pump();
    }
    // A shot along +z from the origin, where ships that have sent no state are.
    void Fire(uint32_t from, uint32_t bullet = 0) { Send(from, MsgShot{.bullet = bullet, .velocity = {0, 0, 1700}}); }
    void Hit(uint32_t from, uint32_t victim, uint32_t bullet = 0) {
        // The shot comes first because a hit without a live bullet is dropped.
        Fire(from, bullet);
        Send(from, MsgHit{.victim = victim, .bullet = bullet});
    }
    void Pump() {
        // The limit of 20 passes ends the loop even if the queue does not empty.
        for (int i = 0; i < 20 && game.InboundQueue().waiting() > 0; ++i) game.ProcessMessageQueue();
    }
    template <typename M>
    std::vector<M> All(std::vector<Sent>* where = nullptr) {
        std::vector<M> out;
        for (const auto& s : where ? *where : sent)
            if (s.type() == M::kType) {
                M m;
                EXPECT_TRUE(M::Decode(s.bytes.data(), s.bytes.size(), &m).ok());
                EXPECT_EQ(s.bytes.size(), M::kSize);
                out.push_back(m);
            }
        return out;
    }
    std::vector<uint32_t> Types() {
        std::vector<uint32_t> t;
        for (const auto& s : sent) t.push_back(s.type());
        return t;
    }
    // Eight players Ann0..Ann7 in slots 0..7.
    std::vector<uint32_t> Fill(int n = 8) {
        std::vector<uint32_t> ids;
        // One character is added to u'0', giving P0, P1 and so on, so the names end in a digit for
        // n up to 10.
        for (int i = 0; i < n; ++i) ids.push_back(Join(u"P" + std::u16string(1, static_cast<char16_t>(u'0' + i))));
        return ids;
    }
};

}  // namespace coretest
