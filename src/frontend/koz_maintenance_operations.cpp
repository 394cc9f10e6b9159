// The command table's maintenance operations: delete ("d"), lock ("k"), the main comment
// ("cm"), file comments ("cf") and writing the main comment to a file ("cw"), each run on
// the job's archive with the job's settings copy and masks.
#include "frontend/koz_operations.h"

#include "writer/archive_maintenance.h"

namespace {

MaintenanceRequest maintenance_request(const KozJob& job) {
    MaintenanceRequest r;
    r.archive = job.system_archive;
    r.settings = job.settings;
    r.selection = job.selection;
    r.from_command_line = true;
    return r;
}

} // namespace

void delete_operation(KozJob& job) {
    delete_entries(maintenance_request(job));
}

void lock_operation(KozJob& job) {
    lock_archive(maintenance_request(job));
}

void main_comment_operation(KozJob& job) {
    add_main_comment(maintenance_request(job));
}

void file_comments_operation(KozJob& job) {
    add_file_comments(maintenance_request(job));
}

void write_comment_operation(KozJob& job) {
    // The first file argument names the destination (the current directory is the
    // destination directory).
    const NameList& masks = job.selection.masks;
    std::string destination = masks.empty() ? std::string() : masks.text(0);
    write_main_comment(maintenance_request(job), destination);
}
