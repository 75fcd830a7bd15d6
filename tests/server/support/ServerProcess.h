// The real VoltrixGameServer in its plain face, started by a test, and a network namespace of the
// test's own so that the fixed game port is free.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Moves this process into a fresh network namespace with loopback up. False (with the reason) when
// namespaces are not available here. Call before starting any thread.
bool EnterOwnNetworkNamespace(std::string* why);

class ServerProcess {
public:
    struct Start {
        bool keepDisplay = false;  // leave DISPLAY set, so that it may open its desktop window
        bool terminal = false;     // run it on a pseudo-terminal (its terminal face), 80 x 24 unless given
        unsigned short rows = 24, cols = 80;
    };
    // Starts the program from the installed layout; by default with no display and no terminal, so
    // it takes its plain face.
    ServerProcess() : ServerProcess(Start{}) {}
    explicit ServerProcess(Start start,
                           const std::string& program = std::string(VOLTRIX_GAME_DIR) + "/VoltrixGameServer");
    ~ServerProcess();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits for a standard-output line equal to text; false after the limit.
    bool WaitLine(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool WaitErrorLine(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for text anywhere in standard output (a terminal face's screen output included).
    bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::vector<std::string> Lines();
    std::vector<std::string> ErrorLines();
    void WriteLine(const std::string& line);
    // Stops reading the program's standard output (shrunk to one page), as a stalled terminal or
    // an undrained pipe would; false lets it flow again.
    void HoldOutput(bool hold);
    // A terminal face's window changes size (as a terminal tells it), so it draws itself anew.
    void Resize(unsigned short rows, unsigned short cols);
    bool Alive();
    // SIGTERM and wait; the exit status, or -1 when it had to be killed.
    int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void ReadLoop(int fd, std::vector<std::string>* lines);
    bool Wait(std::vector<std::string>* lines, const std::string& text, std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool hold_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> out_lines_, err_lines_;
    std::string raw_;
    std::thread outReader_, errReader_;
};

}  // namespace testsupport
