// The server core through a whole match driven by a script: players join and leave, send records
// (well-headed or raw bytes) from their slots in any order, the administrator types any bytes, time
// passes and matches end and restart. Whatever happens, the server sends only records a client
// accepts, to a connected player or to everyone, and keeps at most one slot per player.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/Script.h"
#include "server/ServerConsole.h"
#include "server/ServerCore.h"

namespace {

constexpr uint32_t kLocal = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Script script(data, size);
    std::map<uint32_t, std::u16string> names;
    std::vector<uint32_t> joined;
    std::set<uint32_t> everJoined;  // a departure not yet handled still gets records
    ServerClock::time_point now{};
    uint32_t nextId = 100;
    AdminLineModel admin;
    CServerGame game{{[&](uint32_t target, const uint8_t* p, size_t n, SendMode) {
                          if (!fuzzsupport::Decodes(p, n)) std::abort();
                          if (target != 0 && !everJoined.count(target)) std::abort();
                      },
                      [](const std::string&) {},
                      [&](uint32_t id, std::u16string* name) {
                          if (id == kLocal) return NameLookup::InvalidPlayer;
                          auto it = names.find(id);
                          if (it == names.end()) return NameLookup::PlayerGone;
                          *name = it->second;
                          return NameLookup::Ok;
                      },
                      [&] { return now; }, [](uint32_t) {}}};
    game.ServerMessageHandlerCreate(kLocal, true);
    game.LoopStep();

    auto pick = [&]() -> uint32_t {
        const uint8_t b = script.Byte();
        // Now and then a player the server has never heard of.
        return joined.empty() || b == 0xFF ? 99 : joined[b % joined.size()];
    };
    for (int steps = 0; script.More() && steps < 256; ++steps) {
        switch (script.Byte() % 7) {
            case 0: {  // a player joins under a name of any characters
                const uint32_t id = nextId++;
                std::u16string name;
                for (int k = script.Byte() % 40; k > 0; --k)
                    name.push_back(char16_t(script.Byte() | script.Byte() << 8));
                names[id] = name;
                joined.push_back(id);
                everJoined.insert(id);
                game.ServerMessageHandlerCreate(id, false);
                break;
            }
            case 1: {  // a player leaves, or its connection goes before its arrival was handled
                if (joined.empty()) break;
                const size_t k = script.Byte() % joined.size();
                const uint32_t id = joined[k];
                joined.erase(joined.begin() + long(k));
                names.erase(id);
                game.ServerMessageHandlerDestroy(id);
                break;
            }
            case 2:
            case 3: {  // a record of a known type
                const uint32_t from = pick();
                const auto rec = script.Record();
                game.ServerMessageHandlerReceive(from, rec.data(), rec.size());
                break;
            }
            case 4: {  // raw bytes
                const uint32_t from = pick();
                const auto raw = script.Bytes(script.Byte());
                game.ServerMessageHandlerReceive(from, raw.data(), raw.size());
                break;
            }
            case 5:  // time passes: up to a little over a minute
                now += std::chrono::milliseconds(300 * script.Byte());
                break;
            case 6: {  // the administrator types any bytes, takes some back and sends the line
                const auto typed = script.Bytes(script.Byte() % 200);
                admin.Type(std::string(typed.begin(), typed.end()));
                for (int k = script.Byte() % 4; k > 0; --k) admin.Backspace();
                game.SubmitAdminLine(admin.Submit());
                break;
            }
        }
        game.LoopStep();
        for (int i = 0; i < MAX_PLAYERS; ++i) {
            const PlayerSlot& s = game.Slot(i);
            if (!s.inUse) continue;
            for (int j = i + 1; j < MAX_PLAYERS; ++j)
                if (game.Slot(j).inUse && game.Slot(j).playerId == s.playerId) std::abort();
        }
    }
    return 0;
}
