// The session layer over real loopback sockets on ephemeral ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/Frame.h"
#include "platform/net/Session.h"

using namespace plat::net;
using namespace std::chrono_literals;

namespace {

// The two ids differ only in their last byte, so telling them apart takes a comparison of the
// whole GUID.
constexpr GUID kApp = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherApp = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// Polls every 2 ms and tests the predicate before the clock, so a condition that comes true during
// the last sleep still counts. The predicate runs on the test's thread and must read shared state
// through atomics or locks.
template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds limit = 3000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Short times keep the tests quick, but their proportions matter: a 50 ms keepalive fits several
// times into the 400 ms silence limit, and the 1000 ms connect window leaves room for many tries
// 50 ms apart.
Options Fast() {
    Options o;
    o.keepaliveInterval = 50ms;
    o.peerTimeout = 400ms;
    o.handshakeTimeout = 400ms;
    o.connectRetryWindow = 1000ms;
    o.connectRetryInterval = 50ms;
    return o;
}

// What a server saw, in order.
struct ServerLog {
    // Guards events, created and destroyed, which the server's handlers write while the test reads
    // them. The count of received records is atomic, so waits can poll it without the lock.
    std::mutex m;
    std::vector<std::string> events;
    std::vector<PlayerId> created, destroyed;
    std::atomic<int> received{0};
    void Add(std::string e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(std::move(e));
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(m);
        return events.size();
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }
};

struct TestServer {
    SessionServer server;
    ServerLog log;
    explicit TestServer(Options o = Fast(),
                        std::function<void(TestServer&, PlayerId, const uint8_t*, size_t)> onRec = {})
        : server(o) {
        server.SetHandlers({[this](PlayerId id, bool local) {
                                // Add locks log.m and releases it before the guard on the next
                                // line. Taking the guard first would lock a non-recursive mutex
                                // twice on one thread.
                                log.Add((local ? "local " : "create ") + std::to_string(id));
                                std::lock_guard<std::mutex> l(log.m);
                                // The server's own player is logged but not listed, so Players()
                                // counts remote players only.
                                if (!local) log.created.push_back(id);
                            },
                            [this](PlayerId id, DestroyReason) {
                                log.Add("destroy " + std::to_string(id));
                                std::lock_guard<std::mutex> l(log.m);
                                log.destroyed.push_back(id);
                            },
                            [this, onRec](PlayerId id, const uint8_t* p, size_t n) {
                                log.Add("recv " + std::to_string(id) + " " +
                                        std::string(reinterpret_cast<const char*>(p), n));
                                // Raised after the event is logged, so a test that sees the count
                                // also finds the entry, and before onRec runs, so a record whose
                                // handler is still blocking is already counted.
                                ++log.received;
                                if (onRec) onRec(*this, id, p, n);
                            }});
        server.SetServerName(u"srv");
        // Port 0 lets the system pick a free port; tests read it back through Port().
        EXPECT_EQ(server.Host(kApp, u"Session", 8, 0, "127.0.0.1"), S_OK);
    }
    // Members are destroyed in reverse order, so log would go before server. Closing here ends the
    // handlers while the log they write to still exists.
    ~TestServer() { server.Close(); }
    // Both sizes are read under one lock so that they belong together. The difference is unsigned
    // and relies on each listed departure having a listed creation.
    size_t Players() {
        std::lock_guard<std::mutex> l(log.m);
        return log.created.size() - log.destroyed.size();
    }
};

struct TestClient {
    SessionClient client;
    std::mutex m;
    std::vector<std::string> got;
    std::atomic<bool> connected{false}, terminated{false};
    std::atomic<bool> countStatesOnly{false};  // a flood's 116-byte records are counted, not kept
    std::atomic<int> states{0};
    std::atomic<PlayerId> self{0};
    std::atomic<int> reason{-1};
    explicit TestClient(uint16_t port, const GUID& app = kApp, Options o = Fast(), std::u16string name = u"Ann")
        : client(o) {
        // The handlers are set before Connect, which returns NET_PENDING; the outcome arrives
        // later through them.
        client.SetHandlers({[this](const uint8_t* p, size_t n) {
                                // Flood records return before the lock is taken and are not
                                // stored, since Got() copies the whole list each time a test polls
                                // it.
                                if (countStatesOnly && n == 116) {
                                    ++states;
                                    return;
                                }
                                std::lock_guard<std::mutex> l(m);
                                got.emplace_back(reinterpret_cast<const char*>(p), n);
                            },
                            [this](PlayerId id) {
                                // The id is stored before the flag, so a test that has seen
                                // connected can read self. The reason and terminated below follow
                                // the same order.
                                self = id;
                                connected = true;
                            },
                            [this](DestroyReason r) {
                                reason = static_cast<int>(r);
                                terminated = true;
                            }});
        EXPECT_EQ(client.Connect(app, "127.0.0.1", port, std::move(name)), NET_PENDING);
    }
    // The handlers write the members below, so no handler may run once they are gone.
    ~TestClient() { client.Close(); }
    size_t Count() {
        std::lock_guard<std::mutex> l(m);
        return got.size();
    }
    std::vector<std::string> Got() {
        std::lock_guard<std::mutex> l(m);
        return got;
    }
    void Send(const std::string& s, Mode mode = Mode::Guaranteed) {
        EXPECT_EQ(client.Send(s.data(), s.size(), mode), S_OK);
    }
};

// A hand-driven TCP peer for hostile framing.
struct RawPeer {
    int fd = -1;
    explicit RawPeer(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A receive timeout of 200 ms, so that ClosedByPeer gets back to its clock when the server
        // sends nothing.
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawPeer() {
        // A test that closes the socket itself sets fd to -1, which keeps this from closing a
        // number that may since belong to another descriptor.
        if (fd >= 0) close(fd);
    }
    // The server may already have closed the connection. MSG_NOSIGNAL turns the SIGPIPE that would
    // end the test process into an error, which is ignored here because the tests judge by what
    // the server does.
    void Write(const std::vector<uint8_t>& b) { (void)!send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    // Sends the handshake by hand: magic, layer version, application id and name, in that order,
    // in one hello frame. RawPeer has no thread of its own, so after this it stays silent unless
    // the test writes.
    void Hello(const GUID& app, std::u16string name = u"Raw") {
        ByteWriter w;
        w.bytes(kHelloMagic, 4);
        w.u16(kLayerVersion);
        w.guid(app);
        w.name(name);
        auto f = MakeFrame(FRAME_HELLO, w.out.data(), w.out.size());
        Write(*f);
    }
    // True once the server has closed its side (bounded wait).
    bool ClosedByPeer(std::chrono::milliseconds limit = 3000ms) {
        auto until = std::chrono::steady_clock::now() + limit;
        uint8_t buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            // Whatever the server sends is read and thrown away. Zero means an orderly close,
            // EAGAIN or EWOULDBLOCK only that the 200 ms ran out, and another error, such as a
            // reset, counts as closed too.
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
        }
        return false;
    }
};

// A plain listening socket on a free loopback port, standing in for a server; -1 if none.
int ListenOnLoopback(int backlog, uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

TEST(FrameReader, ReassemblesFramesHoweverTheStreamIsCut) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; ++i) {
        // The payloads are 1, 8 and 15 bytes long, each of its own letter, so a frame joined or
        // split wrongly shows in its length or content.
        std::string payload(static_cast<size_t>(i * 7 + 1), static_cast<char>('a' + i));
        auto f = MakeFrame(FRAME_DATA, payload.data(), payload.size());
        stream.insert(stream.end(), f->begin(), f->end());
    }
    // Chunks of one byte cut inside the length field as well as the payload; the last size
    // delivers the whole stream in one call, so a single Feed must hand out three frames.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{5}, stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameReader r(4096);
        std::vector<std::string> got;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            size_t n = std::min(chunk, stream.size() - pos);
            ASSERT_EQ(r.Feed(stream.data() + pos, n,
                             [&](uint8_t kind, const uint8_t* p, size_t sz) {
                                 EXPECT_EQ(kind, FRAME_DATA);
                                 got.emplace_back(reinterpret_cast<const char*>(p), sz);
                                 return true;
                             }),
                      FrameReader::Status::Ok);
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[2], std::string(15, 'c'));
        // Nothing may be left over once the last frame is complete.
        EXPECT_EQ(r.Buffered(), 0u);
    }
    FrameReader big(4096);
    std::vector<uint8_t> over = {0x02, 0x10, 0, 0, FRAME_DATA};  // 4098 > 4096 + kind
    EXPECT_EQ(big.Feed(over.data(), over.size(), [](uint8_t, const uint8_t*, size_t) { return true; }),
              FrameReader::Status::Oversize);
    FrameReader empty(4096);
    // The length counts the kind byte, so zero leaves no room even for that and is reported as
    // Empty instead of being passed on as a frame.
    std::vector<uint8_t> zero = {0, 0, 0, 0};
    EXPECT_EQ(empty.Feed(zero.data(), zero.size(), [](uint8_t, const uint8_t*, size_t) { return true; }),
              FrameReader::Status::Empty);
}

TEST(Session, PlayersAreCreatedBeforeTheirRecordsAndDestroyedAfter) {
    TestServer s;
    EXPECT_NE(s.server.Port(), 0);
    // Handlers run on the server's side, so even its own player may be reported only after the
    // constructor has returned.
    ASSERT_TRUE(WaitFor([&] { return s.log.Count() >= 1; }));
    EXPECT_EQ(s.log.Events()[0], "local " + std::to_string(s.server.LocalPlayer()));
    {
        // The inner scope ends the clients before the server goes.
        TestClient a(s.server.Port(), kApp, Fast(), u"Ann");
        TestClient b(s.server.Port(), kApp, Fast(), u"Bob");
        ASSERT_TRUE(WaitFor([&] { return a.connected && b.connected && s.Players() == 2; }));
        EXPECT_NE(a.self.load(), 0u);
        EXPECT_NE(a.self.load(), b.self.load());
        std::u16string name;
        EXPECT_EQ(s.server.GetPlayerName(a.self, &name), PlayerInfoResult::Ok);
        EXPECT_EQ(name, u"Ann");
        EXPECT_EQ(s.server.GetPlayerName(s.server.LocalPlayer(), &name), PlayerInfoResult::InvalidPlayer);
        a.Send("one");
        a.Send("two", Mode::Unreliable);
        ASSERT_TRUE(WaitFor([&] { return s.log.received == 2; }));
        s.server.SendTo(kAllPlayers, "all", 3, Mode::Guaranteed);
        s.server.SendTo(b.self, "bob", 3, Mode::Unreliable);
        // b receives two records, the one sent to all players and its own; a receives only the
        // first.
        ASSERT_TRUE(WaitFor([&] { return a.Count() == 1 && b.Count() == 2; }));
        EXPECT_EQ(a.Got()[0], "all");
        EXPECT_EQ(b.Got()[1], "bob");
        PlayerId aid = a.self;
        a.client.Close();
        ASSERT_TRUE(WaitFor([&] { return s.Players() == 1; }));
        // A player who has left gives PlayerGone, whereas the server's own id above gives
        // InvalidPlayer.
        EXPECT_EQ(s.server.GetPlayerName(aid, &name), PlayerInfoResult::PlayerGone);
        auto ev = s.log.Events();
        std::string id = std::to_string(aid);
        // An event that is not found gets the position ev.size(), so the comparisons depend on the
        // waits above, which have already seen both records and the departure.
        auto pos = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
        EXPECT_LT(pos("create " + id), pos("recv " + id + " one"));
        EXPECT_LT(pos("recv " + id + " two"), pos("destroy " + id));
        EXPECT_EQ(a.client.Send("x", 1, Mode::Guaranteed), NET_E_NOT_CONNECTED);
    }
}

TEST(Session, WrongApplicationAndUnfinishedHandshakesAreRefused) {
    TestServer s;
    // Refused during the handshake: the client hears of its termination without having been
    // reported as connected.
    TestClient wrong(s.server.Port(), kOtherApp);
    ASSERT_TRUE(WaitFor([&] { return wrong.terminated.load(); }));
    EXPECT_FALSE(wrong.connected);
    RawPeer silent(s.server.Port());  // connects and never says hello
    // Only the 400 ms handshake limit can end this connection, since the peer sends nothing at
    // all.
    EXPECT_TRUE(silent.ClosedByPeer());
    RawPeer garbage(s.server.Port());
    // The length 5 covers the kind byte and four payload bytes, so the frame is well formed and is
    // refused for coming before the hello.
    garbage.Write({5, 0, 0, 0, FRAME_DATA, 1, 2, 3, 4});  // data before the hello
    EXPECT_TRUE(garbage.ClosedByPeer());
    EXPECT_EQ(s.Players(), 0u);
    EXPECT_GE(s.server.counters().refusedHandshakes, 2u);
}

TEST(Session, AnOversizedFrameClosesThatPeerOnly) {
    TestServer s;
    TestClient good(s.server.Port());
    RawPeer bad(s.server.Port());
    bad.Hello(kApp);
    // Both must be players first; otherwise a later count of one could mean that the second had
    // not joined yet.
    ASSERT_TRUE(WaitFor([&] { return good.connected && s.Players() == 2; }));
    // The length bytes are little-endian, 0x2000. No payload follows, so the server has to act on
    // the announced size alone.
    bad.Write({0x00, 0x20, 0, 0, FRAME_DATA});  // 8192 bytes announced
    EXPECT_TRUE(bad.ClosedByPeer());
    ASSERT_TRUE(WaitFor([&] { return s.Players() == 1; }));
    good.Send("still here");
    ASSERT_TRUE(WaitFor([&] { return s.log.received == 1; }));
    // An oversized record is refused by the sender's own Send, so it does not cost the client its
    // connection.
    EXPECT_EQ(good.client.Send(std::string(5000, 'x').data(), 5000, Mode::Guaranteed), NET_E_TOO_LARGE);
}

TEST(Session, ASilentPeerIsDroppedByTheKeepalive) {
    TestServer s;
    RawPeer quiet(s.server.Port());
    quiet.Hello(kApp);  // then never another byte, not even a keepalive
    ASSERT_TRUE(WaitFor([&] { return s.Players() == 1; }));
    auto t0 = std::chrono::steady_clock::now();
    // The socket stays open on this side, so the departure must come from the 400 ms silence
    // limit; the 2000 ms bound below leaves slack for a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return s.Players() == 0; }, 3000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    // A live client that merely sends nothing stays, its keepalives answer for it.
    TestClient idle(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return idle.connected.load(); }));
    // Twice the silence limit, so a client without working keepalives would be gone by now.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(s.Players(), 1u);
    EXPECT_FALSE(idle.terminated);
}

TEST(Session, HandlersMaySendAndCloseWaitsForThem) {
    std::atomic<bool> inHandler{false}, handlerDone{false};
    // The handler writes the two flags by reference; they are declared before the server so that
    // they outlive it.
    TestServer s(Fast(), [&](TestServer& ts, PlayerId id, const uint8_t* p, size_t n) {
        std::string text(reinterpret_cast<const char*>(p), n);
        if (text == "echo") ts.server.SendTo(id, "echoed", 6, Mode::Guaranteed);
        if (text == "slow") {
            inHandler = true;
            std::this_thread::sleep_for(300ms);
            handlerDone = true;
        }
    });
    TestClient c(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return c.connected.load(); }));
    c.Send("echo");
    ASSERT_TRUE(WaitFor([&] { return c.Count() == 1; }));
    EXPECT_EQ(c.Got()[0], "echoed");
    c.Send("slow");
    ASSERT_TRUE(WaitFor([&] { return inHandler.load(); }));
    // Read while the slow handler sleeps. Its record is already counted, so a higher number later
    // would mean that another handler ran.
    int before = s.log.received;
    // Close must block until the running handler has returned, which is why handlerDone is checked
    // straight afterwards without a wait.
    s.server.Close();
    EXPECT_TRUE(handlerDone);
    (void)c.client.Send("after", 5, Mode::Guaranteed);  // the server may already have said goodbye
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.log.received, before);                          // nothing runs after Close
    EXPECT_TRUE(WaitFor([&] { return c.terminated.load(); }));  // the client was told
}

TEST(Session, AFloodDoesNotDelayOthersGuaranteedRecords) {
    // A handler that echoes everything to all makes the flood reach every peer, as relays do.
    TestServer s(Fast(), [](TestServer& ts, PlayerId, const uint8_t* p, size_t n) {
        // The size tells the two kinds of traffic apart: 116-byte flood records are relayed
        // unreliably, the short tags as guaranteed records.
        ts.server.SendTo(kAllPlayers, p, n, n == 116 ? Mode::Unreliable : Mode::Guaranteed);
    });
    TestClient flooder(s.server.Port());
    TestClient a(s.server.Port()), b(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return flooder.connected && a.connected && b.connected; }));
    // Set before the flood starts, so that no state record lands in the lists that the latency
    // loop searches.
    a.countStatesOnly = b.countStatesOnly = flooder.countStatesOnly = true;
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string state(116, 's');
        for (int i = 0; i < 200000 && !stop; ++i) flooder.client.Send(state.data(), state.size(), Mode::Unreliable);
    });
    // A failed ASSERT returns from the test early, and destroying a std::thread that is still
    // joinable ends the process. Declared after the thread and the clients, this guard stops and
    // joins the flood before they are destroyed.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } joinFlood{stop, flood};
    std::this_thread::sleep_for(50ms);
    std::vector<std::chrono::steady_clock::duration> lat;
    for (int i = 0; i < 20; ++i) {
        std::string tag = "g" + std::to_string(i);
        auto t0 = std::chrono::steady_clock::now();
        a.Send(tag);
        // Measures the way from a through the server's relay to b, rounded up by the 2 ms polling.
        ASSERT_TRUE(WaitFor(
            [&] {
                auto got = b.Got();
                return std::find(got.begin(), got.end(), tag) != got.end();
            },
            3000ms));
        lat.push_back(std::chrono::steady_clock::now() - t0);
    }
    EXPECT_GT(b.states.load(), 0);  // the flood did reach the others
    // Sorted for the median, element 10 of 20, so a few slow round trips do not fail the test.
    std::sort(lat.begin(), lat.end());
    EXPECT_LT(lat[lat.size() / 2], 500ms);  // generous; the bench measures the real figure
    EXPECT_FALSE(a.terminated);
    EXPECT_FALSE(b.terminated);
}

TEST(Session, ASecondHostOnTheSamePortFails) {
    TestServer s;
    SessionServer second(Fast());
    // The first server still holds the port, so this must fail at once with its own error code.
    EXPECT_EQ(second.Host(kApp, u"Session", 8, s.server.Port(), "127.0.0.1"), NET_E_ADDRESS_IN_USE);
}

TEST(Session, ClientRetriesUntilTheServerListens) {
    // Find a free port, then start the server a little after the client.
    uint16_t port;
    {
        // Hosting on port 0 finds a free port, and the end of the scope closes the probe so that
        // nothing listens there when the client starts.
        SessionServer probe(Fast());
        ASSERT_EQ(probe.Host(kApp, u"S", 8, 0, "127.0.0.1"), S_OK);
        port = probe.Port();
    }
    TestClient c(port);
    // Long enough for several failed tries at 50 ms intervals, yet well inside the 1000 ms window
    // after which the client would give up.
    std::this_thread::sleep_for(200ms);
    SessionServer late(Fast());
    ASSERT_EQ(late.Host(kApp, u"S", 8, port, "127.0.0.1"), S_OK);
    EXPECT_TRUE(WaitFor([&] { return c.connected.load(); }));
}

TEST(Session, ADestroyedClientIsToldAndGone) {
    TestServer s;
    TestClient c(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return c.connected && s.Players() == 1; }));
    // No reason is passed here; the client must be told and the server must drop the player.
    s.server.DestroyClient(c.self);
    EXPECT_TRUE(WaitFor([&] { return c.terminated && s.Players() == 0; }));
}

// A client turned away as busy, or closed before its handshake finished, tries again within its
// connect time; a server that says it is full ends the attempt with that reason.
TEST(Session, ClientRetriesAfterABusyRefusalOrAClosedHandshake) {
    Options o = Fast();
    o.maxHandshakesPerAddress = 1;
    TestServer s(o);
    {
        RawPeer holder(s.server.Port());  // holds the one handshake this address may have
        ASSERT_TRUE(WaitFor([&] { return s.server.counters().busyRefusals == 0; }));
        std::this_thread::sleep_for(20ms);
        TestClient c(s.server.Port());
        ASSERT_TRUE(WaitFor([&] { return c.client.counters().busyRefusals >= 1; }));
        EXPECT_FALSE(c.connected);
        close(holder.fd);
        holder.fd = -1;
        ASSERT_TRUE(WaitFor([&] { return c.connected.load(); }));
        EXPECT_FALSE(c.terminated);
        EXPECT_GE(s.server.counters().busyRefusals, 1u);
    }
    // A listener that drops the first connection at once, then a real server on its port.
    uint16_t port = 0;
    int lfd = ListenOnLoopback(4, &port);
    ASSERT_GE(lfd, 0);
    TestClient c(port);
    int first = accept(lfd, nullptr, nullptr);
    ASSERT_GE(first, 0);
    close(first);
    close(lfd);
    SessionServer late(Fast());
    ASSERT_EQ(late.Host(kApp, u"S", 8, port, "127.0.0.1"), S_OK);
    EXPECT_TRUE(WaitFor([&] { return c.connected.load(); }));
    EXPECT_FALSE(c.terminated);
    // Told the server is full: no retry, the reason reaches the client.
    TestServer full;
    TestClient ninth(full.server.Port());
    ASSERT_TRUE(WaitFor([&] { return ninth.connected && full.Players() == 1; }));
    full.server.DestroyClient(ninth.self, DestroyReason::ServerFull);
    ASSERT_TRUE(WaitFor([&] { return ninth.terminated.load(); }));
    EXPECT_EQ(ninth.reason, static_cast<int>(DestroyReason::ServerFull));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(full.Players(), 0u);  // and it did not come back
}

// Closing in the middle of things: a server while connections are being accepted, a client while
// its connect or handshake is under way. The thread sanitizer watches these.
TEST(Session, ClosingWhileAcceptingOrConnectingIsClean) {
    for (int round = 0; round < 20; ++round) {
        auto s = std::make_unique<TestServer>();
        uint16_t port = s->server.Port();
        std::atomic<bool> stop{false};
        std::thread dialer([&] {
            for (int i = 0; i < 40 && !stop; ++i) {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                (void)!connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // fails once closed
                close(fd);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        s->server.Close();
        stop = true;
        dialer.join();
    }
    TestServer s;
    for (int round = 0; round < 30; ++round) {
        SessionClient c(Fast());
        std::atomic<int> events{0};
        c.SetHandlers(
            {[&](const uint8_t*, size_t) { ++events; }, [&](PlayerId) { ++events; }, [&](DestroyReason) { ++events; }});
        ASSERT_EQ(c.Connect(kApp, "127.0.0.1", s.server.Port(), u"Quick"), NET_PENDING);
        if (round % 3) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        c.Close();
        int after = events;
        std::this_thread::sleep_for(1ms);
        EXPECT_EQ(events, after);  // nothing runs after Close
    }
}

// A handler that takes its time holds up no connection: keepalives and time limits go on, other
// players' records are handled meanwhile, and records that pile up behind it pause the reading of
// that one connection (not counted as silence) and are all handled afterwards.
TEST(Session, AHandlerThatBlocksHoldsUpNoConnection) {
    std::atomic<bool> blocking{false};
    Options o = Fast();
    o.receiveRate = 0;  // the pile-up is the point here, not the rate
    TestServer s(o, [&](TestServer& ts, PlayerId id, const uint8_t* p, size_t n) {
        // At most five bytes are copied, enough for both commands; the 4000-byte fillers begin
        // with "bbbbb" and match neither.
        std::string text(reinterpret_cast<const char*>(p), std::min<size_t>(n, 5));
        if (text == "block") {
            blocking = true;
            std::this_thread::sleep_for(1500ms);  // well past the 400 ms silence limit
            blocking = false;
        } else if (text == "echo") {
            ts.server.SendTo(id, "echoed", 6, Mode::Guaranteed);
        }
    });
    TestClient slow(s.server.Port()), other(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return slow.connected && other.connected && s.Players() == 2; }));
    slow.Send("block");
    ASSERT_TRUE(WaitFor([&] { return blocking.load(); }));
    std::string big(4000, 'b');
    // The fillers cannot be handled before the first handler returns, because one player's records
    // are handled in order.
    for (int i = 0; i < 200; ++i) slow.Send(big);  // 800 kB behind the blocked handler
    other.Send("echo");
    // The limit of 1000 ms is shorter than the 1500 ms block, so waiting for the other handler to
    // finish would fail here.
    EXPECT_TRUE(WaitFor([&] { return other.Count() == 1; }, 1000ms));
    EXPECT_TRUE(blocking);  // answered while the other handler still blocks
    // 202 is the blocking record, the 200 fillers and the other client's echo: nothing was lost
    // while reading paused.
    ASSERT_TRUE(WaitFor([&] { return s.log.received == 202; }, 5000ms));
    EXPECT_FALSE(slow.terminated);
    EXPECT_FALSE(other.terminated);
    EXPECT_EQ(s.Players(), 2u);
}

// The largest record is exactly the documented one: 4096 bytes pass, 4097 close the connection.
TEST(Session, TheFrameLimitIsExactlyTheRecordLimit) {
    TestServer s;
    RawPeer p(s.server.Port());
    p.Hello(kApp);
    ASSERT_TRUE(WaitFor([&] { return s.Players() == 1; }));
    std::vector<uint8_t> payload(4096, 'x');
    // With the kind byte the length field says 4097, the largest value the server accepts.
    p.Write(*MakeFrame(FRAME_DATA, payload.data(), payload.size()));
    ASSERT_TRUE(WaitFor([&] { return s.log.received == 1; }));
    payload.push_back('y');
    p.Write(*MakeFrame(FRAME_DATA, payload.data(), payload.size()));
    EXPECT_TRUE(p.ClosedByPeer());
    // The record of 4097 bytes must not reach the handler, not even shortened.
    EXPECT_EQ(s.log.received, 1);
    EXPECT_TRUE(WaitFor([&] { return s.Players() == 0; }));
}

// A peer sending faster than the receive rate is slowed down, not dropped: everything it sent
// arrives, and the wait for its allowance does not count as silence.
TEST(Session, APeerOverTheReceiveRateIsSlowedNotDropped) {
    Options o = Fast();
    o.receiveRate = 25000;  // a second's worth at once, then 25 kB a second; the silence limit is 400 ms
    TestServer s(o);
    TestClient c(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return c.connected.load(); }));
    std::string chunk(1000, 'r');
    // 60 kB in one go: the first 25 kB fit the initial allowance, and the other 35 kB need about
    // 1.4 s at 25 kB a second, more than three times the silence limit.
    for (int i = 0; i < 60; ++i) c.Send(chunk);
    ASSERT_TRUE(WaitFor([&] { return s.log.received == 60; }, 5000ms));
    EXPECT_GE(s.server.counters().receiveThrottles, 1u);
    EXPECT_FALSE(c.terminated);
    EXPECT_EQ(s.Players(), 1u);
}

// A frame whose length has come and whose rest never does: keepalive frames sent after it only
// lengthen it, so the connection goes once the silence limit has passed, on either side.
std::vector<uint8_t> HalfAFrame() {
    return {0xE8, 0x03, 0x00, 0x00, FRAME_DATA, 30, 0, 0, 0};  // 1000 bytes announced, 5 sent
}

bool TrickleKeepalivesUntil(int fd, const std::function<bool()>& gone) {
    auto ping = MakeFrame(FRAME_PING, nullptr, 0);
    for (int i = 0; i < 60; ++i) {  // 300 bytes at most: the frame stays unfinished
        if (gone()) return true;
        (void)!send(fd, ping->data(), ping->size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(50ms);
    }
    return gone();
}

TEST(Session, AFrameBegunAndNeverFinishedClosesItsConnection) {
    TestServer s;
    {  // a player sending its half frame to the server
        RawPeer p(s.server.Port());
        p.Hello(kApp);
        ASSERT_TRUE(WaitFor([&] { return s.Players() == 1; }));
        p.Write(HalfAFrame());
        EXPECT_TRUE(TrickleKeepalivesUntil(p.fd, [&] { return s.Players() == 0; }));
        EXPECT_EQ(s.server.counters().partialFrameTimeouts, 1u);
    }
    {  // an honest frame in pieces, slower than one read but well within the limit, is taken
        RawPeer p(s.server.Port());
        p.Hello(kApp);
        auto frame = *MakeFrame(FRAME_DATA, "slow", 4);
        p.Write({frame.begin(), frame.begin() + 3});
        std::this_thread::sleep_for(100ms);
        p.Write({frame.begin() + 3, frame.end()});
        ASSERT_TRUE(WaitFor([&] { return s.log.received == 1; }));
        EXPECT_EQ(s.Players(), 1u);
    }
    // A server sending its half frame to a client.
    uint16_t port = 0;
    int lfd = ListenOnLoopback(1, &port);
    ASSERT_GE(lfd, 0);
    TestClient c(port);
    int fd = accept(lfd, nullptr, nullptr);
    close(lfd);
    ASSERT_GE(fd, 0);
    ByteWriter w;
    w.u32(7);
    w.u16(8);
    w.name(u"Session");
    w.name(u"srv");
    auto welcome = MakeFrame(FRAME_WELCOME, w.out.data(), w.out.size());
    (void)!send(fd, welcome->data(), welcome->size(), MSG_NOSIGNAL);
    ASSERT_TRUE(WaitFor([&] { return c.connected.load(); }));
    auto half = HalfAFrame();
    (void)!send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(TrickleKeepalivesUntil(fd, [&] { return c.terminated.load(); }));
    EXPECT_EQ(c.reason, static_cast<int>(DestroyReason::Timeout));
    EXPECT_EQ(c.client.counters().partialFrameTimeouts, 1u);
    close(fd);
}

// Records sent to everyone while players join: each newcomer's welcome still comes first.
TEST(Session, RecordsToEveryoneNeverOvertakeANewcomersWelcome) {
    TestServer s;
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 200000 && !stop; ++i) s.server.SendTo(kAllPlayers, "all", 3, Mode::Unreliable);
        });
    std::vector<std::unique_ptr<TestClient>> joining;
    for (int round = 0; round < 8; ++round) {  // 32 players: the layer's limit
        for (int i = 0; i < 4; ++i) joining.push_back(std::make_unique<TestClient>(s.server.Port()));
        EXPECT_TRUE(WaitFor([&] {
            for (auto& c : joining)
                if (!c->connected && !c->terminated) return false;
            return true;
        }));
    }
    stop = true;
    for (auto& t : senders) t.join();
    for (auto& c : joining) {
        EXPECT_TRUE(c->connected);
        EXPECT_FALSE(c->terminated) << "reason " << c->reason;
    }
}

// Players one address brings in: a burst at once, then at the rate; a join past it is refused as
// busy and retried by its client, and the server's side never hears of the refused ones.
TEST(Session, JoinsFromOneAddressComeInABurstThenAtTheRate) {
    Options o = Fast();
    o.joinRate = 4;
    o.joinBurst = 3;
    TestServer s(o);
    std::vector<std::unique_ptr<TestClient>> group;
    for (int i = 0; i < 3; ++i) group.push_back(std::make_unique<TestClient>(s.server.Port()));
    ASSERT_TRUE(WaitFor([&] { return s.Players() == 3; }));
    for (auto& c : group) EXPECT_EQ(c->client.counters().busyRefusals, 0u);
    // Churn: joins and leaves as fast as it can.
    for (int i = 0; i < 20; ++i) {
        RawPeer p(s.server.Port());
        p.Hello(kApp);
        auto bye = MakeFrame(FRAME_BYE, nullptr, 0);
        p.Write(*bye);
        p.ClosedByPeer(1000ms);
    }
    EXPECT_GE(s.server.counters().joinRefusals, 15u);
    {
        std::lock_guard<std::mutex> l(s.log.m);
        EXPECT_LE(s.log.created.size(), 3u + 5u);
    }
    // A player refused for coming too often gets in on a later try, within its connect time.
    TestClient late(s.server.Port());
    ASSERT_TRUE(WaitFor([&] { return late.connected.load(); }));
    EXPECT_FALSE(late.terminated);
}

// Out of descriptors, the accept loop waits a little between tries instead of spinning; once
// descriptors are free again the waiting callers are taken in.
TEST(Session, TheAcceptLoopBacksOffWhenOutOfDescriptors) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the undefined-behaviour checks beside the address sanitizer need descriptors of their own";
#endif
#endif
    TestServer s;
    ASSERT_TRUE(WaitFor([&] { return s.log.Count() >= 1; }));  // the server's own player: the threads run
    std::vector<int> fds;
    // The callers' sockets are made now, because none could be created once the descriptors run
    // out.
    for (int i = 0; i < 3; ++i) fds.push_back(socket(AF_INET, SOCK_STREAM, 0));
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // Finds the highest descriptor in use. The limit is one more than the largest number allowed,
    // so with top at 12 it becomes 13 and only gaps below 12 stay free.
    int top = 0;
    for (int fd = 0; fd < 65536; ++fd)
        if (fcntl(fd, F_GETFD) != -1) top = fd;
    rlimit tight = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // afterwards.
    tight.rlim_cur = static_cast<rlim_t>(top + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;  // the gaps below the limit, so that no descriptor is left
    // Duplicates standard input until dup fails, which fills the remaining gaps.
    for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.server.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd : fds) {
        // The system completes these connections in the listen queue without an accept, so connect
        // succeeds and the hello waits in the socket until the server takes the caller in.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ByteWriter w;
        w.bytes(kHelloMagic, 4);
        w.u16(kLayerVersion);
        w.guid(kApp);
        w.name(u"Late");
        auto f = MakeFrame(FRAME_HELLO, w.out.data(), w.out.size());
        (void)!send(fd, f->data(), f->size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(500ms);
    // Read before the descriptors are released, so that it covers only the 500 ms of shortage.
    uint64_t failures = s.server.counters().acceptFailures;
    for (int fd : fillers) close(fd);
    // Restored before the checks, so that a failure here does not leave later tests in this
    // process short of descriptors.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 20u);  // about one per 100 ms, not a spin
    // The three callers are still queued with their hellos sent, so they become players without
    // connecting again.
    EXPECT_TRUE(WaitFor([&] { return s.Players() == 3; }));
    for (int fd : fds) close(fd);
}

}  // namespace
