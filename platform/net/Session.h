// Our session layer over TCP: a server that hosts one session and a client that joins it.
//
// Handlers run on the layer's worker threads (at least two); the events of one connection come one
// at a time and in order (a player's creation before its records, its destruction after them).
// Sends copy the bytes, never block, and may be called from any thread, a handler included.
// After Close() returns no handler runs; Close() must not be called from a handler.
//
// On the wire: frames of a u32 little-endian length, a kind byte and the payload. The client opens
// with a hello carrying the application id and its name; the server answers welcome or refuse.
// Keepalives let either side drop a peer that has gone silent.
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
    int maxConnections = 32;                              // server: connections at once, handshaking ones included
    std::chrono::milliseconds connectRetryWindow{15000};  // client: keep retrying a refused connect this long
    std::chrono::milliseconds connectRetryInterval{250};
    std::chrono::milliseconds closeFlushTimeout{500};  // Close() waits this long for goodbyes to leave
};

enum class DestroyReason : uint8_t {
    Left,        // the peer closed or said goodbye
    Timeout,     // the peer went silent
    Protocol,    // the peer broke the framing or the handshake
    Overflow,    // the peer could not keep up with guaranteed records
    Kicked,      // the server dropped it
    ServerGone,  // client side: the server closed or vanished
};

struct Counters {
    uint64_t unreliableDropped = 0;
    uint64_t overflowDisconnects = 0;
    uint64_t protocolErrors = 0;
    uint64_t refusedHandshakes = 0;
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

    // Starts joining host:port in the background and returns NET_PENDING at once; refused attempts
    // are retried for a while. The name travels in the handshake.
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
