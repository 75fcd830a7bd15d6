// The launcher as a player meets it, on the software renderer: the intro, then the main form left
// alone with its animation and music running. Reports the CPU used (all of the process's threads,
// the renderer's and the music's included, as a share of one core) and the frames drawn, for the
// intro and for the idle stretch. Run under Xvfb:
//   xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24" build/bench/frontend/bench_frontend_idle [seconds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frontend/FrontEndApp.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 10.0;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_frontend_idle: no display (run under xvfb-run)\n");
        return 1;
    }
    // The music is decoded and mixed as for a player, into OpenAL Soft's null output (set ALSOFT_DRIVERS
    // to hear it), so that a machine without a sound device measures the same work.
    setenv("ALSOFT_DRIVERS", "null", 0);
    // The installed layout, with a Config folder of our own so that the game folder's lists stay as they are.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("voltrix_frontend_bench_" + std::to_string(getpid()));
    const fs::path game = fs::path(VOLTRIX_GAME_DIR) / "FrontEnd";
    fs::create_directories(root / "FrontEnd" / "Bin");
    fs::create_directories(root / "FrontEnd" / "Config");
    for (const char* d : {"Music", "CutScene"}) fs::create_directory_symlink(game / d, root / "FrontEnd" / d);

    frontend::AppOptions o;
    o.programDir = (root / "FrontEnd" / "Bin").string() + "/";
    o.startProgram = [](const std::string&, const std::string&) {};
    frontend::FrontEndApp app(std::move(o));
    std::string error;
    const double introCpu0 = CpuSeconds();
    const Clock::time_point introStart = Clock::now();
    if (!app.Start(&error)) {
        std::fprintf(stderr, "bench_frontend_idle: %s\n", error.c_str());
        fs::remove_all(root);
        return 1;
    }
    const double introWall = Since(introStart), introCpu = CpuSeconds() - introCpu0;

    // A moment for the first frames, then the stretch that counts.
    for (const Clock::time_point t = Clock::now(); Since(t) < 1.0 && app.RunFrame();) app.WaitForWork();
    const long frames0 = app.FramesDrawn();
    const frontend::RepaintCounts repaints0 = app.Repaints();
    const double cpu0 = CpuSeconds();
    const Clock::time_point start = Clock::now();
    while (Since(start) < seconds && app.RunFrame()) app.WaitForWork();
    const double wall = Since(start), cpu = CpuSeconds() - cpu0;
    const long frames = app.FramesDrawn() - frames0;
    const frontend::RepaintCounts repaints = app.Repaints();
    app.Finish();
    fs::remove_all(root);

    std::printf("intro:      %5.1f s, CPU %5.1f %% of a core\n", introWall,
                100.0 * introCpu / std::max(introWall, 1e-9));
    std::printf(
        "idle form:  %5.1f s, CPU %5.1f %% of a core, %ld frames (%.1f a second), %ld whole-form and %ld "
        "animation repaints\n",
        wall, 100.0 * cpu / wall, frames, static_cast<double>(frames) / wall, repaints.whole - repaints0.whole,
        repaints.animation - repaints0.animation);
    return 0;
}
