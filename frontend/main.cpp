// VoltrixMain, the launcher.
#include <cstdio>

int main() {
    std::fprintf(stderr, "This program is not built yet.\n");
    return 1;
}
