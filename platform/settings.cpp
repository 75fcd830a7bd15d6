/*
 * Implements the settings store on top of a plain text file that is read and parsed afresh on
 * every lookup, with no cache in between. A key handle carries just its root flag, its write
 * permission and a canonical section name; opening one touches no file. Reading goes from file
 * text through Parse to a map lookup, while writing edits the text itself in WithValue and swaps
 * the whole file in AtomicReplace. Writers take a file lock first and the process mutex second.
 * The mutex also guards the test overrides, so the functions that return file names must be called
 * without it.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/paths.h"

namespace plat {

// What an HKEY points to. Handles from OpenSettingsKey are heap objects owned by the caller; the
// two predefined roots are static objects marked by root, which keeps CloseSettingsKey from
// deleting them.
struct SettingsKey {
    bool machine = false;
    bool writable = false;
    bool root = false;
    std::string section;  // lower-cased key path
};

}  // namespace plat

namespace {

plat::SettingsKey g_userRoot{false, true, true, {}};
plat::SettingsKey g_machineRoot{true, false, true, {}};
// Guards the overrides, the write fault and the set of files already reported. It is not
// recursive, so code holding it must not call UserSettingsFile or MachineSettingsFile.
std::mutex g_mutex;
std::string g_userOverride;
std::string g_machineOverride;
// Bytes the next write may put out before it is made to fail; negative means no fault is armed.
long g_faultAfter = -1;

// Folds ASCII letters only, independent of the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged, so names differing in the case of a non-ASCII letter stay distinct.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A key path folded to one canonical form: '\' separators, no empty components, lower case.
std::string CanonicalKey(std::string_view path) {
    // For example "Software//App\" becomes "software\app": the doubled and the trailing separator
    // each give an empty part, which is skipped.
    std::string out;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        // The npos case is handled apart because npos + 1 wraps to 0, which would start over on
        // the same last component forever.
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        if (part.empty()) continue;
        if (!out.empty()) out.push_back('\\');
        out.append(part);
    }
    return Lower(out);
}

struct Value {
    plat::ValueType type;
    std::string name;  // as written first
    std::vector<uint8_t> data;
};
// section -> lower-cased value name -> value
using Store = std::map<std::string, std::map<std::string, Value>>;

const char* TypeTag(plat::ValueType t) {
    switch (t) {
        case plat::ValueType::String: return "sz";
        case plat::ValueType::Dword: return "dword";
        case plat::ValueType::Binary: return "hex";
    }
    // Reached for a type outside the enumeration, which is then stored as hex and reads back as
    // Binary.
    return "hex";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Makes bytes fit on one line. As text, "a%b" becomes "a%25b" and control characters are encoded,
// so a line break inside a value cannot split its line; bytes from 0x80 up stay readable UTF-8.
// With isText false every byte is encoded: 01 AB gives "%01%AB".
std::string Escape(const std::vector<uint8_t>& bytes, bool isText) {
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (uint8_t b : bytes) {
        if (isText && b >= 0x20 && b != 0x7F && b != '\\' && b != '%') {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

// Reverses Escape for both forms, since unescaped characters simply stand for themselves. Returns
// false on a cut-off or non-hex sequence, and *out may then hold the part decoded so far.
bool Unescape(std::string_view s, std::vector<uint8_t>* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out->push_back(static_cast<uint8_t>(s[i]));
            continue;
        }
        if (i + 2 >= s.size()) return false;
        const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Lines that do not parse are skipped: a damaged file yields defaults, never a failure.
Store Parse(const std::string& text) {
    Store store;
    std::istringstream in(text);
    std::string line;
    std::string section;
    // Kept apart from section because an empty section name is valid: "[]" holds the values
    // written directly under a root.
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::vector<uint8_t> raw;
            if (!Unescape(std::string_view(line).substr(1, line.size() - 2), &raw)) {
                // After an unreadable header the values below it are ignored; otherwise they would
                // land in the section before it.
                inSection = false;
                continue;
            }
            section = CanonicalKey(std::string(raw.begin(), raw.end()));
            inSection = true;
            continue;
        }
        if (!inSection) continue;
        // The first '=' ends the name, which works because EscapeName encodes any '=' within it.
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The first colon after '=' ends the tag, and later ones belong to the data: "n=sz:a:b"
        // has the tag "sz" and the body "a:b".
        const size_t colon = line.find(':', eq + 1);
        if (colon == std::string::npos) continue;
        std::vector<uint8_t> nameBytes;
        if (!Unescape(std::string_view(line).substr(0, eq), &nameBytes)) continue;
        const std::string tag = line.substr(eq + 1, colon - eq - 1);
        const std::string_view body = std::string_view(line).substr(colon + 1);
        Value v;
        v.name.assign(nameBytes.begin(), nameBytes.end());
        if (tag == "dword") {
            char* end = nullptr;
            const std::string num(body);
            errno = 0;
            const unsigned long long n = std::strtoull(num.c_str(), &end, 10);
            // Rejects an empty number, trailing characters as in "12x", and anything above 32
            // bits, such as 4294967296.
            if (num.empty() || *end != 0 || errno != 0 || n > 0xFFFFFFFFull) continue;
            const auto d = static_cast<uint32_t>(n);
            v.type = plat::ValueType::Dword;
            v.data.resize(4);
            // Held in the machine's own byte order, the same form callers of ReadSettingsValue and
            // WriteSettingsValue use; the file has decimal digits.
            std::memcpy(v.data.data(), &d, 4);
        } else if (tag == "sz" || tag == "hex") {
            v.type = tag == "sz" ? plat::ValueType::String : plat::ValueType::Binary;
            if (!Unescape(body, &v.data)) continue;
        } else {
            continue;
        }
        // A repeated name overwrites the earlier entry, so the last line wins. WithValue relies on
        // this when it picks the line to replace.
        store[section][Lower(v.name)] = std::move(v);
    }
    return store;
}

// A value name is written so that its line still reads back as that value: '=' ends the name,
// and a leading '#' or '[' would make the line a comment or a section.
std::string EscapeName(const std::string& name) {
    std::string out = Escape(std::vector<uint8_t>(name.begin(), name.end()), true);
    std::string safe;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '=' || (i == 0 && (c == '#' || c == '['))) {
            static const char* hex = "0123456789ABCDEF";
            safe.push_back('%');
            safe.push_back(hex[static_cast<uint8_t>(c) >> 4]);
            safe.push_back(hex[static_cast<uint8_t>(c) & 15]);
        } else {
            safe.push_back(c);
        }
    }
    return safe;
}

// A Dword must hold at least 4 bytes of data here; WriteSettingsValue checks the size before a
// value gets this far.
std::string ValueLine(const Value& v) {
    std::string out = EscapeName(v.name);
    out += "=";
    out += TypeTag(v.type);
    out += ":";
    if (v.type == plat::ValueType::Dword) {
        uint32_t d = 0;
        std::memcpy(&d, v.data.data(), 4);
        out += std::to_string(d);
    } else {
        out += Escape(v.data, v.type == plat::ValueType::String);
    }
    return out;
}

// The section header line of a canonical key path.
std::string SectionLine(const std::string& section) {
    return "[" + Escape(std::vector<uint8_t>(section.begin(), section.end()), true) + "]";
}

// Sets one value in the file's text. Every other line, including lines this store does not
// understand (a newer program's, or a person's edits), stays exactly as it was.
std::string WithValue(const std::string& text, const std::string& section, const Value& v) {
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    if (lines.empty()) lines.push_back("# Voltrix settings");
    const std::string wanted = Lower(v.name);
    std::string current;
    bool inSection = false;
    long lastOfSection = -1;  // the last line that belongs to the section
    long existing = -1;       // the value's own line (the last one wins on reading)
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            std::vector<uint8_t> raw;
            // Compared in canonical form, so a hand-written "[Software/App]" matches the section
            // "software\app" and no second header is added.
            inSection = Unescape(std::string_view(line).substr(1, line.size() - 2), &raw) &&
                        CanonicalKey(std::string(raw.begin(), raw.end())) == section;
            // The header counts as part of its section, so a section without values gets its first
            // one right below the header.
            if (inSection) lastOfSection = static_cast<long>(i);
            continue;
        }
        if (!inSection) continue;
        lastOfSection = static_cast<long>(i);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::vector<uint8_t> nameBytes;
        if (!Unescape(std::string_view(line).substr(0, eq), &nameBytes)) continue;
        if (Lower(std::string(nameBytes.begin(), nameBytes.end())) == wanted) existing = static_cast<long>(i);
    }
    if (existing >= 0) {
        lines[existing] = ValueLine(v);
    } else if (lastOfSection >= 0) {
        // After the section's last value, not after trailing blank lines.
        while (lastOfSection > 0 && lines[lastOfSection].empty()) --lastOfSection;
        // With "[a]" at index 1, "x=dword:1" at 2, a blank line at 3 and "[b]" at 4, the index
        // steps back from 3 to 2 and the new line goes in at 3, leaving the blank line before
        // "[b]".
        lines.insert(lines.begin() + lastOfSection + 1, ValueLine(v));
    } else {
        lines.push_back(SectionLine(section));
        lines.push_back(ValueLine(v));
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The whole of a regular file (or of one a link leads to); on failure *why says what stood in the way.
bool ReadWholeFile(const std::string& path, std::string* text, std::string* why = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // A directory can be opened for reading too, so the type is checked, and on the open
    // descriptor, so that the file checked is the one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = "not a regular file";
        close(fd);
        return false;
    }
    // Collected locally and handed over only at the end of the file; a read error midway leaves
    // *text as it was.
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (why) *why = std::strerror(errno);
            close(fd);
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    *text = std::move(out);
    return true;
}

// The player hears once per file that the settings are not being saved, not at every write.
void TellUnreadable(const std::string& file, const std::string& why) {
    static std::set<std::string> told;  // under g_mutex
    if (!told.insert(file).second) return;
    std::fprintf(stderr,
                 "Voltrix: the settings file \"%s\" is there but cannot be read (%s). Settings are not saved.\n",
                 file.c_str(), why.c_str());
}

// An empty HOME counts as unset; the password database comes next, then the current directory.
std::string HomeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

// Creates each missing component in turn: "/a//b" tries "/a", then "/a/b". Components that exist
// are accepted with their permissions unchanged, and an empty dir succeeds with nothing to do.
bool MakeDirs(const std::string& dir) {
    std::string partial;
    std::string_view rest(dir);
    if (!rest.empty() && rest[0] == '/') partial = "/";
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        partial += part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        partial += "/";
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        // An interrupted write is repeated, and a short one continues from where it stopped.
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The new file is complete on disk before it replaces the old one.
bool AtomicReplace(const std::string& path, const std::string& text) {
    // Placed beside the target because rename cannot cross file systems. The process id keeps
    // programs apart, and O_TRUNC clears a leftover of the same name.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t size = text.size();
    bool ok = true;
    // The armed fault works once: with 10 set and 50 bytes to write, 10 go out, the temporary file
    // is removed and the old settings remain.
    if (g_faultAfter >= 0) {
        size = std::min(size, static_cast<size_t>(g_faultAfter));
        ok = false;
        g_faultAfter = -1;
    }
    ok = WriteAll(fd, text.data(), size) && ok;
    // Each call stands before "&& ok" so that it runs even after an earlier failure; the
    // descriptor is closed on every path.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// An opened key does not point back to its root; the machine flag alone tells which file it
// belongs to.
const plat::SettingsKey* RootOf(HKEY key) { return key->machine ? &g_machineRoot : &g_userRoot; }

}  // namespace

HKEY const HKEY_CURRENT_USER = &g_userRoot;
HKEY const HKEY_LOCAL_MACHINE = &g_machineRoot;

namespace plat {

std::string UserSettingsFile() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_userOverride.empty()) return g_userOverride;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, so the file's place does not depend on the working
    // directory through it.
    const std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeDir() + "/.config";
    return base + "/voltrix/settings.ini";
}

std::string MachineSettingsFile() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_machineOverride.empty() ? std::string("/etc/xdg/voltrix/settings.ini") : g_machineOverride;
}

void SetSettingsFilesForTesting(const std::string& user, const std::string& machine) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_userOverride = user;
    g_machineOverride = machine;
}

void SetSettingsWriteFaultForTesting(long afterBytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faultAfter = afterBytes;
}

HRESULT OpenSettingsKey(HKEY root, std::string_view path, bool writable, HKEY* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE) {
        // Any handle opened earlier may serve as the parent, which lets keys be opened step by
        // step.
        if (!root || root->root) return E_INVALIDARG;
    }
    if (writable && root->machine) return E_FAIL;
    auto* key = new SettingsKey;
    key->machine = root->machine;
    key->writable = writable;
    key->root = false;
    std::string base = root->section;
    std::string sub = CanonicalKey(path);
    // Joins without stray separators: "software\app" and "Opts" give "software\app\opts", and an
    // empty path reopens the parent's own section.
    key->section = base.empty() ? sub : (sub.empty() ? base : base + "\\" + sub);
    *out = key;
    return S_OK;
}

void CloseSettingsKey(HKEY key) {
    if (key && !key->root) delete key;
}

// Takes no file lock: writers replace the file by rename, so a reader opens either the whole old
// file or the whole new one. On false, *type and *data are untouched.
bool ReadSettingsValue(HKEY key, std::string_view name, ValueType* type, std::vector<uint8_t>* data) {
    if (!key || !type || !data) return false;
    const std::string file = RootOf(key) == &g_machineRoot ? MachineSettingsFile() : UserSettingsFile();
    std::string text;
    if (!ReadWholeFile(file, &text)) return false;
    const Store store = Parse(text);
    const auto sec = store.find(key->section);
    if (sec == store.end()) return false;
    const auto v = sec->second.find(Lower(name));
    if (v == sec->second.end()) return false;
    *type = v->second.type;
    *data = v->second.data;
    return true;
}

bool WriteSettingsValue(HKEY key, std::string_view name, ValueType type, const void* data, size_t size) {
    if (!key || key->machine || !key->writable || name.empty() || (size > 0 && !data)) return false;
    if (type == ValueType::Dword && size != 4) return false;
    // Fetched before g_mutex is taken below, since UserSettingsFile locks it itself.
    const std::string file = UserSettingsFile();
    if (!MakeDirs(std::string(DirectoryPart(file)))) return false;
    // The lock needs a file of its own because each write puts a new file in place of the
    // settings; a lock on the old one would not stop a program that opens the new one.
    const std::string lockPath = file + ".lock";
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return false;
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lockFd);
            return false;
        }
    }
    // Taken after the file lock, so a wait for another program does not hold up threads that only
    // need the mutex. The text is read after both, so the edit builds on the latest write.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string text;
    // A file that is there in any form (a link to itself or to nowhere, a directory) but cannot be
    // read is not replaced by one holding this value alone.
    struct stat st {};
    std::string why;
    // lstat also sees a link that leads nowhere. When it fails, text stays empty and WithValue
    // starts a new file.
    if (lstat(file.c_str(), &st) == 0 && !ReadWholeFile(file, &text, &why)) {
        TellUnreadable(file, why);
        flock(lockFd, LOCK_UN);
        close(lockFd);
        return false;
    }
    Value v;
    v.type = type;
    v.name.assign(name);
    const auto* bytes = static_cast<const uint8_t*>(data);
    v.data.assign(bytes, bytes + size);
    const bool ok = AtomicReplace(file, WithValue(text, key->section, v));
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return ok;
}

}  // namespace plat
