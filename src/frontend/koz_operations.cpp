// The command table's operations: listing ("l", "v") and the extraction engine's test and
// extract ("t", "e", "x"), the add pipeline ("a", "m", "u", "f") and the maintenance
// operations ("d", "k", "cm", "cf", "cw"); a command whose operation does not exist yet keeps
// an empty entry and answers with a plain error instead of doing nothing.
#include "frontend/koz_operations.h"

#include "console/listing.h"
#include "extract/engine.h"
#include "format/reader.h"
#include "frontend/koz_cmdline.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/add_files.h"
#include "writer/archive_writer.h"
#include "writer/sfx_convert.h"

namespace {

// The front end's own line for commands without an operation (no catalogue line says it).
constexpr const char* UNAVAILABLE_TEXT = "Operation not available in this version:";

constexpr int SEARCH_WINDOWS = 1024;

KozOperation g_operations[KOZ_COMMAND_COUNT] = {
    /* a  */ add_operation,
    /* d  */ delete_operation,
    /* e  */ extract_operation,
    /* f  */ add_operation,
    /* l  */ list_operation,
    /* m  */ add_operation,
    /* r  */ repair_operation,
    /* t  */ extract_operation,
    /* u  */ add_operation,
    /* x  */ extract_operation,
    /* cf */ file_comments_operation,
    /* cm */ main_comment_operation,
    /* s  */ sfx_operation,
    /* 13 */ nullptr,
    /* k  */ lock_operation,
    /* rr */ recovery_operation,
    /* cw */ write_comment_operation,
    /* v  */ list_operation,
};

const char* const kWords[KOZ_COMMAND_COUNT] = {"a", "d",  "e",  "f", "l", "m", "r",  "t",  "u",
                                               "x", "cf", "cm", "s", "",  "k", "rr", "cw", "v"};

ReaderOptions reader_options(const Settings& s) {
    ReaderOptions o;
    o.max_windows = SEARCH_WINDOWS;
    o.assume_yes = s.assume_yes;
    return o;
}

} // namespace

KozOperation koz_operation(int command) {
    if (command < 0 || command >= KOZ_COMMAND_COUNT) return nullptr;
    return g_operations[command];
}

void set_koz_operation(int command, KozOperation operation) {
    if (command >= 0 && command < KOZ_COMMAND_COUNT) g_operations[command] = operation;
}

const char* koz_command_word(int command) {
    if (command < 0 || command >= KOZ_COMMAND_COUNT) return "";
    return kWords[command];
}

void report_operation_unavailable(int command) {
    ui().error_box(UNAVAILABLE_TEXT, koz_command_word(command));
    set_error(ERR_INVALID);
}

void list_operation(KozJob& job) {
    ArchiveWriter::restore_killed_change(job.system_archive);
    ArchiveReader reader(reader_options(job.settings));
    Selection& selection = job.selection;
    selection.full_path = job.settings.full_path_matching;
    // A listing matches the masks themselves; the archive is not scanned first.
    selection.files.clear();
    for (size_t i = 0; i < selection.masks.size(); ++i) {
        if (!selection.add_entry(selection.masks.text(i), FileListEntry{}, 0)) return;
    }
    ListTotals totals;
    bool listed = list_archive(
        reader, job.system_archive, job.command == KOZ_CMD_VERBOSE_LIST, job.settings.view_comments,
        [&selection](std::string_view stored) { return selection.is_selected(stored); }, totals);
    // A protected archive says so under its table: "Recovery record: Present".
    if (listed && reader.properties().has_recovery) {
        ui().print_line_paged("");
        ui().print_line_paged(std::string(message(MSG_INFO_RECOVERY_RECORD)) + ": " +
                              message(MSG_INFO_PRESENT));
    }
    job.totals->files += totals.files;
    job.totals->unpacked += totals.unpacked;
    job.totals->packed += totals.packed;
}

void extract_operation(KozJob& job) {
    ArchiveWriter::restore_killed_change(job.system_archive);
    ArchiveReader reader(reader_options(job.settings));
    Selection& selection = job.selection;
    selection.full_path = job.settings.full_path_matching;
    bool extract = job.command != KOZ_CMD_TEST;
    // Masks the user named that match nothing are "no files" for a test too.
    if (!selection.build_selection(reader, job.system_archive,
                                   extract || selection.explicit_masks()))
        return;

    ExtractSettings es;
    es.extract = extract;
    es.no_paths = job.command == KOZ_CMD_EXTRACT;
    es.output_base = job.output_base;
    es.show_comments = job.settings.view_comments;
    es.overwrite = job.settings.overwrite;
    es.overwrite_protected = job.settings.assume_yes;
    es.assume_yes = job.settings.assume_yes;
    es.password = job.settings.password;
    es.use_current_password = job.settings.use_current_password;
    ExtractTotals totals;
    extract_archive(reader, selection, job.system_archive, es, totals);
    job.totals->files += totals.files;
    job.totals->unpacked += totals.unpacked;
    job.totals->packed += totals.packed;
    job.totals->crc_errors += totals.crc_errors;
}

void add_operation(KozJob& job) {
    AddRequest request;
    request.mode = job.command == KOZ_CMD_MOVE      ? MODE_MOVE
                   : job.command == KOZ_CMD_FRESHEN ? MODE_FRESH
                   : job.command == KOZ_CMD_UPDATE  ? MODE_UPDATE
                                                    : MODE_COPY;
    request.archive = job.system_archive;
    request.base_dir = job.base_dir;
    request.settings = job.settings;
    request.selection = job.selection;
    request.selection.full_path = job.settings.full_path_matching;
    AddTotals totals;
    add_files(request, totals);
    job.totals->files += totals.files;
    job.totals->unpacked += totals.unpacked;
    job.totals->packed += totals.packed;
}

void sfx_operation(KozJob& job) {
    std::string exe;
    convert_to_sfx(job.system_archive, job.settings, exe);
}
