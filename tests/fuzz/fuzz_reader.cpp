// Fuzz target for the archive reader: arbitrary bytes are taken as an archive file, which is
// searched, opened, walked block by block with every data run read, summarised and listed.
// Nothing may crash or read outside its buffers; queries are answered "Cancel", so volume
// prompts end at once.
#include "console/listing.h"
#include "fixtures/quiet_interaction.h"
#include "format/blocks.h"
#include "format/reader.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A plain buffer, so the clean-up at exit never meets a destroyed string.
char g_path[512];

const char* archive_path() {
    if (!g_path[0]) {
        const char* dir = getenv("TMPDIR");
        snprintf(g_path, sizeof g_path, "%s/fuzz_reader_%d.koz", dir && *dir ? dir : "/tmp",
                 int(getpid()));
    }
    return g_path;
}

bool write_input(const uint8_t* data, size_t size) {
    FILE* f = fopen(archive_path(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietInteraction quiet;
    static bool ready = [] {
        load_catalogue("/nonexistent-koz-dir/", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                       DEKOZ_END_MARKER);
        quiet.cancel_is_break = true;
        process().ui = &quiet;
        std::atexit([] { unlink(archive_path()); });
        return true;
    }();
    (void)ready;
    reset_process_state();

    // The bytes as one header, straight from the buffer.
    {
        static BlockHeader h;
        std::memset(h.bytes, 0, sizeof h.bytes);
        std::memcpy(h.bytes, data, std::min(size, sizeof h.bytes));
        if (verify_and_widen(h) != HEADER_BAD_LAYOUT) {
            (void)h.name();
            (void)h.comment();
            (void)h.av_text();
            (void)narrow_header(h);
        }
    }

    if (!write_input(data, size)) return 0;
    const std::string path = archive_path();
    {
        ArchiveReader reader(ReaderOptions{.assume_yes = true});
        reader.find_archive(path);
        if (reader.open_archive(path, false, false, false)) {
            uint8_t buffer[4096];
            int blocks = 0;
            while (blocks++ < 100000 && reader.read_next_block())
                while (reader.read_data(buffer, sizeof buffer) > 0) {
                }
        }
        reader.close_archive();
        reset_process_state();
        ArchiveSummary s = reader.scan_archive(path);
        (void)s;
        reset_process_state();
        ListTotals totals;
        list_archive(reader, path, true, true, nullptr, totals);
    }
    reset_process_state();
    return 0;
}
