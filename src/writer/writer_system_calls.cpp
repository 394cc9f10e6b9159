// The archive writer's checked system calls and its messages. Every call that changes a file
// is counted for the fault hook (a test makes the Nth one fail, or kills the process there),
// retries on EINTR where the call allows it, and hands back errno; the messages turn an errno
// into "disk full" or "write error".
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

// Counts the call first and then compares, so fail_at = 3 lets calls 1 and 2 through, fails the
// third with faults_.error and lets the fourth through again; fail_at = 0 never fails one. True
// tells the caller to give up with `err` already filled in.
bool ArchiveWriter::fault(int& err, const char* call) {
    faults_.calls++;
    // The hook runs after the count but before the system call, so a process killed here leaves
    // the files as the preceding calls left them.
    if (faults_.on_call) faults_.on_call(call);
    if (faults_.fail_at > 0 && faults_.calls == faults_.fail_at) {
        faults_.hit = true;
        err = faults_.error;
        return true;
    }
    return false;
}

// An error that is already pending keeps its code; the answer is still true, so the caller stops
// either way.
bool ArchiveWriter::break_arrived() {
    if (!break_requested()) return false;
    if (!has_error()) set_error(ERR_USER_BREAK);
    return true;
}

// Counts as one call for the fault hook however many pieces the kernel makes of it. On failure a
// first part may already be in the file, so callers must undo by position or length, not assume
// that nothing was written.
bool ArchiveWriter::sys_pwrite(int fd, const void* p, size_t n, uint64_t pos, int& err) {
    if (fault(err, "write")) return false;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, b, n, off_t(pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        // A write of nothing sets no errno and would repeat forever, so it is reported as a lack
        // of space.
        if (w == 0) {
            err = ENOSPC;
            return false;
        }
        // After a short write the rest follows: with n = 10000 and w = 4096, the next round writes
        // 5904 bytes from 4096 further on.
        b += w;
        n -= size_t(w);
        pos += uint64_t(w);
    }
    return true;
}

bool ArchiveWriter::sys_fsync(int fd, int& err) {
    if (fault(err, "fsync")) return false;
    if (::fsync(fd) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool ArchiveWriter::sys_ftruncate(int fd, uint64_t len, int& err) {
    if (fault(err, "truncate")) return false;
    while (::ftruncate(fd, off_t(len)) != 0) {
        if (errno == EINTR) continue;
        err = errno;
        return false;
    }
    return true;
}

// Replaces an existing `to` in one step, unlike sys_link_new, which refuses to.
bool ArchiveWriter::sys_rename(const std::string& from, const std::string& to, int& err) {
    if (fault(err, "rename")) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// Takes the descriptor by reference and sets it to -1 even on failure, so it cannot be closed
// twice through the same variable. The real close comes before the fault check, so a simulated
// failure leaks no descriptor. A negative `fd` is a success and is not counted.
bool ArchiveWriter::sys_close(int& fd, int& err) {
    if (fd < 0) return true;
    int r = ::close(fd);
    // Saved at once, because the fault hook below may run code that changes errno.
    int e = errno;
    fd = -1;
    if (fault(err, "close")) return false;
    // Linux has released the descriptor even when close reports EINTR; a retry could close one
    // that was opened meanwhile under the same number.
    if (r != 0 && e != EINTR) {
        err = e;
        return false;
    }
    return true;
}

bool ArchiveWriter::sys_futimens(int fd, const timespec times[2], int& err) {
    if (fault(err, "times")) return false;
    if (::futimens(fd, times) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// The mode is applied exactly, whereas the mode given to sys_create is still reduced by the umask.
bool ArchiveWriter::sys_fchmod(int fd, mode_t mode, int& err) {
    if (fault(err, "chmod")) return false;
    if (::fchmod(fd, mode) != 0) {
        err = errno;
        return false;
    }
    return true;
}

int ArchiveWriter::sys_create(const std::string& path, mode_t mode, int& err) {
    if (fault(err, "create")) return -1;
    // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST, so a file created
    // here is new.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) err = errno;
    return fd;
}

int ArchiveWriter::sys_create_unnamed(const std::string& dir, mode_t mode, int& err) {
    if (fault(err, "create")) return -1;
    // Gives the error of a file system without O_TMPFILE, so the route through a named file can be
    // tested anywhere.
    if (faults_.no_unnamed_files) {
        err = EOPNOTSUPP;
        return -1;
    }
    // O_EXCL is left out on purpose: together with O_TMPFILE it would forbid giving the file a
    // name later, as sys_link_new does.
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) err = errno;
    return fd;
}

bool ArchiveWriter::sys_unlink(const std::string& path, int& err) {
    if (fault(err, "unlink")) return false;
    if (::unlink(path.c_str()) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// Gives the open file the name `to` without replacing anything: an existing `to` ends in EEXIST on
// each route. The link count of `fd` picks the route, and `from` is not used for an unnamed file.
bool ArchiveWriter::sys_link_new(int fd, const std::string& from, const std::string& to, int& err) {
    if (fault(err, "link")) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
        return false;
    }
    if (st.st_nlink == 0) {
        // An unnamed file gets its first name (a link never replaces a file).
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        err = errno;
        // ENOENT with /proc present is a real failure, such as a missing target directory. Only
        // without /proc is the descriptor linked directly, which may need a privilege.
        if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return false;
        if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
        err = errno;
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks RENAME_NOREPLACE; other
    // errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        err = errno;
        return false;
    }
    // No rename without replace on this file system: a link, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        err = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

// Syncing a file does not cover its directory entry, so a created, renamed or removed name needs
// this as well. Only the fsync counts for the fault hook.
bool ArchiveWriter::sync_directory_of(const std::string& path, int& err) {
    int dfd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        err = errno;
        return false;
    }
    bool ok = sys_fsync(dfd, err);
    ::close(dfd);
    return ok;
}

// Remembers a file by device and inode, not by name alone. Without an open descriptor `valid` is
// not set here, and remove_own_file then does nothing. `unnamed` holds for this moment only:
// write_journal takes a second record once the file has its final name.
ArchiveWriter::OwnFile ArchiveWriter::own_file(const std::string& path, int fd) {
    OwnFile f;
    f.path = path;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.valid = true;
        f.unnamed = st.st_nlink == 0;
    }
    return f;
}

void ArchiveWriter::remove_own_file(const OwnFile& f) {
    if (!f.valid || f.unnamed || f.path.empty()) return;
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0) return;
    // The name may belong to another file by now, for example when put_in_place failed because a
    // journal already existed; that file has a different inode and stays.
    if (!S_ISREG(st.st_mode) || st.st_dev != f.dev || st.st_ino != f.ino) return;
    ::unlink(f.path.c_str());
}

// Needs the errno of the failed call, since it alone decides between ERR_DISK_FULL and ERR_WRITE.
void ArchiveWriter::write_failed(const std::string& name, int err) {
    if (is_disk_full_error(err)) {
        ui().error_box(message(MSG_NO_SPACE_TO_SAVE), shown(name, NAME_WIDTH_WRITE));
        set_error(ERR_DISK_FULL);
    } else {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(name, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
    }
}

// The change is complete, but the system did not confirm that it reached the disk.
constexpr const char* NOT_DURABLE_TEXT = "Archive saved, but the change may not be durable:";

// Sets no error code, because the change stands and the operation still counts as successful.
void ArchiveWriter::warn_not_durable(const std::string& name) {
    ui().message_box(message(MSG_WARNING_TITLE), NOT_DURABLE_TEXT, shown(name, NAME_WIDTH_WRITE));
}

// For calls made in the wrong state, such as change_main_flags before an archive is open; the user
// sees an ordinary write error.
void ArchiveWriter::misuse() {
    ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(archive_path_, NAME_WIDTH_WRITE));
    set_error(ERR_WRITE);
}

void ArchiveWriter::read_failed(const std::string& name) {
    ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(name, NAME_WIDTH_READ));
    set_error(ERR_READ);
}

void ArchiveWriter::open_failed(const std::string& path, bool report_errors) {
    // A quiet attempt leaves the error code alone too, so the caller has only its own return value
    // to go by.
    if (!report_errors) return;
    ui().error_box(busy_ ? ARCHIVE_BUSY_TEXT : message(MSG_CANNOT_OPEN_FOR_UPDATE),
                   shown(path, NAME_WIDTH_OPEN));
    set_error(ERR_OPEN);
}
