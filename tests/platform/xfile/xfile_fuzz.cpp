// Any bytes after a valid header, text and binary: a scene or a clear error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xfile/XMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the header so that the fuzzer spends its time in the bodies.
    static const char* kHeaders[] = {"xof 0303txt 0032", "xof 0303bin 0032", "xof 0303bin 0064", "xof 0302txt 0064"};
    std::vector<uint8_t> file(kHeaders[data[0] & 3], kHeaders[data[0] & 3] + 16);
    file.insert(file.end(), data + 1, data + size);
    for (const auto& bytes : {file, std::vector<uint8_t>(data, data + size)}) {
        plat::xfile::Document doc;
        std::string error;
        if (!plat::xfile::ParseMemory(bytes.data(), bytes.size(), &doc, &error)) continue;
        plat::xfile::Frame root;
        if (!plat::xfile::ReadScene(doc, &root, &error)) continue;
        plat::xfile::TriangleMesh mesh;
        if (!plat::xfile::BuildTriangleMesh(root, &mesh, &error)) continue;
        for (uint32_t i : mesh.indices) {
            if (i >= mesh.positions.size()) __builtin_trap();
        }
        if (mesh.attributes.size() * 3 != mesh.indices.size()) __builtin_trap();
    }
    return 0;
}
