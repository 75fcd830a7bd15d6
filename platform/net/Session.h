// Our session layer over TCP: a server that hosts one session and a client that joins it.
//
// Handlers run on the layer's handler threads (at least two), apart from the threads that do the
// reading, writing, keepalives and time limits, so a handler that takes its time holds up no
// connection's I/O; the events of one connection come one at a time and in order (a player's
// creation before its records, its destruction after them). While one connection's records wait
// for its handler beyond handlerBacklog bytes, reading from that connection pauses (without
// counting as silence) until the handler catches up.
// Sends copy the bytes, never block, and may be called from any thread, a handler included.
// After Close() returns no handler runs; Close() must not be called from a handler.
//
// Limits against hostile peers: connections still in their handshake are limited apart from
// players, in all and per address; a connection over a limit is refused as busy before it is
// closed (the oldest handshake gives way when all are taken), and a client refused as busy, or
// closed before its handshake finished, tries again within its connect time.
//
// On the wire: frames of a u32 little-endian length, a kind byte and the payload. The client opens
// with a hello carrying the application id and its name; the server answers welcome or refuse.
// Keepalives let either side drop a peer that has gone silent; a frame begun and not finished
// within the same time closes its connection too, whatever else arrives meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"

namespace plat::net {

using PlayerId = uint32_t;
constexpr PlayerId kAllPlayers = 0;

enum class Mode : uint8_t { Guaranteed, Unreliable };

constexpr HRESULT NET_PENDING = MakeHresult(0x8000000Au);
constexpr HRESULT NET_E_ADDRESS_IN_USE = MakeHresult(0x80158001u);
constexpr HRESULT NET_E_NOT_CONNECTED = MakeHresult(0x80158002u);
constexpr HRESULT NET_E_ALREADY = MakeHresult(0x80158003u);
constexpr HRESULT NET_E_TOO_LARGE = MakeHresult(0x80158004u);
constexpr HRESULT NET_E_BAD_ADDRESS = MakeHresult(0x80158005u);

struct Options {
    size_t maxRecord = 4096;  // largest payload of one record frame
    std::chrono::milliseconds handshakeTimeout{5000};
    std::chrono::milliseconds keepaliveInterval{1000};
    std::chrono::milliseconds peerTimeout{5000};  // silence after which a peer is dropped
    size_t unreliableQueueLimit = 64 * 1024;      // queued bytes beyond which unreliable records are dropped
    size_t guaranteedQueueLimit = 1024 * 1024;    // queued bytes beyond which the peer is disconnected
    int workerThreads = 2;
    int maxConnections = 32;                              // server: connections past their handshake at once
    std::chrono::milliseconds connectRetryWindow{15000};  // client: keep retrying a refused connect this long
    std::chrono::milliseconds connectRetryInterval{250};
    std::chrono::milliseconds closeFlushTimeout{500};  // Close() waits this long for goodbyes to leave
    int handlerThreads = 2;
    int maxHandshakes = 16;                        // server: handshakes in progress at once, from all addresses
    int maxHandshakesPerAddress = 4;               // server: handshakes in progress at once from one address
    size_t handlerBacklog = 256 * 1024;            // received bytes waiting for a connection's handler
    std::chrono::milliseconds acceptBackoff{100};  // server: pause after a failed accept (out of descriptors)
    // Server: bytes a second one connection may send (a second's worth may come at once); past it,
    // reading from that connection slows to the rate, so a flood costs the server little. 0: no limit.
    size_t receiveRate = 256 * 1024;
    // Server: players one address may bring in a second, with a burst of joinBurst at once (players
    // behind one address joining together); a join past it is refused as busy, so the client tries
    // again within its connect time and no one else hears of it. 0: no limit.
    double joinRate = 0;
    int joinBurst = 8;
};

enum class DestroyReason : uint8_t {
    Left,        // the peer closed or said goodbye
    Timeout,     // the peer went silent
    Protocol,    // the peer broke the framing or the handshake
    Overflow,    // the peer could not keep up with guaranteed records
    Kicked,      // the server dropped it
    ServerGone,  // client side: the server closed or vanished
    Busy,        // client side: the server stayed busy for the whole connect time
    ServerFull,  // the server has no room for another player (client side: it said so before closing)
};

struct Counters {
    uint64_t unreliableDropped = 0;
    uint64_t overflowDisconnects = 0;
    uint64_t protocolErrors = 0;
    uint64_t refusedHandshakes = 0;
    uint64_t busyRefusals = 0;  // server: connections refused as busy; client: busy answers received
    uint64_t acceptFailures = 0;
    uint64_t receiveThrottles = 0;      // times a connection's reading was slowed to the receive rate
    uint64_t joinRefusals = 0;          // server: joins refused as busy for coming too often from one address
    uint64_t partialFrameTimeouts = 0;  // connections closed with a frame begun and never finished
};

struct ServerHandlers {
    std::function<void(PlayerId id, bool local)> onCreatePlayer;
    std::function<void(PlayerId id, DestroyReason reason)> onDestroyPlayer;
    std::function<void(PlayerId from, const uint8_t* data, size_t size)> onReceive;
};

enum class PlayerInfoResult { Ok, InvalidPlayer, PlayerGone };

class SessionServer {
public:
    explicit SessionServer(Options options = {});
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    // Set before Host.
    void SetHandlers(ServerHandlers handlers);
    void SetServerName(std::u16string name);

    // Listens on address:port (port 0 picks a free one) and, once listening, creates the server's own
    // player (an event with local = true). NET_E_ADDRESS_IN_USE when the port is taken.
    HRESULT Host(const GUID& application, std::u16string sessionName, uint32_t maxPlayers, uint16_t port,
                 const std::string& address = "0.0.0.0");
    uint16_t Port() const;
    PlayerId LocalPlayer() const;

    // InvalidPlayer for the server's own player, PlayerGone for one that is not (or no longer) connected.
    PlayerInfoResult GetPlayerName(PlayerId id, std::u16string* name) const;

    // To one player or to kAllPlayers (every connected client, never the server's own player).
    void SendTo(PlayerId target, const void* data, size_t size, Mode mode);
    // Disconnects a client; its destruction event follows.
    void DestroyClient(PlayerId id);
    // The same, with the reason told to the client in the goodbye (ServerFull; any other is plain).
    void DestroyClient(PlayerId id, DestroyReason reason);
    // Says goodbye to every client, stops listening and waits for running handlers.
    void Close();

    Counters counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct ClientHandlers {
    std::function<void(const uint8_t* data, size_t size)> onReceive;
    std::function<void(PlayerId self)> onConnected;          // optional
    std::function<void(DestroyReason reason)> onTerminated;  // optional; a failed connect included
};

class SessionClient {
public:
    explicit SessionClient(Options options = {});
    ~SessionClient();
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;

    void SetHandlers(ClientHandlers handlers);

    // Starts joining host:port in the background and returns NET_PENDING at once; attempts that
    // are refused, answered busy or closed during the handshake are retried for connectRetryWindow.
    // A server that says it is full, or that refuses the application or version, ends it at once.
    // The name travels in the handshake.
    HRESULT Connect(const GUID& application, const std::string& host, uint16_t port, std::u16string playerName);
    bool IsConnected() const;
    // NET_E_NOT_CONNECTED before the handshake has finished or after the connection is gone.
    HRESULT Send(const void* data, size_t size, Mode mode);
    void Close();

    Counters counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::net
