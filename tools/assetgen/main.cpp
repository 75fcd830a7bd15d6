// Writes every asset the programs load into the installed layout given on the command line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/assetgen/Generator.h"

namespace assetgen {
namespace {

// Collects generators through Registration objects, then runs them one by one in ascending order
// against the folder named on the command line. The first failure ends the run with status 1, so
// later generators never start.
struct Entry {
    const char* name;
    int order;
    GenerateFn fn;
};

// Built on first call, so a Registration constructed during static initialization finds the vector
// ready whichever source file initializes first.
std::vector<Entry>& Registry() {
    static std::vector<Entry> entries;
    return entries;
}

}  // namespace

Registration::Registration(const char* name, int order, GenerateFn fn) { Registry().push_back({name, order, fn}); }

}  // namespace assetgen

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: assetgen <game folder>\n");
        return 2;
    }
    auto entries = assetgen::Registry();
    // Names break ties because registration order across source files is not fixed: (2, "a"), (1,
    // "c"), (1, "b") runs as b, c, a. The std::string makes < compare text, not pointers.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.order != b.order ? a.order < b.order : std::string(a.name) < b.name;
    });
    const assetgen::Context ctx{argv[1]};
    for (const auto& e : entries) {
        std::string error;
        if (!e.fn(ctx, &error)) {
            std::fprintf(stderr, "assetgen: %s: %s\n", e.name, error.c_str());
            return 1;
        }
    }
    return 0;
}
