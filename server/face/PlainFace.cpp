// Plain log lines on standard output; administrator lines read from standard input.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/text.h"
#include "server/face/Faces.h"

namespace {

class PlainFace : public IServerFace {
public:
    const char* name() const override { return "plain"; }

    void AddLogLine(const std::string& line) override {
        std::string out = plat::Cp1252ToUtf8(plat::ReplaceControlChars(line));
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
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
