/*
 * Runs a program as a child process with its standard streams on pipes or a pseudo-terminal, so
 * that a test can watch, feed, resize and stop it. The constructor spawns the child and then
 * starts two reader threads, which cut its output into lines and also keep standard output as one
 * raw text. The waiting methods sleep on the condition variable those readers notify, under the
 * mutex that guards the stored output. Alive and Stop share the reaped flag, because a child's
 * exit status can be collected only once.
 */
#include "server/support/ServerProcess.h"

#include <fcntl.h>
#include <net/if.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {

bool EnterOwnNetworkNamespace(std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    // A new network namespace starts with loopback down. The socket carries no traffic; it is only
    // a handle for the interface ioctls.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok) *why = std::string("bringing up loopback: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return ok;
}

ServerProcess::ServerProcess(Start start, const std::string& program) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see its end. The copies made by dup2 below do not inherit the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    int master = -1, slave = -1;
    if (start.terminal) {
        winsize ws{start.rows, start.cols, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, start.terminal ? slave : in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, start.terminal ? slave : out[1], 1);
    // Errors keep their own pipe even on a terminal, so the two line lists stay separate.
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, VOLTRIX_GAME_DIR);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        if (!start.keepDisplay && (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
        if (start.terminal && s.rfind("TERM=", 0) == 0) continue;
        env.push_back(s);
    }
    if (start.terminal) env.push_back("TERM=xterm");
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, since a growing vector may move its strings.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends; with a write end still open here, the readers would never
    // reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (start.terminal) {
        close(slave);
        close(in_);
        close(out_);
        // Both directions use the one master, duplicated so that in_ and out_ can each be closed
        // on their own.
        in_ = dup(master);
        out_ = master;
    }
    outReader_ = std::thread([this] { ReadLoop(out_, &out_lines_); });
    errReader_ = std::thread([this] { ReadLoop(err_, &err_lines_); });
}

void ServerProcess::Resize(unsigned short rows, unsigned short cols) {
    winsize ws{rows, cols, 0, 0};
    if (out_ >= 0 && ioctl(out_, TIOCSWINSZ, &ws) == 0 && pid_ > 0) kill(pid_, SIGWINCH);
}

void ServerProcess::HoldOutput(bool hold) {
    // With a small pipe the child's writes block soon after reading stops. A read already in
    // progress may still deliver one more chunk.
    if (hold && out_ >= 0) fcntl(out_, F_SETPIPE_SZ, 4096);
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    cv_.notify_all();
}

ServerProcess::~ServerProcess() {
    // A reader still held would never finish, and the join below would hang. The descriptors it
    // reads are closed only after that join.
    HoldOutput(false);
    if (pid_ > 0 && !reaped_) Stop(std::chrono::seconds(5));
    if (in_ >= 0) close(in_);
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void ServerProcess::ReadLoop(int fd, std::vector<std::string>* lines) {
    std::string pending;
    char buf[4096];
    for (;;) {
        if (lines == &out_lines_) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !hold_; });
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // the program ended (or closed its side)
        pending.append(buf, static_cast<size_t>(n));
        if (lines == &out_lines_) {
            std::lock_guard<std::mutex> lock(mutex_);
            raw_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
        size_t nl;
        // Chunks "rea" and "dy\nx" yield the line "ready" and leave "x" pending. Text without a
        // final newline reaches raw_ but never the line list.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines->push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            cv_.notify_all();
        }
    }
}

bool ServerProcess::Wait(std::vector<std::string>* lines, const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole list is searched before sleeping, so a line that came before the call counts too.
    return cv_.wait_for(lock, limit, [&] {
        for (const auto& l : *lines)
            if (l == text) return true;
        return false;
    });
}

bool ServerProcess::WaitLine(const std::string& text, std::chrono::milliseconds limit) {
    return Wait(&out_lines_, text, limit);
}
bool ServerProcess::WaitErrorLine(const std::string& text, std::chrono::milliseconds limit) {
    return Wait(&err_lines_, text, limit);
}

bool ServerProcess::WaitOutput(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return raw_.find(text) != std::string::npos; });
}

std::vector<std::string> ServerProcess::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_lines_;
}
std::vector<std::string> ServerProcess::ErrorLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_lines_;
}

void ServerProcess::WriteLine(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(in_, l.data(), l.size());
}

bool ServerProcess::Alive() {
    if (pid_ <= 0 || reaped_) return false;
    int st;
    // WNOHANG gives 0 while the child runs; getting its pid back also reaps it, so the status is
    // saved for Stop.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = st;
        return false;
    }
    return true;
}

int ServerProcess::Stop(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    // A child blocked on a full pipe might never get to act on SIGTERM, so its output flows again
    // first.
    HoldOutput(false);
    if (!reaped_) {
        kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + limit;
        while (!reaped_) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = st;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                reaped_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // An exit with code 3 gives 3; death by a signal gives -1.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace testsupport
