// The client configuration file "Voltrix.cfg": host on line 1, nickname on line 2.
#include "netclient/ClientConfig.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads one line into out (keeping at most keep bytes); false at the end of the file with nothing read.
bool ReadConfigLine(FILE* f, char* out, size_t keep) {
    // Hold one byte more than kept, so a CR right before the line end can be told from content.
    std::string held;
    bool any = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (held.size() < keep + 1) held.push_back(static_cast<char>(c));
    }
    if (!held.empty() && held.back() == '\r') held.pop_back();
    if (held.size() > keep) held.resize(keep);
    size_t n = 0;
    while (n < held.size() && held[n] != '\0') ++n;
    std::memcpy(out, held.data(), n);
    out[n] = '\0';
    return any;
}

}  // namespace

bool ReadClientConfig(const char* path, ClientConfig* out) {
    *out = ClientConfig{};
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    if (ReadConfigLine(f, out->host, sizeof out->host - 1)) ReadConfigLine(f, out->nickname, sizeof out->nickname - 1);
    std::fclose(f);
    return true;
}
