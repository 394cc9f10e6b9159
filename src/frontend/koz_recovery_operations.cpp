// The command-line entries of the recovery record commands: rr (a record for an existing
// archive) and r (repair into "Repaired.koz" in the damaged archive's directory).
#include "frontend/koz_cmdline.h"
#include "frontend/koz_operations.h"
#include "platform/process_state.h"
#include "texts/settings.h"
#include "writer/archive_writer.h"
#include "writer/recovery_command.h"

namespace {

WriterOptions writer_options(const Settings& s) {
    WriterOptions o;
    o.temp_dir = s.temp_dir;
    o.keep_time = s.keep_time;
    o.latest_time = s.latest_time;
    return o;
}

} // namespace

void recovery_operation(KozJob& job) {
    ArchiveWriter::restore_killed_change(job.system_archive);
    add_recovery_record(job.system_archive, writer_options(job.settings));
}

void repair_operation(KozJob& job) {
    RepairRequest r;
    r.archive = job.system_archive;
    const std::string& a = job.system_archive;
    size_t slash = a.rfind('/');
    std::string name = startup_state().repair_name.empty() ? std::string("Repaired.koz")
                                                           : startup_state().repair_name;
    r.output = slash == std::string::npos ? name : a.substr(0, slash + 1) + name;
    r.assume_yes = job.settings.assume_yes;
    r.writer = writer_options(job.settings);
    repair_archive(r);
}
