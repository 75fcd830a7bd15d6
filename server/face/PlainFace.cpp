// Plain log lines on standard output; administrator lines read from standard input.
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/text.h"
#include "server/face/Faces.h"

namespace {

// Lines leave on a thread of their own, so a slow or stalled standard output never holds up the
// main loop; past kMaxWaiting lines the newest are dropped and their number written once the
// output moves again.
class LogWriter {
public:
    static constexpr size_t kMaxWaiting = 4096;

    void Add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.size() >= kMaxWaiting) {
            ++dropped_;
            return;
        }
        waiting_.push_back(std::move(line));
        cv_.notify_one();
    }

    // Waits a little for the last lines, then stops the thread.
    void Finish() {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::unique_lock<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_one();
        done_.wait_until(lock, until, [this] { return finished_; });
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !waiting_.empty() || dropped_ > 0; });
            if (waiting_.empty() && dropped_ == 0) break;  // stopping, and everything is out
            std::string out;
            while (!waiting_.empty() && out.size() < 64 * 1024) {
                out += waiting_.front();
                waiting_.pop_front();
            }
            if (dropped_ > 0 && waiting_.empty()) {
                out += "(" + std::to_string(dropped_) + " log lines dropped: the output was too slow)\n";
                dropped_ = 0;
            }
            lock.unlock();
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            lock.lock();
        }
        finished_ = true;
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_, done_;
    std::deque<std::string> waiting_;
    uint64_t dropped_ = 0;
    bool stop_ = false, finished_ = false;
};

class PlainFace : public IServerFace {
public:
    PlainFace() : writer_(std::make_shared<LogWriter>()) {
        // The thread holds the writer itself: if the output never moves again, it is left behind
        // at exit without touching this face.
        std::thread([w = writer_] { w->Run(); }).detach();
    }
    ~PlainFace() override { writer_->Finish(); }

    const char* name() const override { return "plain"; }

    void AddLogLine(const std::string& line) override {
        std::string out = plat::Cp1252ToUtf8(plat::ReplaceControlChars(line));
        out += '\n';
        writer_->Add(std::move(out));
    }

    void Poll(std::vector<std::string>* adminLines, bool*) override {
        // Bounded: a fast writer on standard input cannot hold up the loop.
        for (int reads = 0; !eof_ && reads < 16; ++reads) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            char buf[4096];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                eof_ = true;  // no more lines; the server keeps running until told to stop
                break;
            }
            pending_.append(buf, static_cast<size_t>(n));
            if (pending_.size() > 64 * 1024) pending_.clear();
        }
        size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            AdminLineModel model;
            model.Type(line);
            std::string ansi = model.Submit();
            if (!ansi.empty() && adminLines) adminLines->push_back(ansi);
        }
    }

    void ShowMessageBox(const ServerMessage& box) override {
        std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
        std::fflush(stderr);
    }

private:
    std::shared_ptr<LogWriter> writer_;
    std::string pending_;
    bool eof_ = false;
};

}  // namespace

std::unique_ptr<IServerFace> OpenPlainFace() {
    return std::make_unique<PlainFace>();
}

std::unique_ptr<IServerFace> OpenServerFace(const std::atomic<bool>& quit) {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        if (auto face = OpenTerminalFace(quit)) return face;
    if (auto face = OpenDesktopFace()) return face;
    return OpenPlainFace();
}
