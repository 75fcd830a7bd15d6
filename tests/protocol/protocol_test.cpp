// Records are built with designated initialisers naming only the fields a case cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "protocol/KillPhrases.h"
#include "protocol/Protocol.h"

namespace {

// Builds expected bytes straight from the offsets of the record layouts, independent of the codec.
struct Bytes {
    // Starts as all zeros, so every offset a case does not set is expected to be zero in the
    // record, padding included.
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    // Lowest byte first: 0xA1B2C3D4 is stored as D4 C3 B2 A1. at() throws for an offset past the
    // record, so a wrong offset cannot go unnoticed.
    Bytes& u32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    Bytes& u16(size_t off, uint16_t v) {
        b.at(off) = static_cast<uint8_t>(v);
        b.at(off + 1) = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Bytes& f32(size_t off, float v) { return u32(off, std::bit_cast<uint32_t>(v)); }
    // Copies no terminator; the zeros already there end the text.
    Bytes& text(size_t off, const char* s) {
        std::memcpy(&b.at(off), s, std::strlen(s));
        return *this;
    }
};

template <typename M>
std::vector<uint8_t> Enc(const M& m) {
    std::vector<uint8_t> out(M::kSize, 0xCD);  // stray bytes must all be overwritten
    m.Encode(out.data());
    return out;
}

// The encoder is wrapped in a function so that records of different types fit in one table.
struct Golden {
    const char* name;
    std::function<std::vector<uint8_t>()> encode;
    std::vector<uint8_t> expected;
};

// The sequence is the largest 16-bit value and the matrix elements all differ, so a cut or
// misplaced field shows up. The hostile cases also start from this record, so it has to stay
// acceptable to the decoder.
MsgShipState SampleState() {
    MsgShipState s;
    s.slot = 3;
    s.sequence = 65535;
    for (int i = 0; i < 16; ++i) s.world[i] = static_cast<float>(i) + 0.5f;
    s.angularVelocity = {1.f, 2.f, 3.f};
    s.speed = 42.f;
    s.turnInput = {-1.f, 0.25f, 0.5f};
    s.throttle = 0.75f;
    s.accelerate = 1;
    return s;
}

// Each row states a record twice, once through its fields and once through offsets, so a layout
// change must be made on purpose in both. Every record starts with its type at 0 and its size at
// 4; fields left at zero are not mentioned in the expected bytes.
std::vector<Golden> GoldenTable() {
    std::vector<Golden> t;
    {
        MsgAdminText m;
        m.text.Set("Server-Admin: hi");
        t.push_back(
            {"admin text", [=] { return Enc(m); }, Bytes(140).u32(0, 1).u32(4, 140).text(12, "Server-Admin: hi").b});
    }
    {
        MsgServerText m;
        m.text.Set("[SERVER] x");
        m.value = 0xA1B2C3D4;
        t.push_back({"server text", [=] { return Enc(m); },
                     Bytes(80).u32(0, 2).u32(4, 80).text(12, "[SERVER] x").u32(76, 0xA1B2C3D4).b});
    }
    // Types 15 and 21 share one body and one layout; only the type number at offset 0 tells them
    // apart.
    for (uint32_t type : {15u, 21u}) {
        PlayerInfoBody body;
        body.slot = 6;
        body.frags = 7;
        // A negative count travels as two's complement, so -2 is expected as 0xFFFFFFFE.
        body.suicides = -2;
        body.name.Set("Ann");
        for (int i = 0; i < 16; ++i) body.world[i] = static_cast<float>(i * 2);
        body.angularVelocity = {0.1f, 0.2f, 0.3f};
        body.speed = 9.f;
        body.turnInput = {0.4f, 0.5f, 0.6f};
        body.throttle = 0.7f;
        body.accelerate = 1;
        Bytes e(156);
        e.u32(0, type).u32(4, 156).u32(8, 6).u32(16, 7).u32(20, static_cast<uint32_t>(-2)).text(24, "Ann");
        // The 16 floats fill offsets 56 to 119, so the angular velocity starts at 120.
        for (int i = 0; i < 16; ++i) e.f32(56 + 4 * i, static_cast<float>(i * 2));
        e.f32(120, 0.1f).f32(124, 0.2f).f32(128, 0.3f).f32(132, 9.f).f32(136, 0.4f).f32(140, 0.5f).f32(144, 0.6f);
        e.f32(148, 0.7f).u32(152, 1);
        if (type == 15) {
            MsgPlayerInfo m;
            // Assigns only the shared base part; the type number comes from the concrete record
            // when it is encoded.
            static_cast<PlayerInfoBody&>(m) = body;
            t.push_back({"player info", [=] { return Enc(m); }, e.b});
        } else {
            MsgOwnInfo m;
            static_cast<PlayerInfoBody&>(m) = body;
            t.push_back({"own info", [=] { return Enc(m); }, e.b});
        }
    }
    {
        MsgPlayerJoined m;
        m.slot = 2;
        m.playerId = 0x01020304;
        m.name.Set("Zed");
        m.spawnPoint = 5;
        t.push_back({"player joined", [=] { return Enc(m); },
                     Bytes(60).u32(0, 16).u32(4, 60).u32(8, 2).u32(12, 0x01020304).text(24, "Zed").u32(56, 5).b});
    }
    t.push_back(
        {"player left", [] { return Enc(MsgPlayerLeft{.slot = 7}); }, Bytes(12).u32(0, 17).u32(4, 12).u32(8, 7).b});
    t.push_back({"info request", [] { return Enc(MsgInfoRequest{.slot = 1, .askedSlot = 4}); },
                 Bytes(16).u32(0, 20).u32(4, 16).u32(8, 1).u32(12, 4).b});
    t.push_back({"respawn request", [] { return Enc(MsgRespawnRequest{.slot = 2}); },
                 Bytes(12).u32(0, 25).u32(4, 12).u32(8, 2).b});
    t.push_back({"respawn", [] { return Enc(MsgRespawn{.slot = 2, .spawnPoint = 7}); },
                 Bytes(16).u32(0, 26).u32(4, 16).u32(8, 2).u32(12, 7).b});
    {
        Bytes e(116);
        // The sequence takes two bytes at 12 and the matrix starts at 16, so bytes 14 and 15 are
        // padding and must be zero.
        e.u32(0, 30).u32(4, 116).u32(8, 3).u16(12, 65535);
        for (int i = 0; i < 16; ++i) e.f32(16 + 4 * i, static_cast<float>(i) + 0.5f);
        e.f32(80, 1.f).f32(84, 2.f).f32(88, 3.f).f32(92, 42.f).f32(96, -1.f).f32(100, 0.25f).f32(104, 0.5f);
        e.f32(108, 0.75f).u32(112, 1);
        t.push_back({"ship state", [] { return Enc(SampleState()); }, e.b});
    }
    t.push_back({"explosion", [] { return Enc(MsgExplosion{.slot = 1, .mask = 0x21, .value = -3}); },
                 Bytes(20).u32(0, 50).u32(4, 20).u32(8, 1).u32(12, 0x21).u32(16, static_cast<uint32_t>(-3)).b});
    t.push_back({"crash", [] { return Enc(MsgCrash{.slot = 4, .mask = 16, .value = 1}); },
                 Bytes(20).u32(0, 55).u32(4, 20).u32(8, 4).u32(12, 16).u32(16, 1).b});
    {
        MsgShot m{.slot = 5, .bullet = 11, .position = {1.f, 2.f, 3.f}, .velocity = {4.f, 5.f, 6.f}};
        t.push_back({"shot", [=] { return Enc(m); },
                     Bytes(40)
                         .u32(0, 60)
                         .u32(4, 40)
                         .u32(8, 5)
                         .u32(12, 11)
                         .f32(16, 1.f)
                         .f32(20, 2.f)
                         .f32(24, 3.f)
                         .f32(28, 4.f)
                         .f32(32, 5.f)
                         .f32(36, 6.f)
                         .b});
    }
    t.push_back({"bullet stopped", [] { return Enc(MsgBulletStopped{.slot = 5, .bullet = 3}); },
                 Bytes(16).u32(0, 65).u32(4, 16).u32(8, 5).u32(12, 3).b});
    t.push_back({"hit", [] { return Enc(MsgHit{.slot = 1, .victim = 2, .bullet = 9}); },
                 Bytes(20).u32(0, 70).u32(4, 20).u32(8, 1).u32(12, 2).u32(16, 9).b});
    {
        // Slot 0 leaves offset 8 at zero, so the expected bytes do not set it. Unlike in the shot
        // record, the position comes before the bullet.
        MsgBulletHitLevel m{.slot = 0, .position = {7.f, 8.f, 9.f}, .bullet = 10};
        t.push_back({"bullet hit level", [=] { return Enc(m); },
                     Bytes(28).u32(0, 75).u32(4, 28).f32(12, 7.f).f32(16, 8.f).f32(20, 9.f).u32(24, 10).b});
    }
    t.push_back({"score", [] { return Enc(MsgScore{.slot = 3, .frags = 9}); },
                 Bytes(16).u32(0, 80).u32(4, 16).u32(8, 3).u32(12, 9).b});
    t.push_back({"match over", [] { return Enc(MsgMatchOver{.slot = 3, .frags = 10}); },
                 Bytes(16).u32(0, 90).u32(4, 16).u32(8, 3).u32(12, 10).b});
    // Frags and suicides are zero at offsets 12 and 16, so the spawn point at 20 is the next value
    // to appear.
    t.push_back({"match restart",
                 [] { return Enc(MsgMatchRestart{.slot = 6, .frags = 0, .suicides = 0, .spawnPoint = 4}); },
                 Bytes(24).u32(0, 95).u32(4, 24).u32(8, 6).u32(20, 4).b});
    t.push_back(
        {"kill text",
         [] { return Enc(MsgKillText{.slot = 1, .kind = KILL_COLLISION, .phrase = 10, .nameA = 2, .nameB = 7}); },
         Bytes(28).u32(0, 110).u32(4, 28).u32(8, 1).u16(12, 130).u32(16, 10).u32(20, 2).u32(24, 7).b});
    return t;
}

TEST(Protocol, EveryRecordHasItsGoldenBytesAndDecodesBack) {
    auto table = GoldenTable();
    // Fails when a row is added or dropped without changing the count, as a reminder to keep the
    // table complete.
    ASSERT_EQ(table.size(), 20u);  // every type that travels on the network
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> got = row.encode();
        EXPECT_EQ(got, row.expected);
        MsgHeader h;
        ASSERT_TRUE(PeekHeader(got.data(), got.size(), &h));
        EXPECT_EQ(h.size, got.size());
        // Three sources must agree on the size: the record's own header, the table behind
        // RecordSize and the bytes really written.
        EXPECT_EQ(RecordSize(h.type), got.size());
        AnyRecord rec;
        DecodeResult r = DecodeAny(got.data(), got.size(), &rec);
        ASSERT_TRUE(r.ok()) << r.reason;
        std::vector<uint8_t> again;
        // The generic lambda is compiled for each record type the variant can hold, so the buffer
        // gets the size of the type that was decoded.
        std::visit(
            [&](const auto& m) {
                again.resize(std::decay_t<decltype(m)>::kSize);
                m.Encode(again.data());
            },
            rec);
        // Comparing bytes after decoding and encoding again covers every field without naming any.
        EXPECT_EQ(again, got);
    }
}

TEST(Protocol, ByteOrderIsLittleEndian) {
    auto b = Encoded(MsgPlayerJoined{.slot = 1, .playerId = 0x11223344});
    // The player id starts at offset 12, so its lowest byte 0x44 is there and its highest, 0x11,
    // is at 15.
    EXPECT_EQ(b[12], 0x44);
    EXPECT_EQ(b[15], 0x11);
    uint8_t g[16];
    EncodeGuid(APP_GUID, g);
    EXPECT_EQ(g[0], 0x97);
    EXPECT_EQ(g[3], 0x5a);
    EXPECT_EQ(DecodeGuid(g), APP_GUID);
}

TEST(Protocol, TextFieldsAreBoundedAndTerminated) {
    MsgAdminText m;
    m.text.Set(std::string(300, 'x'));
    // The field is 128 bytes long and the last is kept for the NUL, so 300 characters are cut to
    // 127.
    EXPECT_EQ(m.text.View().size(), 127u);
    auto b = Encoded(m);
    EXPECT_EQ(b[12 + 127], 0);
    // A peer's field without a NUL still decodes to 127 characters.
    std::memset(b.data() + 12, 'y', 128);
    MsgAdminText d;
    ASSERT_TRUE(MsgAdminText::Decode(b.data(), b.size(), &d).ok());
    EXPECT_EQ(d.text.View(), std::string(127, 'y'));
    // Bytes after the NUL carry no meaning and are not kept.
    MsgPlayerJoined j;
    auto jb = Encoded(MsgPlayerJoined{.slot = 0});
    // The 11 bytes are Ann, a NUL and garbage. If the tail were kept, bytes[5] would be the letter
    // a instead of 0.
    std::memcpy(jb.data() + 24, "Ann\0garbage", 11);
    ASSERT_TRUE(MsgPlayerJoined::Decode(jb.data(), jb.size(), &j).ok());
    EXPECT_EQ(j.name.View(), "Ann");
    EXPECT_EQ(j.name.bytes[5], 0);
}

// The reason is compared as exact text, so rewording a message in the decoder means changing it
// here too.
struct Hostile {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // nullptr: accepted
};

// Takes the record by value, so the caller's copy stays valid and can serve for many rows.
std::vector<uint8_t> With(std::vector<uint8_t> b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
    return b;
}
template <typename M>
std::vector<uint8_t> Vec(const M& m) {
    auto a = Encoded(m);
    return {a.begin(), a.end()};
}

// Most rows take an acceptable record and spoil a single field, so the reason shows which check
// refused it. Slots and spawn points run from 0 to 7 and bullets from 0 to 11, and the rows use
// the first value past the end as well as far larger ones.
TEST(Protocol, HostileRecordsAreRefusedWithAReason) {
    // Every ordered comparison with NaN is false, so a range check alone may let it through; the
    // decoder has to test for finite values.
    const uint32_t nan = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
    const uint32_t inf = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
    auto state = Vec(SampleState());
    auto shot = Vec(MsgShot{.slot = 1, .bullet = 2});
    auto longer = state;
    // The header still says 116 while the buffer holds 400 bytes. A buffer may be longer than its
    // record, just not shorter.
    longer.resize(400, 0xEE);
    // Rows that give a bad value straight to Vec rely on the encoder writing it unchanged; only
    // decoding checks ranges. The number of phrases depends on the kind: 14 is too high for a
    // bullet kill, 11 already for a crash. The NaN in the matrix goes to element 13, at offset 16
    // + 4 * 13 = 68.
    std::vector<Hostile> table = {
        {"empty", {}, "shorter than a record head"},
        {"three bytes", {30, 0, 0}, "shorter than a record head"},
        {"ship state of 100 bytes", std::vector<uint8_t>(state.begin(), state.begin() + 100),
         "shorter than its type's size"},
        {"longer record, tail ignored", longer, nullptr},
        {"unknown type", With(state, 0, 31), "unknown record type"},
        {"queue-only type", With(state, 0, QUEUE_CREATE_PLAYER), "unknown record type"},
        {"slot 8", With(state, 8, 8), "slot out of range"},
        {"slot huge", With(shot, 8, 0xFFFFFFFF), "slot out of range"},
        {"shot bullet 12", With(shot, 12, 12), "bullet index out of range"},
        {"hit bullet 12", With(Vec(MsgHit{.slot = 1, .victim = 2}), 16, 12), "bullet index out of range"},
        {"hit victim 8", With(Vec(MsgHit{.slot = 1}), 12, 8), "slot out of range"},
        {"bullet hit level index 99", With(Vec(MsgBulletHitLevel{}), 24, 99), "bullet index out of range"},
        {"info request about slot 9", With(Vec(MsgInfoRequest{}), 12, 9), "slot out of range"},
        {"join spawn 8", With(Vec(MsgPlayerJoined{}), 56, 8), "spawn point out of range"},
        {"restart spawn 8", With(Vec(MsgMatchRestart{}), 20, 8), "spawn point out of range"},
        {"kill text kind 116", Vec(MsgKillText{.kind = 116}), "unknown kill kind"},
        {"kill text phrase 14", Vec(MsgKillText{.kind = KILL_BY_BULLET, .phrase = 14}), "phrase index out of range"},
        {"crash phrase 11", Vec(MsgKillText{.kind = KILL_CRASH, .phrase = 11}), "phrase index out of range"},
        {"kill text name slot 9", Vec(MsgKillText{.nameB = 9}), "slot out of range"},
        {"ship state NaN in matrix", With(state, 16 + 4 * 13, nan), "value not finite"},
        {"ship state infinite speed", With(state, 92, inf), "value not finite"},
        {"shot NaN velocity", With(shot, 36, nan), "value not finite"},
        {"bullet hit level infinite", With(Vec(MsgBulletHitLevel{}), 12, inf), "value not finite"},
        {"player info NaN", With(Vec(MsgPlayerInfo{}), 148, nan), "value not finite"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        AnyRecord rec;
        // For the empty row data() may be null, so the size has to be checked before any byte is
        // read.
        DecodeResult r = DecodeAny(row.bytes.data(), row.bytes.size(), &rec);
        if (row.reason == nullptr) {
            EXPECT_TRUE(r.ok()) << r.reason;
        } else {
            // An ASSERT, since the reason is only worth comparing for a refused record.
            ASSERT_FALSE(r.ok());
            EXPECT_STREQ(r.reason, row.reason);
        }
    }
    // A refused decode leaves the output untouched.
    MsgShot keep{.slot = 4, .bullet = 5};
    auto bad = With(shot, 12, 12);
    EXPECT_FALSE(MsgShot::Decode(bad.data(), bad.size(), &keep).ok());
    // The slot in the bytes is 1 and valid, and only the later bullet 12 is refused. A decoder
    // writing straight into its output would already have changed 4 to 1.
    EXPECT_EQ(keep.slot, 4u);
    EXPECT_EQ(keep.bullet, 5u);
    // The typed decoders refuse another type's record.
    MsgHit h;
    // A shot's 40 bytes are more than the 20 a hit needs, so the size check passes and the type
    // has to be what refuses it.
    EXPECT_STREQ(MsgHit::Decode(shot.data(), 40, &h).reason, "wrong record type");
}

TEST(Protocol, ModesAndKillPhrases) {
    EXPECT_EQ(RecordMode(MSG_PLAYER_JOINED), SendMode::Guaranteed);
    EXPECT_EQ(RecordMode(MSG_HIT), SendMode::Guaranteed);
    EXPECT_EQ(RecordMode(MSG_SHIP_STATE), SendMode::Unreliable);
    EXPECT_EQ(RecordMode(MSG_KILL_TEXT), SendMode::Unreliable);
    // Types that exist only in the local queue have no size on the network, in line with DecodeAny
    // calling them unknown.
    EXPECT_EQ(RecordSize(QUEUE_DESTROY_PLAYER), 0u);
    // The phrase brings its own spaces on both sides, so the names are joined to it directly.
    EXPECT_EQ(std::string("Zed") + KillPhrase(KILL_BY_BULLET, 12) + "Ann", "Zed was bitch slapped by Ann");
    // The phrase must keep the single byte 0x92 as it is, so saving the phrase table in another
    // encoding can break this.
    EXPECT_NE(std::string(KillPhrase(KILL_CRASH, 8)).find('\x92'), std::string::npos);
    // Phrase 10 is the last one for collisions, as used in the golden table. Past the end, and for
    // an unknown kind, the result is null, so it must be checked before it is joined to a string.
    EXPECT_EQ(KillPhrase(KILL_COLLISION, 11), nullptr);
    EXPECT_EQ(KillPhrase(116, 0), nullptr);
}

}  // namespace
