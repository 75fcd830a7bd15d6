// The session layer's quieter duties over real loopback sockets: places freed, frames reassembled
// around keepalives, a slow reader's queue, a quick close, empty records refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Frame.h"
#include "platform/net/Session.h"

using namespace plat::net;
using namespace std::chrono_literals;

namespace {

constexpr GUID kApp = {0x5a5a5a5a, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds limit = 5000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

Options Quick() {
    Options o;
    o.keepaliveInterval = 50ms;
    o.handshakeTimeout = 2000ms;
    o.connectRetryWindow = 2000ms;
    o.connectRetryInterval = 50ms;
    return o;
}

// A hosted server that keeps what its handlers saw.
struct Host {
    SessionServer server;
    std::mutex m;
    std::vector<std::string> records;
    std::atomic<int> present{0}, created{0};
    std::atomic<PlayerId> last{0};
    std::atomic<int> lastReason{-1};
    explicit Host(Options o) : server(o) {
        server.SetHandlers({[this](PlayerId id, bool local) {
                                if (local) return;
                                last = id;
                                ++created;
                                ++present;
                            },
                            [this](PlayerId, DestroyReason r) {
                                lastReason = static_cast<int>(r);
                                --present;
                            },
                            [this](PlayerId, const uint8_t* p, size_t n) {
                                std::lock_guard<std::mutex> l(m);
                                records.emplace_back(reinterpret_cast<const char*>(p), n);
                            }});
        EXPECT_EQ(server.Host(kApp, u"Faults", 8, 0, "127.0.0.1"), S_OK);
    }
    ~Host() { server.Close(); }
    std::vector<std::string> Records() {
        std::lock_guard<std::mutex> l(m);
        return records;
    }
};

// A hand-driven peer that has said hello.
struct Peer {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    explicit Peer(uint16_t port, int receiveBuffer = 0) {
        if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ByteWriter w;
        w.bytes(kHelloMagic, 4);
        w.u16(kLayerVersion);
        w.guid(kApp);
        w.name(u"Peer");
        Write(*MakeFrame(FRAME_HELLO, w.out.data(), w.out.size()));
    }
    ~Peer() { close(fd); }
    void Write(const std::vector<uint8_t>& b) {
        ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    // True once the other side has closed (bounded).
    bool Closed() {
        uint8_t buf[4096];
        auto until = std::chrono::steady_clock::now() + 5000ms;
        while (std::chrono::steady_clock::now() < until) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
        return false;
    }
};

std::vector<uint8_t> Data(const std::string& s) {
    return *MakeFrame(FRAME_DATA, s.data(), s.size());
}
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Connection places are given back when players leave: a server with room for two takes player
// after player as long as they come and go one at a time.
TEST(SessionFaults, DepartedPlayersFreeTheirPlaces) {
    Options o = Quick();
    o.maxConnections = 2;
    Host h(o);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        SessionClient c(Quick());
        std::atomic<bool> connected{false};
        c.SetHandlers({[](const uint8_t*, size_t) {}, [&](PlayerId) { connected = true; }, {}});
        ASSERT_EQ(c.Connect(kApp, "127.0.0.1", h.server.Port(), u"Comer"), NET_PENDING);
        ASSERT_TRUE(WaitFor([&] { return connected.load(); }));
        c.Close();
        ASSERT_TRUE(WaitFor([&] { return h.created == round + 1 && h.present == 0; }));
    }
    EXPECT_EQ(h.server.counters().busyRefusals, 0u);
}

// A peer whose connection ends without a goodbye (its program died) leaves as soon as the end is
// read, not when a keepalive fails to go out or its silence runs out.
TEST(SessionFaults, APeerGoneWithoutAGoodbyeLeavesAtOnce) {
    Options o = Quick();
    o.keepaliveInterval = 60000ms;
    o.peerTimeout = 120000ms;
    Host h(o);
    {
        Peer p(h.server.Port());
        ASSERT_TRUE(WaitFor([&] { return h.present == 1; }));
    }
    ASSERT_TRUE(WaitFor([&] { return h.present == 0; }));
    EXPECT_EQ(h.lastReason, static_cast<int>(DestroyReason::Left));
}

struct StreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> writes;  // each one send
    std::vector<std::string> delivered;
    bool closed;
};

// However frames and keepalives share the segments, every record arrives once; an empty record is
// a broken peer, a one-byte record is not.
TEST(SessionFaults, FramesAroundKeepalivesAndEmptyRecords) {
    auto ping = *MakeFrame(FRAME_PING, nullptr, 0);
    auto two = Data("two");
    const StreamCase cases[] = {
        {"a keepalive and a record in one write, then a record in two halves",
         {Cat(ping, Data("one")), {two.begin(), two.begin() + 6}, {two.begin() + 6, two.end()}},
         {"one", "two"},
         false},
        {"a one-byte record, then an empty one", {Data("x"), Data("")}, {"x"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(Quick());
        Peer p(h.server.Port());
        ASSERT_TRUE(WaitFor([&] { return h.present == 1; }));
        for (const auto& w : c.writes) p.Write(w);
        if (c.closed) {
            EXPECT_TRUE(p.Closed());
            ASSERT_TRUE(WaitFor([&] { return h.present == 0; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return h.Records().size() >= c.delivered.size(); }));
        }
        EXPECT_EQ(h.Records(), c.delivered);
        EXPECT_EQ(h.present, c.closed ? 0 : 1);
    }
}

// A reader that takes its bytes slowly through a small window still gets every guaranteed record,
// whole and in order: what the socket does not take at once waits in the queue.
TEST(SessionFaults, ASlowReaderGetsEveryGuaranteedRecord) {
    constexpr int kRecords = 2000;
    constexpr size_t kSize = 4000;
    Options o = Quick();
    o.peerTimeout = 60000ms;  // the peer below answers no keepalives
    o.guaranteedQueueLimit = 16 * 1024 * 1024;
    Host h(o);
    Peer p(h.server.Port(), 4096);
    ASSERT_TRUE(WaitFor([&] { return h.present == 1; }));
    std::vector<uint8_t> record(kSize);
    for (int i = 0; i < kRecords; ++i) {
        for (size_t k = 0; k < kSize; ++k) record[k] = static_cast<uint8_t>(i * 7 + k);
        h.server.SendTo(h.last, record.data(), record.size(), Mode::Guaranteed);
    }
    FrameReader reader(kSize);
    int got = 0, intact = 0;
    uint8_t buf[1024];
    auto until = std::chrono::steady_clock::now() + 30s;
    while (got < kRecords && std::chrono::steady_clock::now() < until) {
        ssize_t n = recv(p.fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) continue;
        auto status = reader.Feed(buf, static_cast<size_t>(n), [&](uint8_t kind, const uint8_t* q, size_t sz) {
            if (kind != FRAME_DATA) return true;
            bool same = sz == kSize;
            for (size_t k = 0; same && k < kSize; ++k) same = q[k] == static_cast<uint8_t>(got * 7 + k);
            intact += same;
            ++got;
            return true;
        });
        ASSERT_EQ(status, FrameReader::Status::Ok);
    }
    EXPECT_EQ(got, kRecords);
    EXPECT_EQ(intact, kRecords);
    EXPECT_EQ(h.server.counters().overflowDisconnects, 0u);
}

// Closing a connected client that has nothing left to send is over as soon as its goodbye is out,
// not when the flush time runs out.
TEST(SessionFaults, ClosingAnIdleClientDoesNotWaitOutTheFlushTime) {
    Host h(Quick());
    Options o = Quick();
    o.closeFlushTimeout = 30000ms;
    SessionClient c(o);
    std::atomic<bool> connected{false};
    c.SetHandlers({[](const uint8_t*, size_t) {}, [&](PlayerId) { connected = true; }, {}});
    ASSERT_EQ(c.Connect(kApp, "127.0.0.1", h.server.Port(), u"Idle"), NET_PENDING);
    ASSERT_TRUE(WaitFor([&] { return connected && h.present == 1; }));
    auto closed = std::async(std::launch::async, [&] { c.Close(); });
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(WaitFor([&] { return h.present == 0; }));
}

}  // namespace
