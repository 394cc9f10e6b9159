// Shell frame measurements on an offscreen console of 80 x 25: reading a directory (or an
// archive) into the file panel and drawing the first full frame, then moving the cursor down
// through the whole list one entry per frame (each frame: the list drawn, the difference to
// the previous frame rendered). Prints the time of the first frame, the mean and worst frame
// time of the scroll, and the bytes one cursor step writes to the terminal.
//
//   shell_bench <directory> [archive inside it [directory inside the archive]]
#include "shell/console.h"
#include "shell/info_panel.h"
#include "shell/panel.h"
#include "shell/shell_state.h"
#include "texts/catalogue_koz.h"
#include "texts/settings.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_bench <directory> [archive]\n");
        return 2;
    }
    load_koz_catalogue("/nonexistent/");
    settings() = Settings{};
    settings().temp_dir = "/tmp/";
    int null_fd = open("/dev/null", O_WRONLY);
    con_open_offscreen(80, 25, false, null_fd);
    ShellState& s = shell();
    s.loc[0].path = argv[1];
    if (argc > 2) s.loc[0].archive = std::string(argv[1]) + "/" + argv[2];
    if (argc > 3) s.loc[0].archive_dir = argv[3];
    s.loc[1] = s.loc[0];
    auto t0 = std::chrono::steady_clock::now();
    read_location();
    draw_screen();
    draw_locations();
    draw_list(false);
    con_flush();
    double first = ms_since(t0);
    size_t entries = s.order.size();
    uint64_t bytes_before = con_bytes_written();
    double worst = 0, total = 0;
    size_t steps = 0;
    for (size_t i = 0; i + 1 < entries; i++) {
        auto t = std::chrono::steady_clock::now();
        move_cursor(s.cursor + 1, 1);
        s.accel = 0; // one entry per step, as a single key press moves
        draw_list(false);
        con_flush();
        double d = ms_since(t);
        total += d;
        worst = d > worst ? d : worst;
        steps++;
    }
    uint64_t bytes = con_bytes_written() - bytes_before;
    std::printf("%s%s%s: %zu entries\n", argv[1], argc > 2 ? "/" : "", argc > 2 ? argv[2] : "",
                entries);
    std::printf("  read and first full frame: %.2f ms, %llu bytes\n", first,
                (unsigned long long)bytes_before);
    if (steps)
        std::printf("  cursor step: mean %.3f ms, worst %.3f ms, %.1f bytes written per step\n",
                    total / double(steps), worst, double(bytes) / double(steps));
    con_close();
    return 0;
}
