// Codec corners the layout tests can miss: every matrix element of the info records, and empty
// text fields.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <vector>

#include "protocol/Protocol.h"

namespace {

PlayerInfoBody Body() {
    PlayerInfoBody b;
    b.slot = 2;
    b.name.Set("Ann");
    for (int i = 0; i < 16; ++i) b.world[i] = 1.5f + static_cast<float>(i);  // never 0, the fill value
    return b;
}

float FloatAt(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b.at(off + i)) << (8 * i);
    return std::bit_cast<float>(v);
}

template <typename M>
std::function<std::pair<std::vector<uint8_t>, PlayerInfoBody>()> RoundTrip() {
    return [] {
        M m;
        static_cast<PlayerInfoBody&>(m) = Body();
        std::vector<uint8_t> bytes(M::kSize);
        m.Encode(bytes.data());
        M back;
        EXPECT_TRUE(M::Decode(bytes.data(), bytes.size(), &back).ok());
        return std::pair{bytes, static_cast<PlayerInfoBody>(back)};
    };
}

TEST(CodecFaults, InfoRecordsCarryTheWholeWorldMatrix) {
    const std::pair<const char*, std::function<std::pair<std::vector<uint8_t>, PlayerInfoBody>()>> cases[] = {
        {"player info", RoundTrip<MsgPlayerInfo>()},
        {"own info", RoundTrip<MsgOwnInfo>()},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        auto [bytes, back] = run();
        for (size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(FloatAt(bytes, 56 + 4 * i), Body().world[i]) << i;
            EXPECT_EQ(back.world[i], Body().world[i]) << i;
        }
    }
}

template <size_t N>
void ExpectEmptyViews() {
    SCOPED_TRACE(N);
    TextField<N> untouched, set;
    set.Set("");
    EXPECT_TRUE(untouched.View().empty());
    EXPECT_TRUE(set.View().empty());
    TextField<N> full;
    full.Set(std::string(N + 5, 'x'));
    EXPECT_EQ(full.View().size(), N - 1);
}

TEST(CodecFaults, AnEmptyTextFieldViewsAsEmpty) {
    ExpectEmptyViews<32>();
    ExpectEmptyViews<64>();
    ExpectEmptyViews<128>();
    // And after a trip over the wire, as a join with an empty name.
    MsgPlayerJoined j;
    j.slot = 1;
    j.name.Set("");
    auto bytes = Encoded(j);
    MsgPlayerJoined back;
    back.name.Set("stale");
    ASSERT_TRUE(MsgPlayerJoined::Decode(bytes.data(), bytes.size(), &back).ok());
    EXPECT_EQ(back.name.View(), "");
}

// A name field full to its last byte on the wire still decodes to a terminated text.
TEST(CodecFaults, AFullTextFieldOnTheWireDecodesTerminated) {
    MsgPlayerJoined j;
    j.slot = 1;
    auto bytes = Encoded(j);
    std::memset(bytes.data() + 24, 'x', 32);
    MsgPlayerJoined back;
    ASSERT_TRUE(MsgPlayerJoined::Decode(bytes.data(), bytes.size(), &back).ok());
    EXPECT_EQ(back.name.View(), std::string(31, 'x'));
    EXPECT_EQ(back.name.bytes.back(), '\0');
}

}  // namespace
