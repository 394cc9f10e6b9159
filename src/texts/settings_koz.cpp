// The archiver's process-wide settings record, its built-in defaults and the start-up state.
#include "texts/settings.h"

#include <algorithm>
#include <cstring>
#include <sched.h>
#include <string.h>

// Both records are function-local statics, built on first use and handed out by reference, so a
// write through either accessor reaches every later caller. The reset copies the temporary
// directory out of the start-up state, so that state has to be filled first.
Settings& settings() {
    static Settings s;
    return s;
}

int Settings::compression_threads() const {
    // A count of 100 gives 64; zero or a negative count falls through to the affinity mask.
    if (threads > 0) return std::min(threads, MAX_COMPRESSION_THREADS);
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask holds only the cores this process may run on: pinned to 4 of 16, it yields 4.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, MAX_COMPRESSION_THREADS);
}

StartupState& startup_state() {
    static StartupState s;
    return s;
}

std::vector<ExternalProgram> default_f3_programs() {
    return {{"*.exe *.com", "%s"}, {"*.lzh *.lha", "lha l %s"}};
}

std::vector<ExternalProgram> default_enter_programs() {
    return {{"*.com", "%s"}};
}

// The scalar values repeat the member initialisers in Settings; change both together.
void reset_setup_defaults(Settings& s) {
    s.sfx_module.clear();
    s.sfx_description = "None";
    s.sfx = false;
    s.level = 3;
    s.dict_exponent = 20;
    s.threads = 0;
    s.solid = true;
    s.use_v20 = true;
    s.v20_delta = true;
    s.v20_exe = true;
    s.v20_pic = true;
    s.v20_sound = true;
    s.recovery_record = false;
    s.authenticity = false;
    s.main_comment = false;
    s.store_archives = false;
    s.test_after = false;
    s.lock = false;
    s.volume_size = VOLUME_NONE;
    s.temp_dir = startup_state().temp_dir;
    s.log_file.clear();
    s.default_comment_file.clear();
    s.list_width = 12;
    s.detect_archives = 1;
    s.highlight_archives = true;
    s.arrange_archives = true;
    s.archive_info = true;
    s.colour = true;
    s.ega_mode = false;
    s.sort_criterion = 0;
    s.use_current_password = false;
    s.view_comments = true;
    s.f3_programs = default_f3_programs();
    s.enter_programs = default_enter_programs();
}
