// Program starts, observed through stand-in programs in a temporary installed layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "frontend/VoltrixFrontEnd.h"
#include "platform/process/Process.h"
#include "tests/frontend/Layout.h"

namespace fs = std::filesystem;

namespace {

using Report = std::map<std::string, std::string>;

// Waits (bounded) for a stand-in's report and parses its key=value lines.
bool WaitForReport(const std::string& path, Report* out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream in(fetest::ReadBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) (*out)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

void ReapChildren() {
    for (int i = 0; i < 100 && waitpid(-1, nullptr, WNOHANG) > 0; ++i) {
    }
}

struct StartFixture : ::testing::Test {
    // A game folder with a space and a backslash in its name (both legal here), the stand-ins in the
    // programs' places.
    fetest::Layout l{"my game\\folder"};
    std::string reports = l.tmp.path() + "/reports";
    int leakedFd = -1;

    void SetUp() override {
        fs::create_directory(reports);
        setenv("VOLTRIX_STANDIN_REPORT", reports.c_str(), 1);
        for (const char* name : {"VoltrixGameServer", "Voltrix"}) fs::copy_file(STANDIN_PATH, l.game + "/" + name);
        // A descriptor of ours without close-on-exec, which a child must not get.
        leakedFd = open("/dev/null", O_RDONLY);
        ASSERT_GE(leakedFd, 3);
    }
    void TearDown() override {
        if (leakedFd >= 0) close(leakedFd);
        ReapChildren();
    }
};

}  // namespace

TEST_F(StartFixture, EachModeStartsItsProgramsInTheirFolders) {
    struct Case {
        frontend::Mode mode;
        bool server, client;
    };
    for (const Case c :
         {Case{frontend::Mode::DedicatedServer, true, false}, Case{frontend::Mode::LocalServer, true, true},
          Case{frontend::Mode::SelectServer, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        for (const auto& e : fs::directory_iterator(reports)) fs::remove(e.path());
        fetest::FakeHost host(l.bin);
        host.realStarts = true;
        frontend::TForm1 form(host);
        fs::remove_all(l.frontEnd + "/Config");
        form.FormCreate();
        form.ListBox1.items = {"Home"};
        form.ListBox2.items = {"127.0.0.1"};
        form.ListBox1.itemIndex = 0;
        form.SelectMode(c.mode);
        form.EditNick.text = "Ace";
        form.ButtonStartGameClick();
        ASSERT_TRUE(host.messages.empty());
        form.FormDestroy();
        // The Config folder is made beside Bin and both lists are saved there.
        EXPECT_EQ(fetest::ReadBytes(l.names()), "Home\r\n");
        EXPECT_EQ(fetest::ReadBytes(l.ips()), "127.0.0.1\r\n");

        Report server, client;
        if (c.server) {
            ASSERT_TRUE(WaitForReport(reports + "/VoltrixGameServer.txt", &server));
            EXPECT_EQ(server["cwd"], l.bin);
            EXPECT_EQ(server["argc"], "1");
            EXPECT_EQ(server["argv0"], l.game + "/VoltrixGameServer");
            EXPECT_EQ(server["own_session"], "1");
            EXPECT_EQ(server["stdin_null"], "1");
            EXPECT_EQ(server["extra_fds"], "");
        }
        if (c.client) {
            ASSERT_TRUE(WaitForReport(reports + "/Voltrix.txt", &client));
            EXPECT_EQ(client["cwd"], l.game);
            EXPECT_EQ(client["argc"], "1");
            EXPECT_EQ(client["extra_fds"], "");
        }
        // The program not asked for never starts.
        ReapChildren();
        EXPECT_EQ(fs::exists(reports + "/VoltrixGameServer.txt"), c.server);
        EXPECT_EQ(fs::exists(reports + "/Voltrix.txt"), c.client);
    }
}

TEST_F(StartFixture, ExitStartsNothing) {
    fetest::FakeHost host(l.bin);
    host.realStarts = true;
    frontend::TForm1 form(host);
    form.FormCreate();
    form.ButtonExitClick();
    form.FormDestroy();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::is_empty(reports));
}

TEST_F(StartFixture, StartProgramTakesPathsLiterallyAndReportsFailures) {
    // A relative program is ours, not the child's after it changed folder; arguments stay whole.
    testsupport::ScopedCwd cwd(l.game);
    int pid = -1;
    std::string error;
    ASSERT_TRUE(plat::StartProgram("./Voltrix", {l.bin, {"a b", "$(false)"}}, &pid, &error)) << error;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Report r;
    ASSERT_TRUE(WaitForReport(reports + "/Voltrix.txt", &r));
    EXPECT_EQ(r["cwd"], l.bin);
    EXPECT_EQ(r["argc"], "3");

    // Never searched on PATH, never through a shell.
    EXPECT_FALSE(plat::StartProgram("sh", {}, &pid, &error));
    EXPECT_FALSE(plat::StartProgram(l.game + "/NoSuchProgram", {}, &pid, &error));
    EXPECT_NE(error.find("NoSuchProgram"), std::string::npos) << error;
    EXPECT_FALSE(plat::StartProgram("", {}, &pid, &error));
}
