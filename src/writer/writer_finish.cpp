// Finishing an operation of the archive writer: completing the last header, a due recovery
// record, then either the commit (fsync; the temporary archive put in place; the journal of
// an in-place change removed) or the exact roll-back.
#include "writer/archive_writer.h"

#include "format/reader.h"
#include "platform/ascii_case.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/process_state.h"
#include "texts/message_ids_koz.h"
#include "writer/recovery_record.h"
#include "writer/writer_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace writer_detail;

bool ArchiveWriter::write_due_recovery_record() {
    if (opt_.recovery_writer) return opt_.recovery_writer(*this);
    return write_recovery_record(*this);
}

bool ArchiveWriter::final_times(timespec times[2]) const {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    time_t t = 0;
    if (opt_.latest_time && newest_time_ != 0 && unix_from_dos_time(newest_time_, t)) {
        times[1].tv_sec = t;
        times[1].tv_nsec = 0;
        return true;
    }
    if (opt_.keep_time || opt_.latest_time) {
        times[1] = open_time_;
        return true;
    }
    return false;
}

bool ArchiveWriter::finish_archive(bool success) {
    if (!open_ || finished_) return committed_ && !has_error();
    if (break_requested() && !has_error()) set_error(ERR_USER_BREAK);
    bool ok = success && !has_error();
    // 1. Everything not yet handled of the old archive, then the last header's sizes.
    if (ok && temp_active_) ok = keep_remaining_blocks();
    if (ok) ok = complete_pending_header();
    // 2. A file written with v2.0 compression needs version 2.0 to extract.
    if (ok && v20_used_ && version_extract_ < 20) ok = raise_version();
    // 3. A recovery record when one was cut off or dropped, for a new archive, and after
    // any change of an archive that carries one (so every operation keeps it current).
    bool changed =
        is_new_ || temp_active_ || position() != open_len_ || recovery_cut_ || version_raised_;
    if (ok && (write_recovery_ || (opt_.recovery_record && is_new_) ||
               (has_recovery_record() && changed))) {
        ok = write_due_recovery_record() && !has_error();
        if (ok) ok = complete_pending_header();
    }
    ok = ok && !has_error();
    // 4, 6, 7. Close and save; 5. or roll back.
    int before = error_code();
    if (ok) ok = commit();
    // A break that arrives once the change is committed changes nothing any more: the run
    // reports what happened (the change is saved).
    if (committed_ && before == 0 && error_code() == ERR_USER_BREAK) {
        clear_error();
        process().break_flag = 0;
        ok = true;
    }
    finished_ = true;
    if (!ok && !committed_) roll_back();
    if (lock_fd_ >= 0) {
        if (out_.fd == lock_fd_) out_.fd = -1;
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    open_ = false;
    return ok && committed_;
}

bool ArchiveWriter::commit() {
    int err = 0;
    timespec times[2];
    bool set_times = final_times(times);
    if (in_place_) {
        bool modified = position() != open_len_ || recovery_cut_ || version_raised_;
        if (!modified) {
            committed_ = true;
            return end_in_place_change();
        }
        if (!flush_buffer()) return false;
        if (!sys_fsync(lock_fd_, err) || (set_times && !sys_futimens(lock_fd_, times, err))) {
            write_failed(archive_path_, err);
            return false;
        }
        if (break_arrived()) return false; // the last moment a break still rolls back
        // Removing the journal commits the change.
        if (!end_in_place_change()) return false;
        committed_ = true;
        out_.fd = -1;
        if (!sys_close(lock_fd_, err)) warn_not_durable(archive_path_);
        return true;
    }
    if (!flush_buffer()) return false;
    if (!sys_fsync(out_.fd, err)) {
        write_failed(out_.path, err);
        return false;
    }
    if (temp_active_) return save_temporary_archive();
    // A new archive: complete and synced, it now gets its name (never over a file that was
    // created there meanwhile).
    if (set_times && !sys_futimens(out_.fd, times, err)) {
        write_failed(out_.path, err);
        return false;
    }
    if (break_arrived()) return false;
    if (!new_temp_path_.empty()) {
        if (!put_in_place(out_.fd, new_temp_path_, archive_path_, false, err)) {
            if (err == EEXIST) {
                ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE),
                               shown(archive_path_, NAME_WIDTH_OPEN));
                set_error(ERR_OPEN);
            } else {
                write_failed(archive_path_, err);
            }
            return false;
        }
        committed_ = true;
        created_.clear();
        new_temp_path_.clear();
    }
    committed_ = true;
    if (!sys_close(out_.fd, err) || !sync_directory_of(archive_path_, err))
        warn_not_durable(archive_path_);
    return true;
}

void ArchiveWriter::roll_back() {
    out_.buf_len = 0;
    pending_active_ = false;
    if (temp_active_) {
        if (out_.fd >= 0 && out_.fd != lock_fd_) ::close(out_.fd);
        out_.fd = -1;
        remove_own_file(temp_file_);
        temp_active_ = false;
        temp_file_ = OwnFile{};
    }
    if (in_place_) {
        // Bytes before the length at opening change only through the recovery cut and the
        // version byte; anything else written (also a partial write that failed) lies after.
        struct stat st {};
        bool changed = lock_fd_ < 0 || ::fstat(lock_fd_, &st) != 0 ||
                       uint64_t(st.st_size) != open_len_ || recovery_cut_ || version_raised_;
        if (changed)
            restore_in_place();
        else
            end_in_place_change();
    }
    if (!created_.empty()) {
        if (out_.fd >= 0 && out_.fd != lock_fd_) ::close(out_.fd);
        out_.fd = -1;
        for (const OwnFile& f : created_) remove_own_file(f);
        created_.clear();
    }
}
