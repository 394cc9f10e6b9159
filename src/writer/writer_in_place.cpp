// Changes the archive writer makes to an existing archive in place: cutting off a recovery
// record before appending, raising the main header to version 2.0, setting main flags, and
// restoring the archive on roll-back. Before the first byte of such a change is written, a
// roll-back journal beside the archive records what the change overwrites (format/journal.h),
// so that even a killed process leaves an archive the next run restores exactly.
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

bool ArchiveWriter::cut_recovery_record() {
    const SourceBlock& rec = source_.back();
    uint64_t len = open_len_ - rec.position;
    recovery_tail_.assign(size_t(len), 0);
    uint64_t done = 0;
    while (done < len) {
        ssize_t r = ::pread(lock_fd_, recovery_tail_.data() + done, size_t(len - done),
                            off_t(rec.position + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            read_failed(archive_path_);
            return false;
        }
        done += uint64_t(r);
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
    bool own = false;
    if (fd < 0) {
        fd = ::open(target_path_.c_str(), O_WRONLY | O_CLOEXEC);
        own = true;
        if (fd < 0) {
            write_failed(archive_path_, errno);
            return false;
        }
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
    if (own) ::close(fd);
    if (!ok) {
        write_failed(archive_path_, err);
        return false;
    }
    version_raised_ = false;
    recovery_cut_ = false;
    return true;
}

bool ArchiveWriter::set_main_flags(const std::string& path, uint16_t bits, bool set) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE), shown(path, NAME_WIDTH_OPEN));
        set_error(ERR_OPEN);
        return false;
    }
    timespec noted = st.st_mtim;
    ArchiveReader reader;
    reader.set_forbid_volume_switch(true);
    bool ok = reader.open_archive(path, true, false, false);
    while (ok && reader.read_next_block()) {
    }
    if (ok && reader.last_result() != BLOCK_END) ok = false;
    uint64_t pos = reader.properties().base_offset;
    reader.close_archive();
    if (!ok) {
        ::close(fd);
        if (!has_error()) set_error(ERR_BROKEN);
        return false;
    }
    uint8_t raw[HEADER_BUFFER_SIZE];
    ssize_t r = ::pread(fd, raw, HEADER_PREFIX_SIZE, off_t(pos));
    size_t size = r == ssize_t(HEADER_PREFIX_SIZE) ? get_u16(raw + OFS_HEADER_SIZE) : 0;
    if (size < MAIN_FIXED_SIZE || size > MAX_HEADER_SIZE ||
        ::pread(fd, raw + HEADER_PREFIX_SIZE, size, off_t(pos + HEADER_PREFIX_SIZE)) !=
            ssize_t(size)) {
        ::close(fd);
        read_failed(path);
        return false;
    }
    uint16_t flags = get_u16(raw + OFS_FLAGS);
    uint16_t changed = set ? uint16_t(flags | bits) : uint16_t(flags & ~bits);
    int err = 0;
    ok = true;
    if (changed != flags) {
        std::vector<uint8_t> before(raw, raw + HEADER_PREFIX_SIZE + size);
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
        if (ok) ok = sys_close(fd, err);
        if (!ok) {
            // Put the header back as it was, with the date-time it had.
            if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                int e2 = 0;
                timespec times[2];
                times[0].tv_sec = 0;
                times[0].tv_nsec = UTIME_OMIT;
                times[1] = noted;
                if (sys_pwrite(fd, before.data(), before.size(), pos, e2)) {
                    ::fsync(fd);
                    ::futimens(fd, times);
                }
            }
        }
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(path, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return false;
    }
    return true;
}
