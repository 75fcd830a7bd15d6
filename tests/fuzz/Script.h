// Reads a fuzz input as a script of steps for the targets that drive a whole match: each step takes
// what it needs from the front, and a short input ends with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Protocol.h"

namespace fuzzsupport {

// The record types a script's record step picks from, by its byte.
inline constexpr uint32_t kRecordTypes[] = {
    MSG_ADMIN_TEXT,    MSG_SERVER_TEXT,     MSG_PLAYER_INFO, MSG_PLAYER_JOINED,    MSG_PLAYER_LEFT, MSG_INFO_REQUEST,
    MSG_OWN_INFO,      MSG_RESPAWN_REQUEST, MSG_RESPAWN,     MSG_SHIP_STATE,       MSG_EXPLOSION,   MSG_CRASH,
    MSG_SHOT,          MSG_BULLET_STOPPED,  MSG_HIT,         MSG_BULLET_HIT_LEVEL, MSG_SCORE,       MSG_MATCH_OVER,
    MSG_MATCH_RESTART, MSG_KILL_TEXT};

class Script {
public:
    Script(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool More() const { return pos_ < n_; }
    uint8_t Byte() { return pos_ < n_ ? p_[pos_++] : 0; }
    std::vector<uint8_t> Bytes(size_t k) {
        std::vector<uint8_t> out(k, 0);
        for (size_t i = 0; i < k && pos_ < n_; ++i) out[i] = p_[pos_++];
        return out;
    }
    // A record of one of the network types with its true head and the script's bytes as its body,
    // so that most steps reach a decoder's checks rather than its size test.
    std::vector<uint8_t> Record() {
        const uint32_t type = kRecordTypes[Byte() % (sizeof kRecordTypes / sizeof kRecordTypes[0])];
        const uint32_t size = RecordSize(type);
        std::vector<uint8_t> out = Bytes(size);
        for (int i = 0; i < 4; ++i) {
            out[i] = uint8_t(type >> (8 * i));
            out[4 + i] = uint8_t(size >> (8 * i));
        }
        return out;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Whatever a side sends must be a record its peer accepts.
inline bool Decodes(const uint8_t* data, size_t size) {
    AnyRecord rec;
    return DecodeAny(data, size, &rec).ok();
}

}  // namespace fuzzsupport
