// An X server (Xvfb) of the test process's own, for windows that must keep the keyboard focus or
// that run in a network namespace of their own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// An X display of this test process's own (Xvfb), so that windows of tests running beside it
// never take the keyboard focus from this one. Without Xvfb the inherited display stays.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return;
        }
        name_ = ":" + number;
    }
    ~PrivateDisplay() { Stop(); }
    const std::string& name() const { return name_; }
    // Started once per process and ended at exit, after everything that still talks to it.
    static const std::string& Ensure() {
        static PrivateDisplay* display = [] {
            auto* d = new PrivateDisplay();
            std::atexit([] { Instance()->Stop(); });
            return d;
        }();
        Instance() = display;
        return display->name_;
    }

private:
    static PrivateDisplay*& Instance() {
        static PrivateDisplay* p = nullptr;
        return p;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testsupport
