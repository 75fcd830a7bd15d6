// The configuration file reader on arbitrary bytes: always terminated texts within their fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netclient/ClientConfig.h"
#include "support/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testsupport::TempDir dir;  // removed, with the file, when the run ends
    static const std::string path = dir.file("Voltrix.cfg");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ClientConfig config;
    if (ReadClientConfig(path.c_str(), &config)) {
        if (std::strlen(config.host) > 15 || std::strlen(config.nickname) > 31) std::abort();
    }
    return 0;
}
