// Stands in for VoltrixGameServer and Voltrix: writes how it was started into
// $VOLTRIX_STANDIN_REPORT/<its name>.txt and ends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Writes down the conditions it was started under as key=value lines: folder, arguments, session,
// standard input and open descriptors. It returns 2 without the report variable and 3 if the
// report can't be opened.
int main(int argc, char** argv) {
    const char* dir = std::getenv("VOLTRIX_STANDIN_REPORT");
    if (!dir) return 2;
    std::string name = argv[0];
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);

    std::string report;
    char cwd[PATH_MAX];
    report += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    report += "argc=" + std::to_string(argc) + "\n";
    report += std::string("argv0=") + argv[0] + "\n";
    // A session leader's session id equals its own pid, as it does after setsid.
    report += std::string("own_session=") + (getsid(0) == getpid() ? "1" : "0") + "\n";
    struct stat in {
    }, null{};
    // Device numbers are compared, so what counts is the device behind descriptor 0 and not the
    // path it was opened by.
    const bool stdinNull =
        fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev && S_ISCHR(in.st_mode);
    report += std::string("stdin_null=") + (stdinNull ? "1" : "0") + "\n";
    // Descriptors beyond the standard three, except the one used to list them.
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != own) fds += std::to_string(fd) + " ";
        }
        closedir(d);
    }
    report += "extra_fds=" + fds + "\n";

    const std::string path = std::string(dir) + "/" + name + ".txt";
    // The report is written under another name and then renamed in one step, so a test waiting for
    // the .txt file can't read half of it.
    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 3;
    std::fputs(report.c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
    return 0;
}
