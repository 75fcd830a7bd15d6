// Writes the fuzz targets' seeds: records and streams from the project's own encoders, and small
// cuts of the generated game files. Run by hand when a format changes:
//   make_seeds tests/fuzz/corpus <build>/game
#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/Script.h"
#include "platform/net/Frame.h"
#include "protocol/Protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set once in main before a writer runs. Put writes below this folder, and Files also finds one
// picture by a path relative to it.
fs::path g_root;
std::string g_game;

// A seed of the same name is replaced, so a second run refreshes the corpus in place. Files whose
// names are no longer written stay where they are.
void Put(const std::string& target, const std::string& name, const Bytes& b) {
    fs::create_directories(g_root / target);
    std::ofstream(g_root / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void PutText(const std::string& target, const std::string& name, const std::string& s) {
    Put(target, name, Bytes(s.begin(), s.end()));
}
// An unreadable file ends the whole program with status 1. Seeds already written by then stay on
// disk.
Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
Bytes Game(const std::string& rel) {
    return Read(g_game + "/" + rel);
}
void Append(Bytes* to, const Bytes& b) {
    to->insert(to->end(), b.begin(), b.end());
}
// Copies the encoder's result into a vector, so records of different types can all go to Put,
// Append and Steps::Record.
template <typename M>
Bytes Enc(const M& m) {
    auto a = Encoded(m);
    return {a.begin(), a.end()};
}

// The first whole records of a cell file (a 26-byte head, its index count at 22, two bytes an
// index), at most limit bytes of them.
Bytes CellCut(const Bytes& file, size_t limit) {
    // Always the offset just past the last whole record accepted, so the cut never splits a
    // record.
    size_t end = 0;
    while (end + 26 <= file.size()) {
        const uint32_t count = uint32_t(file[end + 22]) | uint32_t(file[end + 23]) << 8 |
                               uint32_t(file[end + 24]) << 16 | uint32_t(file[end + 25]) << 24;
        // The count is widened before doubling: in 32 bits a count of 0x80000000 would double to 0
        // and pass the size check. A record of 10 indices takes 26 + 20 = 46 bytes.
        const size_t next = end + 26 + 2 * size_t(count);
        // Under a limit of 100, two 46-byte records fit (92) and the third would end at 138, so
        // the cut stops at 92. A first record over the limit gives an empty result.
        if (next > file.size() || next > limit) break;
        end = next;
    }
    return Bytes(file.begin(), file.begin() + long(end));
}

// A canonical 44-byte-head WAV cut to its first bytes of samples.
Bytes WavCut(const Bytes& wav, uint32_t sampleBytes) {
    // The source must hold at least 44 + sampleBytes bytes, as the range is taken without a check.
    Bytes b(wav.begin(), wav.begin() + 44 + sampleBytes);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // Both sizes in the head must match the shorter file. With 256 sample bytes the file is 300
    // bytes long, so offset 4 gets 292 and offset 40 gets 256.
    put(4, uint32_t(b.size() - 8));
    put(40, sampleBytes);
    return b;
}

// A small picture as SDL writes it: 'p' PNG, 'j' JPEG, 'b' BMP.
Bytes Saved(char kind) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    // Sixteen opaque greys from black up to 0xF0F0F0. Running through the pixels with one index
    // works because a row of four 32-bit pixels has no padding.
    for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(s->pixels)[i] = 0xFF000000u | uint32_t(i * 0x101010);
    // The savers are given a path, so the picture goes through a temporary file that is read back
    // and then removed. The name is fixed, so each call reuses it.
    const std::string path = (fs::temp_directory_path() / "voltrix-seed").string();
    const int failed = kind == 'j'   ? IMG_SaveJPG(s, path.c_str(), 90)
                       : kind == 'b' ? SDL_SaveBMP(s, path.c_str())
                                     : IMG_SavePNG(s, path.c_str());
    // All three savers return 0 on success.
    if (failed) std::exit(1);
    SDL_FreeSurface(s);
    Bytes b = Read(path);
    fs::remove(path);
    return b;
}

// A writer with nothing in it gives a frame without a payload, which is how the pings are made.
Bytes Frame(uint8_t kind, const plat::net::ByteWriter& w) {
    return *plat::net::MakeFrame(kind, w.out.data(), w.out.size());
}
Bytes DataFrame(const Bytes& record) {
    return *plat::net::MakeFrame(plat::net::FRAME_DATA, record.data(), record.size());
}

// Script steps of the match targets.
struct Steps {
    Bytes b;
    // Appends a single byte, which may be a step's number or an argument such as a length, a time
    // or a slot. Returning the object lets the steps chain in reading order.
    Steps& Op(uint8_t op) {
        b.push_back(op);
        return *this;
    }
    Steps& Raw(const Bytes& more) {
        Append(&b, more);
        return *this;
    }
    // A record step: its type's index, then the whole record (the reader rewrites the head).
    Steps& Record(uint8_t op, const Bytes& rec) {
        // Only the low two bytes of the little-endian type are compared, so it must fit in 16
        // bits.
        const uint32_t type = uint32_t(rec[0]) | uint32_t(rec[1]) << 8;
        // The type has to be in kRecordTypes, because only a match ends the search. Script::Record
        // takes its byte modulo the table's length, so an index found here selects the same type
        // again: MSG_SHOT is 12.
        uint8_t index = 0;
        while (fuzzsupport::kRecordTypes[index] != type) ++index;
        return Op(op).Op(index).Raw(rec);
    }
};

MsgShipState State(uint32_t slot, uint16_t seq, float x) {
    MsgShipState s;
    s.slot = slot;
    s.sequence = seq;
    // An identity matrix with the position in elements 12 to 14, so a ship is unturned and stands
    // x along the first axis.
    s.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    s.speed = 50;
    s.throttle = 1;
    return s;
}

// The bullet flies along +x. In the server's match seed it starts at 100, where slot 0 is, and
// heads for slot 1 at 200.
MsgShot Shot(uint32_t slot, uint32_t bullet, float x) {
    MsgShot m;
    m.slot = slot;
    m.bullet = bullet;
    m.position = {x, 0, 0};
    m.velocity = {400, 0, 0};
    return m;
}

MsgPlayerJoined Joined(uint32_t slot, uint32_t id, const char* name, uint32_t spawn) {
    MsgPlayerJoined m;
    m.slot = slot;
    m.playerId = id;
    m.name.Set(name);
    m.spawnPoint = spawn;
    return m;
}

MsgAdminText Admin(const char* text) {
    MsgAdminText m;
    m.text.Set(text);
    return m;
}

// These seeds are bare records, with no step number or type index before them. Fields that aren't
// set keep their defaults.
void Records() {
    MsgKillText kill;
    kill.phrase = 2;
    kill.nameB = 1;
    Put("fuzz_records", "ship_state", Enc(State(2, 7, 100)));
    Put("fuzz_records", "shot", Enc(Shot(1, 3, 5)));
    Put("fuzz_records", "joined", Enc(Joined(1, 101, "Bob", 3)));
    Put("fuzz_records", "admin", Enc(Admin("hello")));
    Put("fuzz_records", "kill", Enc(kill));
}

void ServerCore() {
    // Op 0 joins (a name of n characters), 1 leaves, 2 a record, 4 raw bytes, 5 time, 6 an admin line.
    Steps match;
    // A name's length counts characters, not bytes: 3 is followed by six bytes, two for each
    // character with the low one first.
    match.Op(0).Op(3).Raw({'A', 0, 'n', 0, 'n', 0}).Op(0).Op(3).Raw({'B', 0, 'o', 0, 'b', 0});
    // A record step here has one more byte after the record. Where the record names a slot, that
    // byte is the same slot.
    match.Record(2, Enc(State(0, 1, 100))).Op(0).Record(2, Enc(State(1, 1, 200))).Op(1);
    match.Record(2, Enc(MsgInfoRequest{0, 1})).Op(0);
    match.Record(2, Enc(Shot(0, 0, 100))).Op(0);
    match.Record(2, Enc(MsgHit{0, 1, 0})).Op(0);
    match.Record(2, Enc(MsgRespawnRequest{1})).Op(1);
    match.Record(2, Enc(MsgCrash{1, 1, 0})).Op(1);
    match.Record(2, Enc(MsgExplosion{0, 2, 1})).Op(0);
    match.Record(2, Enc(MsgBulletHitLevel{0, {5, 5, 5}, 1})).Op(0);
    // The admin line has one byte for each character, unlike the names above: 5 is followed by the
    // five bytes of hello.
    match.Record(2, Enc(Admin("gg"))).Op(1).Op(5).Op(20).Op(6).Op(5).Raw({'h', 'e', 'l', 'l', 'o'});
    Put("fuzz_server_core", "match", match.b);
    // Ten hits end the match; the pause passes and the next one starts.
    Steps win;
    win.Op(0).Op(1).Raw({'A', 0}).Op(0).Op(1).Raw({'B', 0});
    // Each hit names the bullet of the shot just before it, and i gives every round a new bullet
    // number, from 0 to 9.
    for (uint32_t i = 0; i < 10; ++i) {
        win.Record(2, Enc(Shot(0, i, 100))).Op(0);
        win.Record(2, Enc(MsgHit{0, 1, i})).Op(0);
        win.Op(5).Op(4);
    }
    win.Op(5).Op(200).Op(5).Op(0);
    win.Op(1).Op(1).Op(4).Op(0).Op(3).Raw({1, 0, 0, 0});
    Put("fuzz_server_core", "match_over", win.b);
}

void ClientReceive() {
    MsgPlayerInfo info;
    info.slot = 3;
    info.name.Set("Bob");
    // Borrows the matrix from State, so the info record carries a proper pose at x = 10.
    info.world = State(3, 0, 10).world;
    MsgKillText kill;
    kill.nameA = 3;
    // Op 0 connects (own id 100 + n), 1 a record, 5 raw bytes, 6 time, 7 with 0xFF the connection's end.
    Steps match;
    // Connecting with n = 0 makes the own id 100, so the join with id 100 is the client's own and
    // Bob's 104 is another player's. Both joins come before the records about slots 0 and 3.
    match.Op(0).Op(0).Record(1, Enc(Joined(0, 100, "Ann", 1))).Record(1, Enc(Joined(3, 104, "Bob", 5)));
    // Slot 3's states carry rising sequence numbers, 1 then 2, as it moves from 300 to 310.
    match.Record(1, Enc(info)).Record(1, Enc(State(3, 1, 300))).Record(1, Enc(State(3, 2, 310)));
    match.Record(1, Enc(Shot(3, 1, 300))).Record(1, Enc(MsgBulletStopped{3, 1}));
    match.Record(1, Enc(MsgBulletHitLevel{3, {5, 5, 5}, 2})).Record(1, Enc(MsgExplosion{0, 8, 1}));
    match.Record(1, Enc(kill)).Record(1, Enc(MsgRespawn{0, 2})).Record(1, Enc(MsgScore{3, 3}));
    match.Record(1, Enc(MsgInfoRequest{3, 0})).Record(1, Enc(Admin("Server-Admin: hi")));
    match.Record(1, Enc(MsgMatchOver{3, 10})).Op(6).Op(100).Op(6).Op(100);
    match.Record(1, Enc(MsgMatchRestart{0, 0, 0, 4}));
    // The connection's end comes last, after the records that need it open.
    match.Record(1, Enc(MsgPlayerLeft{3})).Op(7).Op(0xFF);
    Put("fuzz_client_receive", "match", match.b);
}

void Session() {
    using namespace plat::net;
    const GUID app = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    ByteWriter hello;
    // The order of these writes is the order of the fields in the payload, and the same goes for
    // the welcome below.
    hello.bytes(kHelloMagic, 4);
    hello.u16(kLayerVersion);
    hello.guid(app);
    hello.name(u"Ann");
    ByteWriter welcome;
    welcome.u32(7);
    welcome.u16(8);
    welcome.name(u"Voltrix Session");
    welcome.name(u"Voltrix Server");
    // Left empty on purpose: it serves the pings and the client's goodbye, while the server's
    // goodbye carries a reason byte.
    ByteWriter none, bye, refuse;
    bye.u8(BYE_SERVER_FULL);
    refuse.u8(REFUSE_BUSY);
    // The first byte picks the side: even a client talking to the server, odd a server answering.
    Bytes client = {0};
    Append(&client, Frame(FRAME_HELLO, hello));
    Append(&client, DataFrame(Enc(State(0, 1, 100))));
    Append(&client, Frame(FRAME_PING, none));
    Append(&client, Frame(FRAME_BYE, none));
    Put("fuzz_session", "client", client);
    Bytes server = {1};
    Append(&server, Frame(FRAME_WELCOME, welcome));
    Append(&server, DataFrame(Enc(State(1, 1, 100))));
    Append(&server, Frame(FRAME_PING, none));
    Append(&server, Frame(FRAME_BYE, bye));
    Put("fuzz_session", "server", server);
    // A refusal stands alone, in place of the welcome and all that follows it.
    Bytes busy = {1};
    Append(&busy, Frame(FRAME_REFUSE, refuse));
    Put("fuzz_session", "server_busy", busy);
    // The frame reader's target: a cut byte, then the stream.
    Bytes frames = {9};
    Append(&frames, Frame(FRAME_HELLO, hello));
    Append(&frames, DataFrame(Enc(State(0, 1, 100))));
    Append(&frames, Frame(FRAME_PING, none));
    Put("fuzz_frames", "stream", frames);
}

void Files() {
    Put("fuzz_image", "png", Saved('p'));
    Put("fuzz_image", "jpeg", Saved('j'));
    Put("fuzz_image", "bmp", Saved('b'));
    // From tests/fuzz/corpus this leads to tests/platform/image. The corpus folder must exist for
    // the path to resolve, and the Put calls before have created it.
    Put("fuzz_image", "chunk_past_end.png", Read((g_root / "../../platform/image/chunk_past_end.png").string()));
    // Saved has no kind for TGA, so this picture is spelled out as bytes.
    Put("fuzz_image", "tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 10, 20, 30});
    Put("fuzz_wav", "engine.wav", WavCut(Game("Sfx/SpaceCraftEngine.wav"), 256));
    Put("fuzz_xfile", "bullet.x", Game("Gfx/Bullets/Badassbullet/Badassbullet.x"));
    Put("fuzz_client_config", "Voltrix.cfg", Game("Voltrix.cfg"));
    PutText("fuzz_input_user_map", "map", "0:1000001=1;1:1000002=0;2:2000004=8;");
    // Covers CRLF line ends, an empty line and a byte outside ASCII. The hex escape stops before
    // the v, which is no hex digit.
    PutText("fuzz_listfile", "list", "Ruvido3\r\nAnn\r\n\r\nl\xe9vel\r\n");

    const Bytes scene = Game("Ruvido3/SceneInfo.txt"), sounds = Game("Ruvido3/sounds/sounds.cfg"),
                spawns = Game("Ruvido3/Respawns.txt");
    // Each cut ends on a whole record within 600 bytes, which keeps the folder seeds small.
    const Bytes collision = CellCut(Game("Ruvido3/CollisionCubes.dat"), 600),
                drawing = CellCut(Game("Ruvido3/GraphicCubes.dat"), 600);
    Put("fuzz_level_files", "SceneInfo.txt", scene);
    Put("fuzz_level_files", "sounds.cfg", sounds);
    Put("fuzz_level_files", "Respawns.txt", spawns);
    Put("fuzz_level_files", "cells", collision);
    Bytes folder;
    const std::string cut = "\n@@\n";
    for (const Bytes* part : {&scene, &collision, &drawing, &sounds, &spawns}) {
        // The separator goes between parts, so five parts have four. The test relies on the scene,
        // which comes first, not being empty; a later empty part still keeps its separator.
        if (!folder.empty()) folder.insert(folder.end(), cut.begin(), cut.end());
        Append(&folder, *part);
    }
    Put("fuzz_level_folder", "Ruvido3", folder);
    // The same level in a tenth of the space: far quicker grids, so the fuzzer has quick inputs too.
    const std::string small = "800 200 800\n0 0 StationFloor.x\n1 1 StationCeiling.x\n";
    Bytes quick(small.begin(), small.end());
    for (const Bytes* part : {&collision, &drawing, &sounds, &spawns}) {
        // The scene text is already in place, so here a separator precedes every part. The order
        // of the parts must stay the same as in the folder above.
        quick.insert(quick.end(), cut.begin(), cut.end());
        Append(&quick, *part);
    }
    Put("fuzz_level_folder", "small", quick);

    // Settings: a key path and a value name (each after its length byte), then the file.
    auto settings = [](const std::string& key, const std::string& name, const std::string& file) {
        // One byte holds the length, so a key or name can have at most 255 characters.
        // Software\Voltrix gives 16, the key, 6, Volume, then the file's text.
        Bytes b = {uint8_t(key.size())};
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(uint8_t(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), file.begin(), file.end());
        return b;
    };
    // The section is in lower case while the key asked for is in mixed case, and the file has
    // dword, sz and hex values, two of them with percent escapes.
    Put("fuzz_settings", "ini",
        settings("Software\\Voltrix", "Volume",
                 "# settings\n[software\\voltrix]\nVolume=dword:80\nName=sz:Ann%25\nKey=hex:%00%FF\n"));
    // The stored text itself holds a colon and an equals sign, the characters that also divide a
    // line into name, type and value.
    Put("fuzz_settings", "other_key", settings("Input", "map", "[input]\nmap=sz:0:1=2;\n[software]\nx=dword:1\n"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder> <game folder>\n");
        return 2;
    }
    // Both globals must be set before the calls below, since Put and Game build their paths from
    // them.
    g_root = argv[1];
    g_game = argv[2];
    Records();
    ServerCore();
    ClientReceive();
    Session();
    // Comes last as the one step that reads the game folder: if a file is missing, the seeds from
    // the encoders are already written.
    Files();
    return 0;
}
