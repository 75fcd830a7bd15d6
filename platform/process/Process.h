// Starting another program the way a launcher does: by path, with an argument vector (no shell),
// in a working directory of its own, detached, and without any of our open descriptors.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct StartOptions {
    std::string workDir;            // the child's working directory; empty keeps ours
    std::vector<std::string> args;  // arguments after the program's own name
};

// Starts program (a path; a relative one is taken against our working directory, never searched on PATH)
// and returns at once without waiting for it. The child gets its own session, default signal handling,
// standard input from /dev/null, our standard output and error, and no other descriptor of ours.
// On success *pid (when given) holds its process id; the caller may reap it with waitpid or leave it.
bool StartProgram(const std::string& program, const StartOptions& options, int* pid, std::string* error);

}  // namespace plat
