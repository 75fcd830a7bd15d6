// Placeholder entry until this program is built.
#include <cstdio>

int main() {
    std::fprintf(stderr, "This program is not built yet.\n");
    return 1;
}
