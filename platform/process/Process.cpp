/*
 * Launches a program through posix_spawn: it prepares the child's descriptors, directory, session
 * and signals, then resolves the path, builds the argument vector and spawns. Each step runs only
 * if those before it succeeded, and the first failure becomes the message in *error.
 */
#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "platform/paths.h"

extern char** environ;

namespace plat {
namespace {

// The flags are set only after the matching init succeeds, so the destructor can run on an early
// return without destroying something uninitialised.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool haveActions = false;
    bool haveAttr = false;
    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttr) posix_spawnattr_destroy(&attr);
    }
};

// Takes the error number as an argument because the posix_spawn functions return it instead of
// setting errno.
bool Fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    return false;
}

}  // namespace

bool StartProgram(const std::string& program, const StartOptions& options, int* pid, std::string* error) {
    if (program.empty()) return Fail(error, "no program given", EINVAL);
    SpawnSetup s;
    int rc = posix_spawn_file_actions_init(&s.actions);
    if (rc != 0) return Fail(error, "posix_spawn_file_actions_init", rc);
    s.haveActions = true;
    rc = posix_spawnattr_init(&s.attr);
    if (rc != 0) return Fail(error, "posix_spawnattr_init", rc);
    s.haveAttr = true;

    // The child must not keep the launcher's sound, display or file descriptors alive.
    rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the child in the order added; closing from 3 upwards leaves 0, 1 and 2
    // open.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (rc == 0 && !options.workDir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&s.actions, options.workDir.c_str());
    if (rc != 0) return Fail(error, "posix_spawn file actions", rc);

    // Own session (no terminal signals from ours), a clean signal mask and default handlers.
    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so these are reset explicitly.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    rc = posix_spawnattr_setsigmask(&s.attr, &mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return Fail(error, "posix_spawn attributes", rc);

    // Never looked up on PATH; a relative path is ours, not the child's after its chdir.
    const std::string path = program[0] == '/' ? program : AbsoluteNativePath(program);
    if (path.empty()) return Fail(error, "cannot resolve " + program, ENOENT);

    // argv points into these strings, so the vector must be complete before the pointers are
    // taken; growing it later could move them. The child sees the program name as given, not the
    // resolved path.
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    rc = posix_spawn(&child, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) return Fail(error, "cannot start " + program, rc);
    if (pid) *pid = child;
    return true;
}

}  // namespace plat
