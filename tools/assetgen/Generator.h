// The asset generator: each content family registers one generator in its own source file.
#pragma once

#include <string>

namespace assetgen {

struct Context {
    std::string gameDir;  // the installed layout's root (Voltrix, Ruvido3/, Gfx/, Sfx/, FrontEnd/)
};

using GenerateFn = bool (*)(const Context& ctx, std::string* error);

// Generators run in ascending order, then by name; all must succeed.
struct Registration {
    Registration(const char* name, int order, GenerateFn fn);
};

}  // namespace assetgen
