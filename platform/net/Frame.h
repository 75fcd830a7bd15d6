// The session layer's framing: u32 little-endian length (kind byte plus payload), kind, payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::net {

enum FrameKind : uint8_t {
    FRAME_HELLO = 1,    // client: magic, version, application id, name
    FRAME_WELCOME = 2,  // server: player id, player limit, session name, server name
    FRAME_REFUSE = 3,   // server: reason, then it closes
    FRAME_DATA = 4,     // one application record
    FRAME_PING = 5,     // keepalive
    FRAME_BYE = 6,      // orderly goodbye
};

enum RefuseReason : uint8_t {
    REFUSE_WRONG_APPLICATION = 1,
    REFUSE_WRONG_VERSION = 2,
    REFUSE_BUSY = 3,
    REFUSE_BAD_HELLO = 4,
};

// Optional payload byte of a goodbye.
enum ByeReason : uint8_t {
    BYE_PLAIN = 0,
    BYE_SERVER_FULL = 1,
};

constexpr uint16_t kLayerVersion = 1;
constexpr uint8_t kHelloMagic[4] = {'V', 'T', 'R', 'X'};
constexpr size_t kMaxNameUnits = 64;

using Frame = std::shared_ptr<const std::vector<uint8_t>>;

Frame MakeFrame(uint8_t kind, const void* payload, size_t size);

// Reassembles frames from a byte stream, however the stream was cut.
class FrameReader {
public:
    enum class Status { Ok, Empty, Oversize };

    explicit FrameReader(size_t maxPayload) : maxLength_(maxPayload + 1) {}

    // Calls onFrame(kind, payload, size) for every complete frame; onFrame returns false to stop.
    // A zero or oversized length stops with an error; the rest of the stream is then meaningless.
    template <typename F>
    Status Feed(const uint8_t* data, size_t size, F&& onFrame) {
        if (failed_ != Status::Ok) return failed_;
        if (buffer_.empty()) {
            size_t used = 0;
            Status s = Parse(data, size, &used, onFrame);
            if (s != Status::Ok || stopped_) return s;
            buffer_.assign(data + used, data + size);
            return Status::Ok;
        }
        buffer_.insert(buffer_.end(), data, data + size);
        size_t used = 0;
        Status s = Parse(buffer_.data(), buffer_.size(), &used, onFrame);
        if (s != Status::Ok || stopped_) return s;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
        return Status::Ok;
    }

    size_t Buffered() const { return buffer_.size(); }

private:
    template <typename F>
    Status Parse(const uint8_t* p, size_t n, size_t* used, F& onFrame) {
        size_t pos = 0;
        while (n - pos >= 4) {
            uint32_t len = static_cast<uint32_t>(p[pos]) | static_cast<uint32_t>(p[pos + 1]) << 8 |
                           static_cast<uint32_t>(p[pos + 2]) << 16 | static_cast<uint32_t>(p[pos + 3]) << 24;
            if (len == 0) return failed_ = Status::Empty;
            if (len > maxLength_) return failed_ = Status::Oversize;
            if (n - pos - 4 < len) break;
            const uint8_t* frame = p + pos + 4;
            pos += 4 + len;
            if (!onFrame(frame[0], frame + 1, static_cast<size_t>(len - 1))) {
                stopped_ = true;
                break;
            }
        }
        *used = pos;
        return Status::Ok;
    }

    size_t maxLength_;
    std::vector<uint8_t> buffer_;
    Status failed_ = Status::Ok;
    bool stopped_ = false;
};

// Little-endian field helpers for the handshake frames.
struct ByteWriter {
    std::vector<uint8_t> out;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) out.push_back(b[i]);
    }
    void name(const std::u16string& s) {
        size_t n = s.size() < kMaxNameUnits ? s.size() : kMaxNameUnits;
        u16(static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(s[i]));
    }
    void guid(const GUID& g);
};

struct ByteReader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    bool ok = true;
    bool need(size_t k) {
        if (n - pos < k) ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? p[pos++] : 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(p[pos] | p[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[pos + i]) << (8 * i);
        pos += 4;
        return v;
    }
    bool bytes(void* out, size_t k) {
        if (!need(k)) return false;
        std::memcpy(out, p + pos, k);
        pos += k;
        return true;
    }
    std::u16string name() {
        uint16_t len = u16();
        if (len > kMaxNameUnits) ok = false;
        std::u16string s;
        for (uint16_t i = 0; ok && i < len; ++i) s.push_back(static_cast<char16_t>(u16()));
        return ok ? s : std::u16string();
    }
    GUID guid();
};

}  // namespace plat::net
