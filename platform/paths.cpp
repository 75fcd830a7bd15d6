/*
 * Pure string work on paths, plus three places that ask the system: the current directory, the
 * program's own link and a file's type. AbsolutePath turns '\' into '/' and hands over to
 * AbsoluteNativePath, which joins a relative path to the current directory and then folds it. The
 * functions returning string_view point into their argument, which must outlive the result.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace plat {

std::string ToNativeSeparators(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string_view BareFileName(std::string_view path) {
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view DirectoryPart(std::string_view path) {
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos);
}

std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty() || (!b.empty() && (b[0] == '/' || b[0] == '\\'))) return std::string(b);
    std::string out(a);
    if (out.back() != '/' && out.back() != '\\') out.push_back('/');
    out.append(b);
    return out;
}

std::string AbsolutePath(std::string_view path) { return AbsoluteNativePath(ToNativeSeparators(path)); }

// Folding uses a stack of components: "/a/./b/../c" pushes a and b, pops b, pushes c and gives
// "/a/c". Symbolic links are not consulted, and an empty path gives the current directory.
std::string AbsoluteNativePath(std::string_view path) {
    std::string p(path);
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return {};
        p = JoinPath(cwd, p);
    }
    std::vector<std::string_view> parts;
    std::string_view rest(p);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root has nothing to pop and is dropped.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        out.push_back('/');
        out.append(part);
    }
    return out.empty() ? std::string("/") : out;
}

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return std::string(DirectoryPart(std::string_view(buf, static_cast<size_t>(n))));
}

bool IsReadableFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A directory can also be opened for reading, hence the type check, made on the descriptor
    // already open.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok;
}

}  // namespace plat
