// Command rr: a recovery record for an existing archive, through the writer's in-place path.
#include "writer/recovery_command.h"

#include "platform/process_state.h"

bool add_recovery_record(const std::string& path, const WriterOptions& options) {
    WriterOptions o = options;
    o.recovery_record = false;
    ArchiveWriter w(std::move(o));
    return add_recovery_record(w, path);
}

bool add_recovery_record(ArchiveWriter& w, const std::string& path) {
    if (!w.open_archive_for_write(path, false, true)) return false;
    if (w.has_recovery_record() && w.ends_with_recovery_record()) {
        // Nothing to do; nothing was written, so the archive is not touched.
        w.finish_archive(true);
        return !has_error();
    }
    // The flag first, so that the record covers the main header as it will stay; a failure
    // anywhere after this rolls both back.
    bool ok = w.change_main_flags(MAIN_RECOVERY, true);
    if (ok) w.request_recovery_record();
    return w.finish_archive(ok && !has_error());
}
