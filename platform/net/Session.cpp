/*
 * Runs framed, handshaken sessions over TCP with asio, for one server with many clients and for a
 * client that keeps trying to connect. Both sides are built on Link, which reads and writes one
 * socket on its own strand, and on two Workers pools: one does the network I/O, the other runs the
 * application's handlers, so a slow handler does not hold a socket thread. Bytes go from Read
 * through FrameReader to the owner's OnFrame, and from there by Deliver to the handlers; outgoing
 * frames go through Enqueue, straight to the socket or by way of the queue and Write. Each link
 * ends in CloseNow, which reports once to the owner's OnClosed. Handlers and names are set before
 * Host or Connect, because the threads those start read them without a lock.
 */
#include "platform/net/Session.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/net/Frame.h"

namespace plat::net {

// The length field counts the kind byte but not itself. A 3-byte payload gives an 8-byte buffer
// whose length is 4, stored as 4, 0, 0, 0, then the kind and the payload. The result is shared and
// constant, so one frame can sit in the queues of many links.
Frame MakeFrame(uint8_t kind, const void* payload, size_t size) {
    auto f = std::make_shared<std::vector<uint8_t>>(5 + size);
    uint32_t len = static_cast<uint32_t>(size + 1);
    for (int i = 0; i < 4; ++i) (*f)[i] = static_cast<uint8_t>(len >> (8 * i));
    (*f)[4] = kind;
    // An empty frame may come with a null payload, as the ping does, and memcpy must not be given
    // a null pointer.
    if (size) std::memcpy(f->data() + 5, payload, size);
    return f;
}

// Writes field by field, 16 bytes in all, so the wire layout does not depend on the byte order or
// padding of the struct in memory.
void ByteWriter::guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    bytes(g.Data4, 8);
}

// On short input the missing fields stay zero and ok turns false for good, so the caller has to
// test ok before using the result.
GUID ByteReader::guid() {
    GUID g{};
    g.Data1 = u32();
    g.Data2 = u16();
    g.Data3 = u16();
    bytes(g.Data4, 8);
    return g;
}

namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

// The largest handshake payload: a welcome with two names of the longest kind.
constexpr size_t kMaxHandshakePayload = 4 + 2 + 2 * (2 + 2 * kMaxNameUnits);

// Totals that any thread may raise. Snapshot loads them one after another, so its values need not
// belong to one instant, and it passes them by position: a new counter has to take the same place
// here as in Counters.
struct AtomicCounters {
    std::atomic<uint64_t> unreliableDropped{0}, overflowDisconnects{0}, protocolErrors{0}, refusedHandshakes{0},
        busyRefusals{0}, acceptFailures{0}, receiveThrottles{0}, joinRefusals{0}, partialFrameTimeouts{0};
    Counters Snapshot() const {
        return {unreliableDropped.load(), overflowDisconnects.load(), protocolErrors.load(),
                refusedHandshakes.load(), busyRefusals.load(),        acceptFailures.load(),
                receiveThrottles.load(),  joinRefusals.load(),        partialFrameTimeouts.load()};
    }
};

// One TCP connection: its socket, its strand (every callback of one link runs on it, one at a
// time), the bounded send queue and the keepalive. The owner's callbacks run on the strand.
class Link : public std::enable_shared_from_this<Link> {
public:
    // Set by the owner before Start and dropped by CloseNow. Both run without the queue lock held,
    // so they may call Enqueue or take the owner's own lock.
    struct Callbacks {
        // Returns false to stop reading (the link is being closed).
        std::function<bool(Link&, uint8_t kind, const uint8_t* payload, size_t size)> onFrame;
        // Runs at most once for a link, with the reason of whichever close came first.
        std::function<void(Link&, DestroyReason)> onClosed;
    };

    // The socket and both timers are made on strand_, which is what brings their handlers onto it.
    // Options and counters are kept by reference and must outlive the link. The reader accepts the
    // larger of the two limits, so a maxRecord of 100 still lets in a full welcome of 266 payload
    // bytes.
    Link(asio::io_context& io, Strand handlers, const Options& options, AtomicCounters& counters)
        : strand_(asio::make_strand(io)),
          handlerStrand_(std::move(handlers)),
          socket_(strand_),
          timer_(strand_),
          throttleTimer_(strand_),
          options_(options),
          counters_(counters),
          reader_(std::max(options.maxRecord, kMaxHandshakePayload)) {}

    tcp::socket& socket() { return socket_; }
    Strand& strand() { return strand_; }
    void SetCallbacks(Callbacks cb) { cb_ = std::move(cb); }

    // Zero until the handshake has succeeded; the owners' OnClosed use that to tell a failed
    // handshake from a lost connection.
    PlayerId id = 0;
    std::u16string name;
    std::atomic<bool> open{false};  // handshake finished
    // Server side, under the server's lock.
    std::string address;
    // Decides which unfinished handshake gives way when the server has too many.
    Clock::time_point acceptedAt{};
    bool pending = true;  // still in its handshake
    // Client side, on the strand: the refusal the server gave, if any.
    uint8_t refusal = 0;

    // Any thread: runs fn on the handler threads, after every event delivered before it. bytes
    // count against the backlog that pauses reading.
    void Deliver(std::function<void()> fn, size_t bytes) {
        // Raised before the post: a handler thread could otherwise run Delivered first and take
        // the unsigned count below zero.
        backlog_ += bytes;
        // Only a weak pointer goes along, so waiting events do not keep a dead link in memory. The
        // event itself still runs when the link is gone, which is how the last records and the
        // destroy event arrive.
        asio::post(handlerStrand_, [weak = weak_from_this(), fn = std::move(fn), bytes] {
            fn();
            if (auto self = weak.lock()) self->Delivered(bytes);
        });
    }

    // On the strand: starts reading and the timer; the handshake must finish by the deadline.
    void Start(bool handshakeDeadline) {
        asio::error_code ec;
        // Turns off the delay TCP may add to gather small packets, since frames here are often
        // short. Failing to set it is no reason to give up the link, so the error is ignored.
        socket_.set_option(tcp::no_delay(true), ec);
        {
            // Enqueue reads fd_ from other threads, so it is published under the queue lock. Until
            // then it is -1 and frames take the queued path.
            std::lock_guard<std::mutex> lock(queueMutex_);
            fd_ = socket_.native_handle();
        }
        // Must be set before Tick, which measures the peer's silence from it; a default time point
        // would look like a very long silence.
        lastReceive_ = Clock::now();
        handshakeUntil_ = handshakeDeadline ? lastReceive_ + options_.handshakeTimeout : Clock::time_point::max();
        Read();
        Tick();
    }

    void HandshakeDone() {
        handshakeUntil_ = Clock::time_point::max();
        open = true;
    }

    // Any thread. False when the frame was not queued.
    bool Enqueue(Frame frame, Mode mode) {
        bool overflow = false;
        {
            // Held across the direct send as well. Two threads sending at once therefore cannot
            // mix the bytes of their frames or overtake a frame that is already queued.
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (closing_) return false;
            // Nothing queued or being written: send on the caller's thread, without waiting, rather
            // than waking a worker for it. What the socket does not take at once is queued.
            if (!writing_ && queue_.empty() && fd_ >= 0) {
                // MSG_DONTWAIT makes the call return when the socket buffer is full, and
                // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that
                // would end the process.
                ssize_t sent = ::send(fd_, frame->data(), frame->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(frame->size())) return true;
                // Only the unsent tail goes on: of a 1000-byte frame with 600 bytes taken, a new
                // 400-byte buffer remains. The original is left untouched because other links may
                // share it.
                if (sent > 0) frame = std::make_shared<const std::vector<uint8_t>>(frame->begin() + sent, frame->end());
                // An error is left for the strand's own write to find.
            }
            size_t n = frame->size();
            // queued_ counts waiting bytes and those being written. With a limit of 1000 and 900
            // queued, a 100-byte frame still fits and a 101-byte one is dropped.
            if (mode == Mode::Unreliable && queued_ + n > options_.unreliableQueueLimit) {
                ++counters_.unreliableDropped;
                return false;
            }
            // A guaranteed frame cannot be left out silently, so a peer too slow to keep its queue
            // under the limit loses the connection instead.
            if (mode == Mode::Guaranteed && queued_ + n > options_.guaranteedQueueLimit) {
                overflow = true;
            } else {
                queue_.push_back(frame);
                queued_ += n;
                if (!writing_) {
                    // Set under the lock by whoever finds no write running, so one chain of Write
                    // calls exists at a time. Two overlapping async_write calls on a socket could
                    // interleave their data.
                    writing_ = true;
                    asio::post(strand_, [self = shared_from_this()] { self->Write(); });
                }
            }
        }
        if (overflow) {
            ++counters_.overflowDisconnects;
            Close(DestroyReason::Overflow);
            return false;
        }
        return true;
    }

    // Any thread: closes at once.
    void Close(DestroyReason reason) {
        // Posted even when the caller is already on the strand, so the owner's onClosed never runs
        // inside this call and a caller may hold its own locks.
        asio::post(strand_, [self = shared_from_this(), reason] { self->CloseNow(reason); });
    }

    // Any thread: sends what is queued (and this last frame), then closes.
    void CloseAfter(const Frame& last, DestroyReason reason) {
        asio::post(strand_, [self = shared_from_this(), last, reason] {
            if (self->closed_) return;
            // The reason is stored for the completion handler in Write, which closes the link once
            // the queue has drained. Frames enqueued in the meantime are still accepted and go out
            // before the close.
            self->closeReason_ = reason;
            self->closeAfterFlush_ = true;
            bool startWrite = false, closeNow = false;
            {
                std::lock_guard<std::mutex> lock(self->queueMutex_);
                // The last frame may be null, meaning only flush and close. It skips the queue
                // limits, so a full queue cannot keep a goodbye or a refusal from being sent.
                if (last) {
                    self->queue_.push_back(last);
                    self->queued_ += last->size();
                }
                // When a write is under way nothing is started here: its completion sees
                // closeAfterFlush_ and finishes the job.
                if (!self->writing_) {
                    if (self->queue_.empty()) {
                        closeNow = true;
                    } else {
                        self->writing_ = true;
                        startWrite = true;
                    }
                }
            }
            // Done after the lock is released, since CloseNow and Write both take queueMutex_,
            // which is not recursive.
            if (closeNow)
                self->CloseNow(reason);
            else if (startWrite)
                self->Write();
        });
    }

    bool closed() const { return closed_; }

    // On the strand.
    void CloseNow(DestroyReason reason) {
        // Later calls do nothing, so the first reason is the one reported. closed_ is set before
        // any teardown because the handlers cancelled below still run, and they test it first.
        if (closed_) return;
        closed_ = true;
        open = false;
        {
            // fd_ goes to -1 under the lock before the socket closes. Otherwise a sender on
            // another thread could write to a descriptor number the system has already given to a
            // new connection. closing_ makes every later Enqueue return false.
            std::lock_guard<std::mutex> lock(queueMutex_);
            closing_ = true;
            fd_ = -1;
            // inflight_ is left alone: a write that is being cancelled may still refer to those
            // buffers until its handler has run.
            queue_.clear();
            queued_ = 0;
        }
        asio::error_code ec;
        timer_.cancel();
        throttleTimer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        if (cb_.onClosed) cb_.onClosed(*this, reason);
        cb_ = {};  // breaks any cycle through the owner's captures
    }

private:
    // One read is outstanding at a time, into a 16 KiB buffer that the next read overwrites, so
    // whoever wants to keep a payload must copy it. The handler's shared pointer keeps the link
    // alive until it has run.
    void Read() {
        socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](asio::error_code ec, size_t n) {
            if (self->closed_) return;
            // An orderly end of the stream arrives here as an error too, so both a closed and a
            // broken connection count as Left.
            if (ec) {
                self->CloseNow(DestroyReason::Left);
                return;
            }
            auto now = Clock::now();
            self->lastReceive_ = now;
            // Every received byte is charged, pings and frame headers included, before the frames
            // are looked at.
            self->Spend(n);
            bool keep = true;
            int frames = 0;
            auto status =
                self->reader_.Feed(self->readBuffer_.data(), n, [&](uint8_t kind, const uint8_t* p, size_t sz) {
                    ++frames;
                    // A ping has done its work by moving lastReceive_ and is not shown to the
                    // owner.
                    if (kind == FRAME_PING) return true;
                    if (kind == FRAME_BYE) {
                        keep = false;
                        // A goodbye with no payload, or with any first byte other than
                        // BYE_SERVER_FULL, is a plain departure.
                        self->CloseNow(sz >= 1 && p[0] == BYE_SERVER_FULL ? DestroyReason::ServerFull
                                                                          : DestroyReason::Left);
                        return false;
                    }
                    if (!self->cb_.onFrame || !self->cb_.onFrame(*self, kind, p, sz)) {
                        keep = false;
                        return false;
                    }
                    // The owner may have closed the link from inside the callback; the frames left
                    // in the buffer are then not handed on.
                    return !self->closed_;
                });
            // A zero or too large length leaves no way to find where the next frame begins, so the
            // connection cannot go on.
            if (status != FrameReader::Status::Ok) {
                ++self->counters_.protocolErrors;
                self->CloseNow(DestroyReason::Protocol);
                return;
            }
            // Bytes that only lengthen a frame begun earlier do not make it any less overdue.
            if (self->reader_.Buffered() == 0) {
                self->partial_ = false;
            } else if (frames > 0 || !self->partial_) {
                // The clock starts when a new incomplete frame begins, which is the case if this
                // read finished at least one frame or nothing was pending before. A peer that adds
                // one byte a second to the same frame keeps lastReceive_ fresh but not
                // partialSince_, so Tick still closes it after peerTimeout.
                self->partial_ = true;
                self->partialSince_ = now;
            }
            if (keep && !self->closed_) self->ReadOrPause();
        });
    }

    // On the strand: takes n received bytes off the connection's allowance.
    void Spend(size_t n) {
        // An allowance that refills at receiveRate bytes a second and holds at most one second's
        // worth; a rate of 0 means no limit. At a rate of 1000 it starts at 1000, and reading 1500
        // bytes leaves -500. It may go below zero because the bytes have been read already;
        // ReadOrPause makes up for it by waiting.
        if (options_.receiveRate == 0) return;
        auto now = Clock::now();
        double rate = static_cast<double>(options_.receiveRate);
        if (!rateStarted_) {
            rateStarted_ = true;
            allowance_ = rate;
        } else {
            allowance_ = std::min(rate, allowance_ + std::chrono::duration<double>(now - rateAt_).count() * rate);
        }
        rateAt_ = now;
        allowance_ -= static_cast<double>(n);
    }

    // On the strand: reads on unless the peer is over its rate or the handler has fallen too far
    // behind; exactly one of Read, the throttle timer or a pause is under way at any time.
    void ReadOrPause() {
        if (options_.receiveRate != 0 && allowance_ < 0) {
            ++counters_.receiveThrottles;
            throttled_ = true;
            // The time until the allowance is back at zero: -500 at 1000 bytes a second waits half
            // a second. While nothing is read, TCP flow control slows the sender down.
            auto wait = std::chrono::duration<double>(-allowance_ / static_cast<double>(options_.receiveRate));
            throttleTimer_.expires_after(std::chrono::duration_cast<Clock::duration>(wait));
            throttleTimer_.async_wait([self = shared_from_this()](asio::error_code ec) {
                if (ec || self->closed_) return;
                // Charges nothing and only adds what the elapsed time has earned, so that the
                // check in ReadOrPause sees the current allowance.
                self->Spend(0);
                self->throttled_ = false;
                self->lastReceive_ = Clock::now();
                // Goes through both checks again, because the handler backlog may have grown, or
                // the allowance may still be just below zero, when the timer fires.
                self->ReadOrPause();
            });
            return;
        }
        if (backlog_.load() > options_.handlerBacklog) {
            // Pausing starts above handlerBacklog and ends at half of it or less: with 100, it
            // stops at 101 and resumes at 50. After setting the flag the backlog is read again,
            // because the handler may have finished its last event before the flag was visible and
            // nobody would be left to resume. The exchange lets only one side resume; a resume
            // already posted by Delivered then finds the flag cleared and returns.
            paused_ = true;
            // The handler may have caught up before it could see the flag.
            if (backlog_.load() > options_.handlerBacklog / 2 || !paused_.exchange(false)) return;
        }
        Read();
    }

    // Handler threads.
    void Delivered(size_t bytes) {
        // The value after this subtraction, taken in one atomic step, so of several events
        // finishing together one is sure to see the final count.
        size_t left = backlog_ -= bytes;
        if (paused_.load() && left <= options_.handlerBacklog / 2)
            asio::post(strand_, [self = shared_from_this()] {
                if (self->closed_ || !self->paused_.exchange(false)) return;
                self->lastReceive_ = Clock::now();
                self->ReadOrPause();
            });
    }

    // Runs on the strand and only while writing_ is true. It moves a batch out of the queue so
    // that many small frames go out in one gathered write.
    void Write() {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            inflight_.clear();
            buffers_.clear();
            size_t bytes = 0;
            // The limits are tested before a frame is taken, so the batch may pass 256 KiB by one
            // frame: with 200 KiB gathered, a 100 KiB frame still joins. A single frame larger
            // than the limit therefore goes out as well.
            while (!queue_.empty() && inflight_.size() < 64 && bytes < 256 * 1024) {
                inflight_.push_back(std::move(queue_.front()));
                queue_.pop_front();
                bytes += inflight_.back()->size();
                // The buffers only point into the frames; inflight_ owns them until the write has
                // completed.
                buffers_.emplace_back(inflight_.back()->data(), inflight_.back()->size());
            }
            inflightBytes_ = bytes;
        }
        lastSend_ = Clock::now();
        asio::async_write(socket_, buffers_, [self = shared_from_this()](asio::error_code ec, size_t) {
            if (self->closed_) return;
            if (ec) {
                self->CloseNow(DestroyReason::Left);
                return;
            }
            bool more;
            {
                std::lock_guard<std::mutex> lock(self->queueMutex_);
                // The bytes are released only now, so what is being written has counted against
                // the queue limits until here.
                self->queued_ -= self->inflightBytes_;
                self->inflight_.clear();
                // The emptiness test and the clearing of writing_ share one lock. If they were
                // apart, Enqueue could add a frame in between, see writing_ still true and start
                // nothing, and the frame would stay behind.
                more = !self->queue_.empty();
                if (!more) self->writing_ = false;
            }
            if (more)
                self->Write();
            else if (self->closeAfterFlush_)
                self->CloseNow(self->closeReason_);
        });
    }

    // Checks the deadlines and sends keepalives, then arms itself again. The step is at most half
    // of peerTimeout, so a timeout is noticed in reasonable time: a keepalive of 30 s with a
    // timeout of 10 s ticks every 5 s. The floor of 1 ms keeps a zero setting from turning into a
    // busy loop.
    void Tick() {
        auto interval = options_.keepaliveInterval;
        if (interval > options_.peerTimeout / 2) interval = options_.peerTimeout / 2;
        if (interval.count() <= 0) interval = std::chrono::milliseconds(1);
        timer_.expires_after(interval);
        timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
            if (ec || self->closed_) return;
            auto now = Clock::now();
            // Also covers a refused link whose peer does not take the refusal, since only
            // HandshakeDone lifts this deadline.
            if (now >= self->handshakeUntil_) {
                ++self->counters_.protocolErrors;
                self->CloseNow(DestroyReason::Timeout);
                return;
            }
            // Waiting for our handler, or for the peer's rate, is not the peer's silence.
            if (self->paused_ || self->throttled_) self->lastReceive_ = self->partialSince_ = now;
            if (now - self->lastReceive_ > self->options_.peerTimeout) {
                self->CloseNow(DestroyReason::Timeout);
                return;
            }
            if (self->partial_ && now - self->partialSince_ > self->options_.peerTimeout) {
                ++self->counters_.partialFrameTimeouts;
                self->CloseNow(DestroyReason::Timeout);
                return;
            }
            // No pings before the handshake is done, as the first frame each side expects is a
            // handshake frame.
            if (self->open && now - self->lastSend_ >= self->options_.keepaliveInterval) {
                static const Frame ping = MakeFrame(FRAME_PING, nullptr, 0);
                self->Enqueue(ping, Mode::Guaranteed);
                // Set here because a frame that Enqueue sends directly does not touch lastSend_;
                // without this the next tick would ping again.
                self->lastSend_ = now;
            }
            self->Tick();
        });
    }

    // Declared before the socket and the timers, which are constructed from it.
    Strand strand_;
    // Events for the application run here one at a time and in the order they were delivered.
    Strand handlerStrand_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    asio::steady_timer throttleTimer_;
    double allowance_ = 0;  // bytes the peer may still send now; below zero it is over its rate
    Clock::time_point rateAt_{};
    bool rateStarted_ = false, throttled_ = false;
    const Options& options_;
    AtomicCounters& counters_;
    Callbacks cb_;
    FrameReader reader_;
    std::array<uint8_t, 16 * 1024> readBuffer_;
    Clock::time_point lastReceive_{}, lastSend_{}, handshakeUntil_{};
    bool partial_ = false;  // a frame has begun and is not complete
    Clock::time_point partialSince_{};

    // Guards queue_, queued_, writing_, closing_ and fd_. It is the innermost lock: the server
    // takes it while holding its own mutex, so never take an owner's mutex while holding this one.
    std::mutex queueMutex_;
    std::deque<Frame> queue_;
    std::vector<Frame> inflight_;
    std::vector<asio::const_buffer> buffers_;
    size_t queued_ = 0, inflightBytes_ = 0;
    bool writing_ = false, closing_ = false;
    int fd_ = -1;  // for sends from other threads while no write is under way

    std::atomic<bool> closed_{false};
    std::atomic<size_t> backlog_{0};
    std::atomic<bool> paused_{false};
    bool closeAfterFlush_ = false;
    DestroyReason closeReason_ = DestroyReason::Left;
};

// Worker threads around one io_context; stopping joins them all.
class Workers {
public:
    // A count of 0 or 1 still gives two threads.
    explicit Workers(int count) : count_(count < 2 ? 2 : count) {}
    asio::io_context io;

    void Start() {
        if (!threads_.empty()) return;
        // Without the guard, io.run() would return as soon as there was nothing to do, and the
        // threads would end before the first work arrived.
        guard_.emplace(io.get_executor());
        for (int i = 0; i < count_; ++i) threads_.emplace_back([this] { io.run(); });
    }
    // Tells the Close methods whether they run inside a handler, where waiting could block the
    // very thread that has to do the work.
    bool OnWorker() const {
        for (const auto& t : threads_)
            if (t.get_id() == std::this_thread::get_id()) return true;
        return false;
    }
    // Handlers still waiting in the queue are dropped, while those already running are finished
    // before join returns. The io_context is not restarted, so a pool serves for one Start and
    // Stop.
    void Stop() {
        guard_.reset();
        io.stop();
        for (auto& t : threads_)
            if (t.joinable()) {
                if (t.get_id() == std::this_thread::get_id())
                    t.detach();  // misuse: Close from a handler; never wait for ourselves
                else
                    t.join();
            }
        threads_.clear();
    }

private:
    int count_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Server

namespace {

// A connection over a limit, turned away before a link is made for it: what it has sent is read
// (so the close is not a reset that could swallow the answer), the busy refusal goes out, then it
// is closed. A fresh socket's empty send buffer always takes the few bytes at once.
void RefuseBusyAtOnce(tcp::socket& socket) {
    int fd = socket.native_handle();
    uint8_t scratch[1024];
    // At most 8 reads of 1 KiB, without waiting, so a peer that keeps sending cannot hold the
    // strand here.
    for (int i = 0; i < 8 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    uint8_t reason = REFUSE_BUSY;
    Frame refuse = MakeFrame(FRAME_REFUSE, &reason, 1);
    (void)!::send(fd, refuse->data(), refuse->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    asio::error_code ignore;
    socket.shutdown(tcp::socket::shutdown_send, ignore);
    socket.close(ignore);
}

// Tells a shortage in this process or system from an error of one connection; only the shortage
// makes the server pause before accepting again.
bool OutOfResources(const asio::error_code& ec) {
    int v = ec.value();
    return ec.category() == asio::system_category() && (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM);
}

}  // namespace

// Links refer to the options and counters here, and their callbacks capture this object as a bare
// pointer. Both pools must therefore have stopped before it is destroyed, which Close sees to.
struct SessionServer::Impl {
    explicit Impl(Options o)
        : options(o),
          handlerPool(o.handlerThreads),
          workers(o.workerThreads),
          acceptStrand(asio::make_strand(workers.io)),
          acceptor(acceptStrand),
          acceptPause(acceptStrand) {}

    Options options;
    AtomicCounters counters;
    // Declared before the I/O threads so that it outlives every link and strand made on them.
    Workers handlerPool;
    Workers workers;
    Strand acceptStrand;  // the acceptor's every step, its close included, runs here
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;
    ServerHandlers handlers;
    std::u16string serverName, sessionName;
    GUID application{};
    uint32_t maxPlayers = 0;
    uint16_t port = 0;
    bool hosting = false;
    std::atomic<bool> closing{false};
    // The host's own player has no Link and is not in players. Remote ids start at 2, and 0 marks
    // a link without a player.
    PlayerId localId = 1;
    std::atomic<PlayerId> nextId{2};

    mutable std::mutex mutex;  // guards links, players, join allowances and the links' handshake bookkeeping
    struct JoinAllowance {
        double tokens = 0;
        Clock::time_point at{};
    };
    std::unordered_map<std::string, JoinAllowance> joins;
    // Holds accepted links that are in their handshake, open or being closed; players holds just
    // the ones that were welcomed. OnClosed removes a link from both.
    std::unordered_map<Link*, std::shared_ptr<Link>> links;
    std::unordered_map<PlayerId, std::shared_ptr<Link>> players;
    // Signalled whenever a link is removed; Close waits on it for links to become empty.
    std::condition_variable drained;

    // Under the mutex: whether address may bring in one more player now.
    bool TakeJoin(const std::string& address) {
        if (options.joinRate <= 0) return true;
        auto now = Clock::now();
        // At least 1, because a join costs one whole token and a smaller cap could never be
        // reached. With joinRate 2 and joinBurst 3, an address may bring in three players at once
        // and then one every half second.
        double burst = std::max(1, options.joinBurst);
        auto refill = [&](JoinAllowance& a) {
            double t = a.tokens + std::chrono::duration<double>(now - a.at).count() * options.joinRate;
            a.tokens = std::min(burst, t);
            a.at = now;
        };
        // Addresses that have their whole burst back are forgotten, so the table stays small.
        if (joins.size() >= 1024)
            for (auto it = joins.begin(); it != joins.end();) {
                refill(it->second);
                it = it->second.tokens >= burst ? joins.erase(it) : std::next(it);
            }
        // An address seen for the first time starts with its full burst, the same state as one
        // that was forgotten, so forgetting changes no decision.
        auto [it, fresh] = joins.try_emplace(address, JoinAllowance{burst, now});
        if (!fresh) refill(it->second);
        if (it->second.tokens < 1.0) return false;
        it->second.tokens -= 1.0;
        return true;
    }

    // On the accept strand.
    void Accept() {
        if (closing) return;
        // The link is made before there is a connection because the accepted socket lives in it.
        // Each link gets its own strand on the handler pool: one player's events stay in order
        // while different players are served in parallel.
        auto link = std::make_shared<Link>(workers.io, asio::make_strand(handlerPool.io), options, counters);
        acceptor.async_accept(link->socket(), [this, link](asio::error_code ec) {
            if (closing) return;
            if (ec) {
                // This is what closing the acceptor produces, so accepting ends here.
                if (ec == asio::error::operation_aborted) return;
                ++counters.acceptFailures;
                // Other errors concern a single connection and accepting goes on at once. During a
                // shortage that would only spin, as the waiting connection would fail again
                // immediately.
                if (!OutOfResources(ec)) {
                    Accept();
                    return;
                }
                // Out of descriptors: the listen queue keeps the callers until some are freed.
                acceptPause.expires_after(options.acceptBackoff);
                acceptPause.async_wait([this](asio::error_code e) {
                    if (!e) Accept();
                });
                return;
            }
            Admit(link);
            Accept();
        });
    }

    // On the accept strand: takes the new connection into its handshake, or turns it away.
    void Admit(const std::shared_ptr<Link>& link) {
        asio::error_code ec;
        auto remote = link->socket().remote_endpoint(ec);
        std::string address = ec ? std::string() : remote.address().to_string();
        std::shared_ptr<Link> evicted;
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            int pendingAll = 0, pendingHere = 0;
            Link* oldest = nullptr;
            for (auto& [p, l] : links) {
                if (!l->pending) continue;
                ++pendingAll;
                if (l->address == address) ++pendingHere;
                if (!oldest || l->acceptedAt < oldest->acceptedAt) oldest = p;
            }
            // Tested before the total, so an address at its own limit is turned away and cannot
            // push out someone else's handshake.
            if (pendingHere >= options.maxHandshakesPerAddress) {
                busy = true;
            } else if (pendingAll >= options.maxHandshakes && oldest) {
                // Honest handshakes take one round trip; the one that has waited longest gives way.
                evicted = links[oldest];
                // Cleared under the lock, so the evicted link is no longer counted and OnFrame
                // will not admit it even if its hello arrives now.
                evicted->pending = false;
            }
            if (!busy) {
                link->address = address;
                link->acceptedAt = Clock::now();
                links[link.get()] = link;
            }
        }
        if (busy) {
            ++counters.busyRefusals;
            // This link was never entered in links, started or given callbacks, so no event
            // follows; the captured pointer alone keeps its socket alive until the refusal is out.
            asio::post(link->strand(), [link] { RefuseBusyAtOnce(link->socket()); });
            return;
        }
        if (evicted) {
            ++counters.busyRefusals;
            uint8_t reason = REFUSE_BUSY;
            evicted->CloseAfter(MakeFrame(FRAME_REFUSE, &reason, 1), DestroyReason::Protocol);
        }
        // Set before Start is posted, since the first frame may arrive as soon as reading begins.
        link->SetCallbacks(
            {[this](Link& l, uint8_t kind, const uint8_t* p, size_t n) { return OnFrame(l, kind, p, n); },
             [this](Link& l, DestroyReason r) { OnClosed(l, r); }});
        asio::post(link->strand(), [link] { link->Start(true); });
    }

    // On the link's strand.
    bool OnFrame(Link& link, uint8_t kind, const uint8_t* p, size_t n) {
        if (!link.open) {
            if (kind != FRAME_HELLO) return Refuse(link, REFUSE_BAD_HELLO);
            // All fields are read before a single test of ok, which works because a reader that
            // has run short returns zeros from then on.
            ByteReader r{p, n};
            uint8_t magic[4] = {};
            r.bytes(magic, 4);
            uint16_t version = r.u16();
            GUID app = r.guid();
            std::u16string name = r.name();
            if (!r.ok || std::memcmp(magic, kHelloMagic, 4) != 0) return Refuse(link, REFUSE_BAD_HELLO);
            if (version != kLayerVersion) return Refuse(link, REFUSE_WRONG_VERSION);
            if (!(app == application)) return Refuse(link, REFUSE_WRONG_APPLICATION);
            bool full, tooOften = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!link.pending) return false;  // given way to a newer handshake; its refusal is on its way
                // Counts remote players only, as the host's own player is not in the map.
                full = static_cast<int>(players.size()) >= options.maxConnections;
                // Asked only when there is room, so attempts on a full server use up none of the
                // address's allowance.
                if (!full) tooOften = !TakeJoin(link.address);
                if (!full && !tooOften) {
                    link.id = nextId++;
                    link.pending = false;
                    link.name = std::move(name);
                    // The welcome is queued before the link is among the players, so no record sent
                    // to everyone can reach the client ahead of it.
                    ByteWriter w;
                    w.u32(link.id);
                    w.u16(static_cast<uint16_t>(maxPlayers));
                    w.name(sessionName);
                    w.name(serverName);
                    link.Enqueue(MakeFrame(FRAME_WELCOME, w.out.data(), w.out.size()), Mode::Guaranteed);
                    players[link.id] = links[&link];
                }
            }
            if (full || tooOften) {
                ++counters.busyRefusals;
                if (tooOften) ++counters.joinRefusals;
                return Refuse(link, REFUSE_BUSY);
            }
            // After the welcome is queued: once open is set, Tick may send pings, and a client
            // that has not been welcomed accepts only a welcome or a refusal.
            link.HandshakeDone();
            // Copied because the event may run after the link is gone.
            PlayerId id = link.id;
            link.Deliver(
                [this, id] {
                    if (!closing && handlers.onCreatePlayer) handlers.onCreatePlayer(id, false);
                },
                0);
            return true;
        }
        // Read has already dealt with pings and goodbyes, so an open link may bring nothing but
        // non-empty data records here.
        if (kind != FRAME_DATA || n == 0) {
            ++counters.protocolErrors;
            link.CloseNow(DestroyReason::Protocol);
            return false;
        }
        PlayerId id = link.id;
        // The record is copied because p points into the link's read buffers, which the next read
        // reuses. Its size counts as backlog until the handler has returned.
        link.Deliver(
            [this, id, record = std::vector<uint8_t>(p, p + n)] {
                if (!closing && handlers.onReceive) handlers.onReceive(id, record.data(), record.size());
            },
            n);
        return true;
    }

    // Frees the handshake slot at once, then lets the refusal go out before the close. The false
    // result stops reading, so nothing the peer sends afterwards is looked at.
    bool Refuse(Link& link, uint8_t reason) {
        ++counters.refusedHandshakes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            link.pending = false;
        }
        link.CloseAfter(MakeFrame(FRAME_REFUSE, &reason, 1), DestroyReason::Protocol);
        return false;
    }

    void OnClosed(Link& link, DestroyReason reason) {
        bool wasPlayer = false;
        // Keeps the link alive past its removal from both maps, as it is still used below.
        std::shared_ptr<Link> keep;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = links.find(&link);
            if (it != links.end()) {
                keep = it->second;
                links.erase(it);
            }
            link.pending = false;
            // Only a link that was among the players produces a destroy event. The create event
            // was delivered earlier on the same strand, so the handler sees the two in that order.
            if (link.id != 0 && players.erase(link.id) > 0) wasPlayer = true;
        }
        drained.notify_all();
        if (wasPlayer) {
            PlayerId id = link.id;
            link.Deliver(
                [this, id, reason] {
                    if (!closing && handlers.onDestroyPlayer) handlers.onDestroyPlayer(id, reason);
                },
                0);
        }
    }

    // Returns a shared pointer, so the link stays valid after the lock is released even if it
    // closes meanwhile.
    std::shared_ptr<Link> Find(PlayerId id) const {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = players.find(id);
        return it == players.end() ? nullptr : it->second;
    }
};

SessionServer::SessionServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
SessionServer::~SessionServer() {
    Close();
}

void SessionServer::SetHandlers(ServerHandlers handlers) {
    impl_->handlers = std::move(handlers);
}
void SessionServer::SetServerName(std::u16string name) {
    impl_->serverName = std::move(name);
}

HRESULT SessionServer::Host(const GUID& application, std::u16string sessionName, uint32_t maxPlayers, uint16_t port,
                            const std::string& address) {
    Impl& m = *impl_;
    if (m.hosting) return NET_E_ALREADY;
    if (m.closing) return E_FAIL;
    asio::error_code ec;
    // Only a numeric address is accepted; host names are not resolved here.
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return NET_E_BAD_ADDRESS;
    tcp::endpoint ep(ip, port);
    m.acceptor.open(ep.protocol(), ec);
    if (ec) return E_FAIL;
    // Lets a restarted server rebind through TIME_WAIT; two listeners on one port still fail.
    m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    m.acceptor.bind(ep, ec);
    // The acceptor is closed again after a failure so that a later Host can open it anew, for
    // example on another port.
    if (ec) {
        asio::error_code ignore;
        m.acceptor.close(ignore);
        return ec == asio::error::address_in_use ? NET_E_ADDRESS_IN_USE : E_FAIL;
    }
    m.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignore;
        m.acceptor.close(ignore);
        return ec == asio::error::address_in_use ? NET_E_ADDRESS_IN_USE : E_FAIL;
    }
    // Read back from the socket because port 0 lets the system choose; Port() then returns the
    // real one.
    m.port = m.acceptor.local_endpoint(ec).port();
    m.application = application;
    m.sessionName = std::move(sessionName);
    m.maxPlayers = maxPlayers;
    // Everything above is written before the threads start, so they see it without a lock.
    m.hosting = true;
    m.handlerPool.Start();
    m.workers.Start();
    asio::post(m.acceptStrand, [&m] { m.Accept(); });
    // The server's own player, as every host has one.
    asio::post(m.handlerPool.io, [&m] {
        if (!m.closing && m.handlers.onCreatePlayer) m.handlers.onCreatePlayer(m.localId, true);
    });
    return S_OK;
}

uint16_t SessionServer::Port() const {
    return impl_->port;
}
PlayerId SessionServer::LocalPlayer() const {
    return impl_->localId;
}

PlayerInfoResult SessionServer::GetPlayerName(PlayerId id, std::u16string* name) const {
    if (id == impl_->localId) return PlayerInfoResult::InvalidPlayer;
    auto link = impl_->Find(id);
    // A player is in the map a moment before its link is marked open, and until then it is
    // reported as gone.
    if (!link || !link->open) return PlayerInfoResult::PlayerGone;
    // Read without the lock: the name is set before the link joins players and does not change
    // afterwards. A null name only asks whether the player is there.
    if (name) *name = link->name;
    return PlayerInfoResult::Ok;
}

void SessionServer::SendTo(PlayerId target, const void* data, size_t size, Mode mode) {
    Impl& m = *impl_;
    // Unusable requests are dropped without a report, as is a record for an id that is not
    // connected.
    if (m.closing || !m.hosting || data == nullptr || size == 0 || size > m.options.maxRecord) return;
    Frame frame = MakeFrame(FRAME_DATA, data, size);
    if (target != kAllPlayers) {
        if (auto link = m.Find(target)) link->Enqueue(frame, mode);
        return;
    }
    // The links are copied first so that the sends, each of which may enter the kernel, do not
    // hold up handshakes and lookups waiting for the mutex.
    std::vector<std::shared_ptr<Link>> all;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        all.reserve(m.players.size());
        for (auto& [id, link] : m.players) all.push_back(link);
    }
    for (auto& link : all) link->Enqueue(frame, mode);
}

void SessionServer::DestroyClient(PlayerId id) {
    DestroyClient(id, DestroyReason::Kicked);
}

void SessionServer::DestroyClient(PlayerId id, DestroyReason reason) {
    // Only ServerFull is told to the client; any other reason travels as a plain goodbye, which an
    // open client reports as ServerGone. The server's own destroy handler still gets the reason
    // passed in.
    uint8_t why = reason == DestroyReason::ServerFull ? BYE_SERVER_FULL : BYE_PLAIN;
    if (auto link = impl_->Find(id)) link->CloseAfter(MakeFrame(FRAME_BYE, &why, 1), reason);
}

void SessionServer::Close() {
    Impl& m = *impl_;
    // The first caller does the work and later ones return at once. From here on no queued event
    // reaches the application's handlers, since each of them tests closing.
    if (m.closing.exchange(true)) return;
    if (!m.hosting) return;
    std::promise<void> stopped;
    // The acceptor and its timer are used only on their strand, so they are closed there rather
    // than on the calling thread.
    asio::post(m.acceptStrand, [&m, &stopped] {
        asio::error_code ignore;
        m.acceptPause.cancel();
        m.acceptor.close(ignore);
        stopped.set_value();
    });
    bool inside = m.workers.OnWorker() || m.handlerPool.OnWorker();
    if (!inside) stopped.get_future().wait_for(std::chrono::seconds(2));
    std::vector<std::shared_ptr<Link>> all;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        for (auto& [p, link] : m.links) all.push_back(link);
    }
    Frame bye = MakeFrame(FRAME_BYE, nullptr, 0);
    for (auto& link : all) link->CloseAfter(bye, DestroyReason::Left);
    {
        std::unique_lock<std::mutex> lock(m.mutex);
        // Gives the links up to closeFlushTimeout to send what is queued and the goodbye. A peer
        // that does not read cannot hold the close any longer than that.
        m.drained.wait_for(lock, m.options.closeFlushTimeout, [&m] { return m.links.empty(); });
    }
    // I/O stops first, so no link can deliver further events while the handler pool is being
    // stopped.
    m.workers.Stop();
    m.handlerPool.Stop();  // waits for a handler still running
    std::lock_guard<std::mutex> lock(m.mutex);
    m.links.clear();
    m.players.clear();
}

Counters SessionServer::counters() const {
    return impl_->counters.Snapshot();
}

// ---------------------------------------------------------------------------------------------------------------
// Client

struct SessionClient::Impl {
    // The resolver and the retry timer are made on the control strand. linkOptions starts as a
    // copy, and Connect then lifts the receive limit in it.
    explicit Impl(Options o)
        : options(o),
          linkOptions(o),
          handlerPool(o.handlerThreads),
          workers(o.workerThreads),
          control(asio::make_strand(workers.io)),
          handlerStrand(asio::make_strand(handlerPool.io)),
          resolver(control),
          retryTimer(control) {}

    Options options;
    Options linkOptions;  // the server's own rate is not limited: what it relays is already capped
    AtomicCounters counters;
    Workers handlerPool;
    Workers workers;
    Strand control;  // resolving, retrying and their cancelling run here, one at a time
    // Shared by each attempt's link and by Terminate, so the termination event comes after every
    // record received before it.
    Strand handlerStrand;
    tcp::resolver resolver;
    asio::steady_timer retryTimer;
    ClientHandlers handlers;
    GUID application{};
    std::string host;
    uint16_t port = 0;
    std::u16string name;
    Clock::time_point retryUntil{};
    bool lastBusy = false;  // on the control strand: the last attempt was answered busy
    bool started = false;
    std::atomic<bool> closing{false};
    std::atomic<bool> terminated{false};

    std::mutex mutex;
    std::shared_ptr<Link> link;  // the current attempt or connection
    std::condition_variable drained;

    // On the control strand.
    void Attempt() {
        if (closing) return;
        resolver.async_resolve(
            host, std::to_string(port), [this](asio::error_code ec, tcp::resolver::results_type results) {
                if (closing) return;
                if (ec) {
                    Retry(false);
                    return;
                }
                // Each attempt gets a new link, as a closed one cannot be started again. The host
                // is resolved anew as well, so a changed address is picked up.
                auto l = std::make_shared<Link>(workers.io, handlerStrand, linkOptions, counters);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Close sets closing before it takes this mutex to look at link. Either it
                    // finds the link stored here, or this test sees closing; no attempt can slip
                    // between the two.
                    if (closing) return;
                    link = l;
                }
                asio::post(l->strand(), [this, l, results] {
                    if (closing || l->closed()) return;
                    asio::async_connect(l->socket(), results, [this, l](asio::error_code ec2, const tcp::endpoint&) {
                        if (closing || l->closed()) return;
                        if (ec2) {
                            // A failed connect has no callbacks yet and so no OnClosed; the retry
                            // has to be asked for here.
                            asio::post(control, [this] { Retry(false); });
                            return;
                        }
                        l->SetCallbacks({[this](Link& k, uint8_t kind, const uint8_t* p, size_t n) {
                                             return OnFrame(k, kind, p, n);
                                         },
                                         [this](Link& k, DestroyReason r) { OnClosed(k, r); }});
                        l->Start(true);
                        // Magic, layer version, application and name, in the order in which the
                        // server's OnFrame reads them.
                        ByteWriter w;
                        w.bytes(kHelloMagic, 4);
                        w.u16(kLayerVersion);
                        w.guid(application);
                        w.name(name);
                        l->Enqueue(MakeFrame(FRAME_HELLO, w.out.data(), w.out.size()), Mode::Guaranteed);
                    });
                });
            });
    }

    // On the control strand.
    void Retry(bool busy) {
        if (closing) return;
        lastBusy = busy;
        // Gives up when the next attempt would begin after the window. With a window of 10 s and
        // an interval of 3 s, a failure at 6 s is tried again at 9 s, while one at 8 s ends the
        // connection attempt.
        if (Clock::now() + options.connectRetryInterval > retryUntil) {
            Terminate(busy ? DestroyReason::Busy : DestroyReason::ServerGone);
            return;
        }
        retryTimer.expires_after(options.connectRetryInterval);
        retryTimer.async_wait([this](asio::error_code ec) {
            if (!ec) Attempt();
        });
    }

    // On the link's strand.
    bool OnFrame(Link& l, uint8_t kind, const uint8_t* p, size_t n) {
        if (!l.open) {
            if (kind == FRAME_REFUSE) {
                // Stored before CloseNow, which calls OnClosed straight away and there decides
                // from it between a retry and the end. A refusal without a reason counts as a bad
                // hello.
                l.refusal = n >= 1 ? p[0] : static_cast<uint8_t>(REFUSE_BAD_HELLO);
                ++counters.refusedHandshakes;
                if (l.refusal == REFUSE_BUSY) ++counters.busyRefusals;
                l.CloseNow(DestroyReason::Protocol);
                return false;
            }
            if (kind != FRAME_WELCOME) {
                ++counters.protocolErrors;
                l.refusal = REFUSE_BAD_HELLO;
                l.CloseNow(DestroyReason::Protocol);
                return false;
            }
            ByteReader r{p, n};
            // The player id is all that is taken from the welcome; the limit and the names after
            // it are not read.
            PlayerId self = r.u32();
            if (!r.ok) {
                ++counters.protocolErrors;
                l.refusal = REFUSE_BAD_HELLO;
                l.CloseNow(DestroyReason::Protocol);
                return false;
            }
            l.id = self;
            l.HandshakeDone();
            l.Deliver(
                [this, self] {
                    if (!closing && handlers.onConnected) handlers.onConnected(self);
                },
                0);
            return true;
        }
        if (kind != FRAME_DATA || n == 0) {
            ++counters.protocolErrors;
            l.CloseNow(DestroyReason::Protocol);
            return false;
        }
        l.Deliver(
            [this, record = std::vector<uint8_t>(p, p + n)] {
                if (!closing && handlers.onReceive) handlers.onReceive(record.data(), record.size());
            },
            n);
        return true;
    }

    // On the link's strand.
    void OnClosed(Link& l, DestroyReason r) {
        drained.notify_all();
        if (closing) return;
        // No id means the link was lost before a welcome.
        if (l.id == 0) {
            // Never welcomed: a busy server, or one that closed during the handshake, is tried again;
            // a refusal of the application, the version or the hello is final.
            bool final = l.refusal != 0 && l.refusal != REFUSE_BUSY;
            if (final || r == DestroyReason::ServerFull) {
                Terminate(r == DestroyReason::ServerFull ? r : DestroyReason::Protocol);
                return;
            }
            bool busy = l.refusal == REFUSE_BUSY;
            // Retry uses the control strand's timer, and this runs on the link's strand.
            asio::post(control, [this, busy] { Retry(busy); });
            return;
        }
        // Once connected there is no reconnecting. Left means the server went away, which is
        // reported as ServerGone; other reasons are passed on as they are.
        Terminate(r == DestroyReason::Left ? DestroyReason::ServerGone : r);
    }

    // Any thread: the one termination event, on the handler threads after everything before it.
    void Terminate(DestroyReason r) {
        // The exchange lets only the first reason through, whichever thread it comes from.
        if (closing || terminated.exchange(true)) return;
        asio::post(handlerStrand, [this, r] {
            if (!closing && handlers.onTerminated) handlers.onTerminated(r);
        });
    }
};

SessionClient::SessionClient(Options options) : impl_(std::make_unique<Impl>(options)) {}
SessionClient::~SessionClient() {
    Close();
}

void SessionClient::SetHandlers(ClientHandlers handlers) {
    impl_->handlers = std::move(handlers);
}

// Returns before anything is resolved. The outcome comes through onConnected, or through
// onTerminated once the retry window has run out or the server's refusal is final. An object
// connects once; it cannot be used again after Close.
HRESULT SessionClient::Connect(const GUID& application, const std::string& host, uint16_t port,
                               std::u16string playerName) {
    Impl& m = *impl_;
    if (m.started) return NET_E_ALREADY;
    if (m.closing) return E_FAIL;
    if (host.empty() || port == 0) return E_INVALIDARG;
    m.linkOptions.receiveRate = 0;
    m.application = application;
    m.host = host;
    m.port = port;
    m.name = std::move(playerName);
    m.retryUntil = Clock::now() + m.options.connectRetryWindow;
    m.started = true;
    m.handlerPool.Start();
    m.workers.Start();
    asio::post(m.control, [&m] { m.Attempt(); });
    return NET_PENDING;
}

bool SessionClient::IsConnected() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->link && impl_->link->open;
}

HRESULT SessionClient::Send(const void* data, size_t size, Mode mode) {
    Impl& m = *impl_;
    if (data == nullptr || size == 0) return E_INVALIDARG;
    if (size > m.options.maxRecord) return NET_E_TOO_LARGE;
    std::shared_ptr<Link> l;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        l = m.link;
    }
    if (m.closing || !l || !l->open) return NET_E_NOT_CONNECTED;
    // The result of Enqueue is not passed on, so S_OK means the record was handed over, not that
    // it was sent: an unreliable one may be dropped at the queue limit.
    l->Enqueue(MakeFrame(FRAME_DATA, data, size), mode);
    return S_OK;
}

void SessionClient::Close() {
    Impl& m = *impl_;
    if (m.closing.exchange(true)) return;
    if (!m.started) return;
    std::promise<void> cancelled;
    // Cancels a pending lookup or retry on the strand that owns them. An Attempt that still runs
    // afterwards finds closing set and returns.
    asio::post(m.control, [&m, &cancelled] {
        m.retryTimer.cancel();
        m.resolver.cancel();
        cancelled.set_value();
    });
    bool inside = m.workers.OnWorker() || m.handlerPool.OnWorker();
    if (!inside) cancelled.get_future().wait_for(std::chrono::seconds(2));
    std::shared_ptr<Link> l;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        l = m.link;  // no new attempt is made once closing is set under this lock
    }
    if (l) {
        l->CloseAfter(MakeFrame(FRAME_BYE, nullptr, 0), DestroyReason::Left);
        // A link still connecting closes without an event, so this looks again now and then.
        auto until = Clock::now() + m.options.closeFlushTimeout;
        std::unique_lock<std::mutex> lock(m.mutex);
        while (!l->closed() && Clock::now() < until) m.drained.wait_for(lock, std::chrono::milliseconds(5));
    }
    // Same order as on the server: first the threads that produce events, then those that run
    // them.
    m.workers.Stop();
    m.handlerPool.Stop();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.link.reset();
}

Counters SessionClient::counters() const {
    return impl_->counters.Snapshot();
}

}  // namespace plat::net
