// Bytes as a peer sends them, over real loopback sockets: the first byte picks the side. Even: a
// hostile client talking to a real server. Odd: a hostile server answering a real client. Neither
// crashes, and each ends the connection once the peer has said all it had.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/net/Session.h"

using namespace plat::net;
using namespace std::chrono_literals;

namespace {

// The application id of the seeds' hellos.
constexpr GUID kApp = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr int kWaitMs = 5000;

Options Quick() {
    Options o;
    o.maxRecord = 512;
    o.handshakeTimeout = 3000ms;
    o.peerTimeout = 3000ms;
    o.connectRetryWindow = 0ms;
    o.closeFlushTimeout = 50ms;
    o.receiveRate = 0;
    return o;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// libFuzzer's timeout alarm interrupts system calls now and then; every wait here goes on after it.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;  // the other side closed first: it may
        p += k;
        n -= size_t(k);
    }
    return true;
}

// True once fd is readable, false if it has not become so within the wait.
bool Readable(int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) return true;
    }
    return false;
}

// Reads until the other side closes; false if it has not within the wait.
bool DrainUntilClosed(int fd) {
    uint8_t buf[4096];
    while (Readable(fd)) {
        ssize_t k = recv(fd, buf, sizeof buf, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return true;
    }
    return false;
}

// The server side: one session for the whole run.
void AsClient(const uint8_t* data, size_t size) {
    struct Hosted {
        SessionServer server{Quick()};
        Hosted() {
            server.SetHandlers(
                {[](PlayerId, bool) {}, [](PlayerId, DestroyReason) {}, [](PlayerId, const uint8_t*, size_t) {}});
            if (FAILED(server.Host(kApp, u"fuzz", 8, 0, "127.0.0.1"))) std::abort();
        }
    };
    static Hosted hosted;
    SessionServer* server = &hosted.server;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) std::abort();
    sockaddr_in a = Loopback(server->Port());
    int rc;
    while ((rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) != 0 &&
           (errno == EINTR || errno == EALREADY)) {
    }
    if (rc != 0 && errno != EISCONN) std::abort();
    WriteAll(fd, data, size);
    shutdown(fd, SHUT_WR);
    if (!DrainUntilClosed(fd)) std::abort();
    close(fd);
}

// The client side: a fresh client each time, joining a listener that answers with the bytes.
void AsServer(const uint8_t* data, size_t size) {
    static int listener = [] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) std::abort();
        return fd;
    }();
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);

    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    SessionClient client(Quick());
    client.SetHandlers({[](const uint8_t*, size_t) {}, [](PlayerId) {},
                        [&](DestroyReason) {
                            std::lock_guard<std::mutex> l(m);
                            ended = true;
                            cv.notify_all();
                        }});
    if (client.Connect(kApp, "127.0.0.1", ntohs(bound.sin_port), u"fuzz") != NET_PENDING) std::abort();
    if (!Readable(listener)) std::abort();
    int fd;
    while ((fd = accept(listener, nullptr, nullptr)) < 0 && errno == EINTR) {
    }
    if (fd < 0) std::abort();
    WriteAll(fd, data, size);
    shutdown(fd, SHUT_WR);
    {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, std::chrono::milliseconds(kWaitMs), [&] { return ended; })) std::abort();
    }
    client.Close();
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        AsServer(data + 1, size - 1);
    else
        AsClient(data + 1, size - 1);
    return 0;
}
