// A temporary installed layout (<game>/FrontEnd/Bin with Config, Music and CutScene beside Bin) and a
// host that records what the launcher's forms do outside themselves.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/VoltrixFrontEnd.h"
#include "support/TempDir.h"

namespace fetest {

// A file that cannot be opened gives the same "" as an empty one, so a test that must tell them
// apart has to check for existence too.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// The constructor makes the folders but none of the list or configuration files, so a test starts
// without server lists until it writes them. Voltrix.cfg belongs in the game folder, above
// FrontEnd, while both lists belong in Config.
struct Layout {
    explicit Layout(const std::string& gameName = "game") {
        game = tmp.path() + "/" + gameName;
        frontEnd = game + "/FrontEnd";
        bin = frontEnd + "/Bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(frontEnd + "/Config");
        std::filesystem::create_directories(frontEnd + "/Music");
        std::filesystem::create_directories(frontEnd + "/CutScene");
    }
    std::string names() const { return frontEnd + "/Config/ServerNames.cfg"; }
    std::string ips() const { return frontEnd + "/Config/ServerIPs.cfg"; }
    std::string cfg() const { return game + "/Voltrix.cfg"; }

    testsupport::TempDir tmp;
    std::string game, frontEnd, bin;
};

class FakeMusic : public frontend::MusicPlayer {
public:
    // The path is recorded before the outcome is decided, so a failed opening still shows up in
    // opened. The error text is written only when fail is set, which must happen before the form
    // opens its music.
    bool OpenAndPlay(const std::string& path, std::string* error) override {
        opened.push_back(path);
        if (fail) *error = "no sound here";
        playing = !fail;
        return !fail;
    }
    void Play() override { ++replays; }
    // Reports the end of the music once when ended is set.
    bool PollPlayEnd() override { return std::exchange(ended, false); }
    // Counts each call, even when nothing is playing, so a test can require exactly one close.
    void Close() override {
        ++closes;
        playing = false;
    }
    bool fail = false;
    bool ended = false;
    bool playing = false;
    int replays = 0;
    int closes = 0;
    std::vector<std::string> opened;
};

// Stands in for the desktop: messages, clipboard, title and program starts end up in public
// fields, and Terminate only counts, so the test runs on after an exit and can still call
// FormDestroy itself.
class FakeHost : public frontend::FrontEndHost {
public:
    explicit FakeHost(std::string dir, std::string address = "192.168.1.7")
        : dir_(std::move(dir)), address_(std::move(address)) {}
    void SetApplicationTitle(const std::string& t) override { title = t; }
    void ShowIntro() override { ++intros; }
    std::string ProgramDir() override { return dir_; }
    std::string LocalAddress() override { return address_; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void SetClipboardText(const std::string& text) override { clipboard = text; }
    frontend::MusicPlayer& Music() override { return music; }
    // The path and working folder are recorded in call order. A process is launched through the
    // base class only when realStarts is set.
    void StartProgram(const std::string& path, const std::string& workDir) override {
        starts.emplace_back(path, workDir);
        if (realStarts) FrontEndHost::StartProgram(path, workDir);
    }
    void Terminate() override { ++terminates; }

    std::string title;
    int intros = 0;
    int terminates = 0;
    bool realStarts = false;
    std::string clipboard;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> starts;
    FakeMusic music;

private:
    std::string dir_, address_;
};

}  // namespace fetest
