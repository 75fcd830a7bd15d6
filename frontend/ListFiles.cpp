/*
 * Converts between a list file's bytes and UTF-8 entries. Reading gathers the whole file, splits
 * it into lines and only then decodes each line; writing encodes each entry, joins them and
 * replaces the old file in one rename. System call failures come back as a result value plus a
 * message built from errno, and the error pointer may be null.
 */
#include "frontend/ListFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/text.h"

namespace frontend {

std::vector<std::string> SplitLines(std::string_view bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.emplace_back(bytes.substr(start, i - start));
        // CR LF is skipped as one end, so "a\r\n\r\nb" gives "a", "" and "b"; stepping by one
        // there would add an empty entry after each line.
        i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    // After a final line end, start equals the size and nothing is added.
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// The list is emptied first, so Missing and Failed both leave it empty; Missing sets no message.
ReadResult ReadListFile(const std::string& path, std::vector<std::string>* entries, std::string* error) {
    entries->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        if (error) *error = "Cannot open file \"" + path + "\". " + std::strerror(errno) + ".";
        return ReadResult::Failed;
    }
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = "Cannot read file \"" + path + "\". " + std::strerror(errno) + ".";
            close(fd);
            return ReadResult::Failed;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    for (auto& line : SplitLines(bytes)) entries->push_back(plat::Cp1252ToUtf8(line));
    return ReadResult::Ok;
}

bool WriteListFile(const std::string& path, const std::vector<std::string>& entries, std::string* error) {
    std::vector<std::string> ansi;
    ansi.reserve(entries.size());
    for (const auto& e : entries) ansi.push_back(plat::Utf8ToCp1252(e));
    const std::string bytes = JoinLines(ansi);

    const std::string tmp = path + ".tmp";
    // Reads errno when called, so cleanup before it must put the original errno back.
    auto fail = [&](const char* what) {
        if (error) *error = std::string("Cannot ") + what + " file \"" + path + "\". " + std::strerror(errno) + ".";
        return false;
    };
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("create");
    size_t done = 0;
    // One write may take only part of the bytes; done marks where the next one resumes.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = saved;
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // close runs even after a failed fsync, to release the descriptor, and may change errno, hence
    // the copy.
    const bool synced = fsync(fd) == 0;
    const int syncError = errno;
    const bool closed = close(fd) == 0;
    if (!synced || !closed) {
        const int saved = synced ? errno : syncError;
        unlink(tmp.c_str());
        errno = saved;
        return fail("write");
    }
    // Until this succeeds the old list is untouched.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
        return fail("write");
    }
    // Make the rename itself durable.
    const std::string dir(plat::DirectoryPart(path));
    // A bare file name has no directory part, so the working directory is synced. Failure here
    // doesn't change the result, as the new list is already in place.
    const int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace frontend
