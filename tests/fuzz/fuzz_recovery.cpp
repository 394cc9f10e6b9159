// Fuzz target for the recovery record reader and the repair: arbitrary bytes are taken as a
// damaged archive. Every offset is tested as a record header (a usable one must lie inside
// the file with sizes the rules allow), the record is searched from the end, and the whole
// repair runs with its output in a scratch directory. Nothing may crash, allocate beyond
// what the file can justify or write outside the scratch directory; queries are cancelled.
#include "fixtures/quiet_interaction.h"
#include "format/recovery_search.h"
#include "platform/process_state.h"
#include "texts/catalogue_koz.h"
#include "writer/recovery_command.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char g_dir[512];
char g_input[600];
char g_output[600];

void set_up_paths() {
    const char* t = getenv("TMPDIR");
    snprintf(g_dir, sizeof g_dir, "%s/fuzz_recovery_%d", t && *t ? t : "/tmp", int(getpid()));
    mkdir(g_dir, 0700);
    snprintf(g_input, sizeof g_input, "%s/damaged.koz", g_dir);
    snprintf(g_output, sizeof g_output, "%s/Repaired.koz", g_dir);
}

bool write_input(const uint8_t* data, size_t size) {
    FILE* f = fopen(g_input, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietInteraction quiet;
    static bool ready = [] {
        load_koz_catalogue("/nonexistent-koz-dir/");
        quiet.cancel_is_break = true;
        process().ui = &quiet;
        set_up_paths();
        std::atexit([] {
            unlink(g_input);
            unlink(g_output);
            rmdir(g_dir);
        });
        return true;
    }();
    (void)ready;
    reset_process_state();

    for (size_t i = 0; i < size; i++) {
        RecoveryRecordInfo r;
        if (!parse_recovery_header(data + i, size - i, i, size, r)) continue;
        if (r.end() > size || r.area_start > r.position || r.layout.parity_size > 0x100000 ||
            r.data_length != r.layout.sectors * 2 + r.layout.parity_size)
            abort();
    }
    RecoveryRecordInfo found;
    find_recovery_record(
        [data, size](uint8_t* out, size_t n, uint64_t off) -> ptrdiff_t {
            if (off >= size) return 0;
            size_t k = std::min<size_t>(n, size - size_t(off));
            std::memcpy(out, data + off, k);
            return ptrdiff_t(k);
        },
        size, found);

    if (!write_input(data, size)) return 0;
    RepairRequest req;
    req.archive = g_input;
    req.output = g_output;
    req.writer.temp_dir = g_dir;
    repair_archive(req);
    unlink(g_output);
    reset_process_state();
    return 0;
}
