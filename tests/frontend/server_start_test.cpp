// "Start Server Only" starts the real game server, which then takes a player on port 6000; "Start
// Server and Client" also starts the real game, which joins it. Each in a network namespace of its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "frontend/VoltrixFrontEnd.h"
#include "server/support/ProtocolClient.h"
#include "server/support/ServerProcess.h"
#include "support/PrivateDisplay.h"
#include "tests/frontend/Layout.h"

using namespace std::chrono_literals;

namespace {

// Our child running the program at path, or -1.
pid_t FindChild(const std::string& path) {
    DIR* d = opendir("/proc");
    if (!d) return -1;
    pid_t found = -1;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        // atoi gives 0 for entries such as "self" or "meminfo", which are not processes.
        if (pid <= 0) continue;
        char exe[PATH_MAX];
        const std::string link = "/proc/" + std::string(e->d_name) + "/exe";
        const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
        // The link can't be read for kernel threads, for some other users' processes or for one
        // that has just ended; these are passed over.
        if (n <= 0) continue;
        // readlink writes no ending zero; the size less one above leaves room for it.
        exe[n] = 0;
        // The whole path must match. A child that has forked but not yet run its program still
        // shows this test's own path, so it is found on a later scan.
        if (path == exe && getpgid(pid) >= 0) {
            found = pid;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

TEST(RealServerStart, StartServerOnlyStartsTheGameServer) {
    std::string why;
    // The namespace must be entered before the server starts, because children inherit it; client
    // and server then meet on the same private port 6000.
    if (!testsupport::EnterOwnNetworkNamespace(&why))
        GTEST_SKIP() << "needs a network namespace of its own (unshare -n) to use port 6000: " << why;
    // Without a display the server runs in its plain face.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    fetest::Layout l;
    const std::string server = l.game + "/VoltrixGameServer";
    // A real copy is needed: /proc shows the target of a symbolic link, so a linked server would
    // not match the path given to FindChild.
    std::filesystem::copy_file(std::string(VOLTRIX_GAME_DIR) + "/VoltrixGameServer", server);

    fetest::FakeHost host(l.bin);
    host.realStarts = true;
    frontend::TForm1 form(host);
    form.FormCreate();
    form.SelectMode(frontend::Mode::DedicatedServer);
    form.ButtonStartGameClick();
    ASSERT_TRUE(form.StartServer);
    form.FormDestroy();

    pid_t pid = -1;
    // Up to 200 scans with 10 ms between them, so the server has at least two seconds to appear.
    for (int i = 0; i < 200 && pid < 0; ++i) {
        pid = FindChild(server);
        if (pid < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(pid, 0) << "the server did not start";
    {
        testsupport::ProtocolClient client("Ace");
        EXPECT_GE(client.Join(10000ms), 0) << "the started server took no player";
        client.Close();
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Waits until the server has ended on the signal and collects it. This also proves it is a
    // direct child, since waitpid fails for other processes.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

// "Start Server and Client" starts the real server and the real game, which joins it and flies:
// a second player sees the game's ship states arrive.
TEST(RealServerStart, StartServerAndClientStartsAGameThatJoinsTheServer) {
    std::string why;
    if (!testsupport::EnterOwnNetworkNamespace(&why))
        GTEST_SKIP() << "needs a network namespace of its own (unshare -n) to use port 6000: " << why;
    testsupport::PrivateDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "needs Xvfb for the game's window";
    // The environment is set before the form starts anything, as the programs inherit it.
    setenv("DISPLAY", display.name().c_str(), 1);
    // OpenAL Soft's null driver lets the game run on a machine without a sound device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    fetest::Layout l;
    setenv("XDG_CONFIG_HOME", (l.tmp.path() + "/config").c_str(), 1);  // the game keeps its window size there
    namespace fs = std::filesystem;
    const std::string built = VOLTRIX_GAME_DIR;
    for (const char* program : {"VoltrixGameServer", "Voltrix"}) fs::copy_file(built + "/" + program, l.game + "/" + program);
    // The content can be linked because it is found by path; the programs above are copied so that
    // FindChild sees them under l.game.
    for (const char* content : {"Ruvido3", "Gfx", "Sfx"}) fs::create_directory_symlink(built + "/" + content, l.game + "/" + content);

    fetest::FakeHost host(l.bin);
    host.realStarts = true;
    frontend::TForm1 form(host);
    form.FormCreate();
    form.SelectMode(frontend::Mode::LocalServer);
    form.EditNick.text = "Ace";
    form.ButtonStartGameClick();
    ASSERT_TRUE(form.StartServer && form.StartClient);
    form.FormDestroy();
    EXPECT_EQ(fetest::ReadBytes(l.cfg()), "127.0.0.1\r\nAce\r\n");

    pid_t server = -1, game = -1;
    // The two programs may appear in different scans, so each is looked for until found, for at
    // least five seconds in all.
    for (int i = 0; i < 500 && (server < 0 || game < 0); ++i) {
        if (server < 0) server = FindChild(l.game + "/VoltrixGameServer");
        if (game < 0) game = FindChild(l.game + "/Voltrix");
        if (server < 0 || game < 0) std::this_thread::sleep_for(10ms);
    }
    // EXPECT rather than ASSERT: if just one program started, the test still reaches the loop that
    // ends it.
    EXPECT_GT(server, 0) << "the server did not start";
    EXPECT_GT(game, 0) << "the game did not start";
    if (server > 0 && game > 0) {
        testsupport::ProtocolClient observer("Observer");
        ASSERT_GE(observer.Join(15000ms), 0) << "the started server took no player";
        // Nobody else joins in this namespace, so a ship state from a slot other than the
        // observer's own comes from the game.
        auto fromTheGame = [&](const MsgShipState& s) { return static_cast<int>(s.slot) != observer.slot(); };
        EXPECT_TRUE(observer.WaitFor<MsgShipState>(fromTheGame, 30000ms)) << "the game never flew on the server";
        observer.Close();
    }
    for (pid_t pid : {game, server}) {
        // A pid of -1 must not reach kill, which would then signal every process it may.
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
