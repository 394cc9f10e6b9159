// Changes the archive writer makes to an existing archive in place: cutting off a recovery
// record before appending, raising the main header to version 2.0, setting main flags, and
// restoring the archive on roll-back. Before the first byte of such a change is written, a
// roll-back journal beside the archive records what the change overwrites (format/journal.h),
// so that even a killed process leaves an archive the next run restores exactly.
#include "writer/archive_writer.h"

#include "format/journal.h"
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

namespace {

// Room the journal takes beyond its bytes (a block of the file, the directory entry).
constexpr uint64_t JOURNAL_SLACK = 8192;

} // namespace

std::string ArchiveWriter::descriptor_path(int fd, const std::string& fallback) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::access(proc.c_str(), F_OK) == 0 ? proc : fallback;
}

// ---- The journal ------------------------------------------------------------------------------

void ArchiveWriter::restore_killed_change(const std::string& path) {
    std::string jpath = journal_path(path);
    struct stat js {};
    if (::lstat(jpath.c_str(), &js) != 0) return; // the common case: no journal
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    FileDescriptor guard(fd);
    Journal j;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || read_journal(path, fd, j) != JOURNAL_FOUND) return;
    if (!apply_journal(fd, j) || ::unlink(jpath.c_str()) != 0) return;
    std::string dir = jpath.substr(0, jpath.rfind('/') + 1);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool ArchiveWriter::recover_from_journal(int fd, const std::string& path, bool report_errors) {
    Journal j;
    JournalStatus status = read_journal(path, fd, j);
    if (status == JOURNAL_NONE) return true;
    std::string jpath = journal_path(path);
    if (status != JOURNAL_FOUND) {
        // Not ours to undo: the archive is not changed while it is there.
        if (report_errors) {
            ui().error_box(FOREIGN_JOURNAL_TEXT, shown(jpath, NAME_WIDTH_WRITE));
            set_error(ERR_OPEN);
        }
        return false;
    }
    // A change that was killed: the archive goes back to what it was before it, exactly.
    int err = 0;
    if (!apply_journal(fd, j) || !sys_unlink(jpath, err)) {
        if (report_errors) write_failed(path, err ? err : errno);
        return false;
    }
    if (!sync_directory_of(jpath, err)) warn_not_durable(path);
    return true;
}

bool ArchiveWriter::begin_in_place_change() {
    if (!in_place_ || journal_active_) return true;
    Journal j;
    struct stat st {};
    if (::fstat(lock_fd_, &st) != 0) {
        write_failed(archive_path_, errno);
        return false;
    }
    j.device = uint64_t(st.st_dev);
    j.inode = uint64_t(st.st_ino);
    j.committed_length = open_len_;
    // What the change may overwrite: the main header (version raised) and a recovery record
    // at the end (cut off for appending).
    if (!source_.empty() && source_.front().type == BLOCK_MAIN) {
        JournalSegment main;
        main.offset = source_.front().position;
        main.bytes.resize(source_.front().header_size);
        if (!read_exactly_at(lock_fd_, main.bytes.data(), main.bytes.size(), main.offset)) {
            read_failed(archive_path_);
            return false;
        }
        j.segments.push_back(std::move(main));
    }
    if (recovery_at_end_) {
        JournalSegment rec;
        rec.offset = source_.back().position;
        rec.bytes.resize(size_t(open_len_ - rec.offset));
        if (!read_exactly_at(lock_fd_, rec.bytes.data(), rec.bytes.size(), rec.offset)) {
            read_failed(archive_path_);
            return false;
        }
        j.segments.push_back(std::move(rec));
    }
    // A drive too full for the journal is too full for the change: the archive goes on as a
    // temporary archive, as when its new data would not fit.
    std::string jpath = journal_path(target_path_);
    uint64_t need = encode_journal(j).size() + JOURNAL_SLACK;
    int64_t free = out_.free_space;
    if (free >= 0 && uint64_t(free) < need + out_.buf_len) return move_output_to_temporary();
    int err = 0;
    if (write_journal(j, target_path_, err)) return true;
    if (is_disk_full_error(err)) return move_output_to_temporary();
    write_failed(jpath, err);
    return false;
}

bool ArchiveWriter::write_journal(const Journal& j, const std::string& archive, int& err) {
    std::vector<uint8_t> bytes = encode_journal(j);
    std::string jpath = journal_path(archive);
    // Written under a temporary name (or unnamed) and synced first: a journal at its own name
    // is always complete, so a damaged one is never a journal that was being written.
    std::string tpath;
    int jfd = create_temporary_in(directory_of(jpath), tpath, err);
    if (jfd < 0) return false;
    OwnFile tfile = own_file(tpath, jfd);
    bool ok = sys_pwrite(jfd, bytes.data(), bytes.size(), 0, err) && sys_fsync(jfd, err) &&
              put_in_place(jfd, tpath, jpath, false, err);
    OwnFile jfile = own_file(jpath, jfd);
    if (!sys_close(jfd, err)) ok = false;
    if (ok) ok = sync_directory_of(jpath, err);
    if (!ok) {
        remove_own_file(tfile);
        remove_own_file(jfile);
        return false;
    }
    journal_path_ = jpath;
    journal_active_ = true;
    return true;
}

bool ArchiveWriter::end_in_place_change() {
    if (!journal_active_) return true;
    int err = 0;
    if (!sys_unlink(journal_path_, err)) {
        write_failed(journal_path_, err);
        return false;
    }
    journal_active_ = false;
    if (!sync_directory_of(journal_path_, err)) warn_not_durable(archive_path_);
    return true;
}

// ---- In-place changes -------------------------------------------------------------------------

bool ArchiveWriter::cut_recovery_record() {
    if (!begin_in_place_change()) return false;
    if (!in_place_) return true; // the drive was full: the temporary archive goes without it
    const SourceBlock& rec = source_.back();
    uint64_t len = open_len_ - rec.position;
    recovery_tail_.assign(size_t(len), 0);
    if (!read_exactly_at(lock_fd_, recovery_tail_.data(), size_t(len), rec.position)) {
        read_failed(archive_path_);
        return false;
    }
    int err = 0;
    if (!sys_ftruncate(lock_fd_, rec.position, err)) {
        write_failed(archive_path_, err);
        return false;
    }
    cut_position_ = rec.position;
    recovery_cut_ = true;
    write_recovery_ = true;
    out_.file_len = rec.position;
    out_.free_space = query_free_space(out_.fd, out_.path);
    return true;
}

bool ArchiveWriter::raise_version() {
    if (out_main_pos_ < 0) return true;
    uint64_t pos = uint64_t(out_main_pos_);
    uint8_t raw[HEADER_BUFFER_SIZE];
    if (!read_output(pos, raw, HEADER_PREFIX_SIZE)) return false;
    size_t size = get_u16(raw + OFS_HEADER_SIZE);
    if (size < MAIN_FIXED_SIZE || size > MAX_HEADER_SIZE) return true;
    if (!read_output(pos + HEADER_PREFIX_SIZE, raw + HEADER_PREFIX_SIZE, size)) return false;
    if (raw[OFS_TYPE] != BLOCK_MAIN) return true;
    if (in_place_ && main_raw_.empty()) main_raw_.assign(raw, raw + HEADER_PREFIX_SIZE + size);
    if (!begin_in_place_change()) return false;
    raw[OFS_MAIN_VERSION_EXTRACT] = 20;
    put_u16(raw + OFS_CHECK, compute_header_check(raw, size));
    if (!patch_output(pos, raw, HEADER_PREFIX_SIZE + size)) return false;
    if (in_place_) version_raised_ = true;
    version_extract_ = 20;
    main_.set_u8(OFS_MAIN_VERSION_EXTRACT, 20);
    return true;
}

bool ArchiveWriter::restore_in_place() {
    int err = 0;
    int fd = lock_fd_;
    if (fd < 0) {
        // Only the locked descriptor is ever written (the journal keeps what it would undo).
        misuse();
        return false;
    }
    bool ok = true;
    if (version_raised_ && !main_raw_.empty())
        ok = sys_pwrite(fd, main_raw_.data(), main_raw_.size(), data_start_, err);
    if (ok) ok = sys_ftruncate(fd, in_place_base(), err);
    if (ok && recovery_cut_)
        ok = sys_pwrite(fd, recovery_tail_.data(), recovery_tail_.size(), cut_position_, err);
    if (ok) ok = sys_fsync(fd, err);
    if (ok) {
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = open_time_;
        ok = sys_futimens(fd, times, err);
    }
    if (!ok) {
        write_failed(archive_path_, err);
        return false;
    }
    version_raised_ = false;
    recovery_cut_ = false;
    // Restored: the journal has nothing left to undo.
    return end_in_place_change();
}

bool ArchiveWriter::set_main_flags(const std::string& path, uint16_t bits, bool set) {
    // One descriptor, locked, for every read and write: the header is changed in the file
    // that was checked, even if the name is given to another file meanwhile.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    bool busy = false;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !take_lock(fd, busy)) {
        if (fd >= 0) ::close(fd);
        ui().error_box(busy ? ARCHIVE_BUSY_TEXT : message(MSG_CANNOT_OPEN_FOR_UPDATE),
                       shown(path, NAME_WIDTH_OPEN));
        set_error(ERR_OPEN);
        return false;
    }
    FileDescriptor guard(fd);
    if (!recover_from_journal(fd, path, true) || ::fstat(fd, &st) != 0) return false;
    timespec noted = st.st_mtim;
    ArchiveReader reader;
    reader.set_forbid_volume_switch(true);
    bool ok = reader.open_archive(descriptor_path(fd, path), true, false, false);
    while (ok && reader.read_next_block()) {
    }
    if (ok && reader.last_result() != BLOCK_END) ok = false;
    uint64_t pos = reader.properties().base_offset;
    reader.close_archive();
    if (!ok) {
        if (!has_error()) set_error(ERR_BROKEN);
        return false;
    }
    uint8_t raw[HEADER_BUFFER_SIZE];
    size_t size = 0;
    if (read_exactly_at(fd, raw, HEADER_PREFIX_SIZE, pos)) size = get_u16(raw + OFS_HEADER_SIZE);
    if (size < MAIN_FIXED_SIZE || size > MAX_HEADER_SIZE ||
        !read_exactly_at(fd, raw + HEADER_PREFIX_SIZE, size, pos + HEADER_PREFIX_SIZE)) {
        read_failed(path);
        return false;
    }
    uint16_t flags = get_u16(raw + OFS_FLAGS);
    uint16_t changed = set ? uint16_t(flags | bits) : uint16_t(flags & ~bits);
    if (changed == flags) return true;
    // A recovery record covers the main header: it is computed again with the change.
    if ((flags | changed) & MAIN_RECOVERY) {
        guard.close();
        return set_main_flags_with_record(path, bits, set);
    }

    Journal j;
    j.device = uint64_t(st.st_dev);
    j.inode = uint64_t(st.st_ino);
    j.committed_length = uint64_t(st.st_size);
    j.segments.push_back({pos, std::vector<uint8_t>(raw, raw + HEADER_PREFIX_SIZE + size)});
    int err = 0;
    if (!write_journal(j, path, err)) {
        write_failed(journal_path(path), err);
        return false;
    }
    put_u16(raw + OFS_FLAGS, changed);
    put_u16(raw + OFS_CHECK, compute_header_check(raw, size));
    ok = sys_pwrite(fd, raw, HEADER_PREFIX_SIZE + size, pos, err) && sys_fsync(fd, err);
    if (ok && (opt_.keep_time || opt_.latest_time)) {
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = noted;
        ok = sys_futimens(fd, times, err);
    }
    if (ok) ok = end_in_place_change();
    if (!ok) {
        // Put the header back as it was, with the date-time it had; the journal goes once
        // that is done (else the next run restores from it).
        if (apply_journal(fd, j)) {
            timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1] = noted;
            ::futimens(fd, times);
            end_in_place_change();
        }
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(path, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return false;
    }
    int cfd = guard.release();
    if (!sys_close(cfd, err)) warn_not_durable(path);
    return true;
}
