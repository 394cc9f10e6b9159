// The archive writer's temporary archive: creating it (unnamed where the file system allows,
// else under a name that carries the process id), moving it when a drive is full, and putting
// it in place at the end: a new archive appears at its name only complete and synced, and
// never over a file created meanwhile; a rewritten archive replaces the original by one
// rename in its own directory, after checking that the name still leads to the locked file.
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
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace writer_detail;

bool ArchiveWriter::allocate_copy_buffer() {
    if (copy_buf_.data()) return true;
    size_t want = memory_budget().remaining() / 64;
    size_t size = MIN_COPY_BUFFER;
    while (size < want) size <<= 1;
    while (size > MIN_COPY_BUFFER && !copy_buf_.allocate(size)) size -= size / 4;
    if (copy_buf_.data()) return true;
    if (copy_buf_.allocate(MIN_COPY_BUFFER)) return true;
    ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
    set_error(ERR_MEMORY);
    return false;
}

ArchiveWriter::CopyResult ArchiveWriter::copy_bytes(int from, uint64_t from_pos, int to,
                                                    uint64_t to_pos, uint64_t n, int& err) {
    if (!allocate_copy_buffer()) return COPY_BREAK;
    uint8_t* buf = copy_buf_.data();
    size_t cap = copy_buf_.size();
    while (n > 0) {
        if (break_requested() || has_error()) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            return COPY_BREAK;
        }
        size_t want = size_t(std::min<uint64_t>(n, cap));
        if (!read_exactly_at(from, buf, want, from_pos)) return COPY_READ_ERROR;
        if (!sys_pwrite(to, buf, want, to_pos, err)) return COPY_WRITE_ERROR;
        from_pos += want;
        to_pos += want;
        n -= want;
    }
    return COPY_OK;
}

namespace {

// Named temporary files are "$$$KOZ<pid>_<n>.TMP": the process id tells a later run whether
// the file's creator is gone.
std::string temporary_file_name(const std::string& dir_with_slash, int n) {
    return dir_with_slash + "$$$KOZ" + std::to_string(::getpid()) + "_" + std::to_string(n) +
           ".TMP";
}

// The process id in a temporary file's name, or 0 when the name is not one of ours.
pid_t temporary_file_owner(const char* name) {
    const char* p = name;
    if (std::strncmp(p, "$$$KOZ", 6) != 0) return 0;
    p += 6;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p++ != '_') return 0;
    const char* n = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == n || std::strcmp(p, ".TMP") != 0) return 0;
    return pid_t(pid);
}

} // namespace

void ArchiveWriter::remove_stale_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        pid_t pid = temporary_file_owner(e->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue; // its process still runs
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

int ArchiveWriter::create_temporary_in(const std::string& dir, std::string& path, int& err) {
    std::string d = with_slash(dir);
    remove_stale_temporaries(d);
    // Unnamed where the file system allows: it cannot outlive this process.
    int fd = sys_create_unnamed(d, 0600, err);
    if (fd >= 0) {
        path = temporary_file_name(d, 0); // shown in messages; no such file exists
        return fd;
    }
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return -1;
    for (int n = 0; n < TEMP_NAMES; n++) {
        std::string name = temporary_file_name(d, n);
        fd = sys_create(name, 0600, err);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (err != EEXIST) return -1;
    }
    err = EEXIST;
    return -1;
}

bool ArchiveWriter::put_in_place(int fd, const std::string& from, const std::string& to,
                                 bool replace, int& err) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
        return false;
    }
    if (!replace) return sys_link_new(fd, from, to, err);
    if (st.st_nlink != 0) return sys_rename(from, to, err);
    // An unnamed file replaces the original in two steps: a name of its own beside the
    // original (with the process id, so a leftover is recognised), then the rename.
    std::string d = with_slash(directory_of(to));
    for (int n = 1; n < TEMP_NAMES; n++) {
        std::string name = temporary_file_name(d, n);
        if (!sys_link_new(fd, "", name, err)) {
            if (err == EEXIST) continue;
            return false;
        }
        if (sys_rename(name, to, err)) return true;
        ::unlink(name.c_str());
        return false;
    }
    err = EEXIST;
    return false;
}

std::string ArchiveWriter::temporary_archive_name(const std::string& dir) {
    std::string d = with_slash(dir);
    for (int n = 0; n < TEMP_NAMES; n++) {
        std::string name = d + "$$$KOZ" + std::to_string(n) + ".TMP";
        int fd = create_new_file(name, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.c_str());
            return name;
        }
        if (errno != EEXIST) return "";
    }
    return "";
}

int ArchiveWriter::create_temporary(std::string& path) {
    while (true) {
        if (has_error()) return -1;
        int err = 0;
        std::string dir = opt_.temp_dir.empty() ? directory_of(target_path_) : opt_.temp_dir;
        int fd = create_temporary_in(dir, path, err);
        if (fd >= 0) return fd;
        ui().error_box(message(MSG_TEMP_FILE_FAILED), message(MSG_TEMP_WRITE_PROTECTED));
        if (!ask_temporary_directory(is_disk_full_error(err) ? ERR_DISK_FULL : ERR_OPEN)) return -1;
    }
}

bool ArchiveWriter::ask_temporary_directory(int cause) {
    std::string entry = opt_.temp_dir;
    while (true) {
        if (!ask_path_after_failure(entry, TEMP_DIR_INPUT_WIDTH, message(MSG_ENTER_TEMP_DIRECTORY),
                                    message(MSG_CHOOSE_FAST_DRIVE), cause))
            return false;
        std::string dir = to_system_path(entry);
        while (!dir.empty() && dir.back() == ' ') dir.pop_back();
        if (!is_absolute_system_path(dir)) {
            ui().error_box(message(MSG_SPECIFY_FULL_PATH), shown(dir, NAME_WIDTH_WRITE));
            continue;
        }
        if (!is_directory(dir)) {
            ui().error_box(message(MSG_DIRECTORY_NOT_EXIST), shown(dir, NAME_WIDTH_WRITE));
            continue;
        }
        dir = with_slash(dir);
        if (dir.size() >= TEMP_DIR_WARN_LENGTH)
            ui().message_box(message(MSG_WARNING_TITLE), message(MSG_TEMP_PATH_TOO_LONG),
                             message(MSG_CHOOSE_SHORTER));
        opt_.temp_dir = dir;
        return true;
    }
}

void ArchiveWriter::show_copying(const std::string& from, const std::string& to) {
    std::string line =
        shown(from, NAME_WIDTH_COPY) + " " + message(MSG_TO) + " " + visible_name(to);
    ui().status(message(MSG_COPYING), line, false);
}

bool ArchiveWriter::ensure_output_space(uint64_t n) {
    while (true) {
        if (has_error()) return false;
        int64_t free = out_.free_space;
        if (free < 0 || free - int64_t(out_.buf_len) >= int64_t(n)) return true;
        if (!temp_active_) {
            if (!move_output_to_temporary()) return false;
        } else {
            ui().error_box(message(MSG_TEMP_DRIVE_FULL), message(MSG_TO_CREATE_TEMP_FILE));
            if (!move_temporary_to_other_directory()) return false;
        }
    }
}

// The archive's drive is full: the archive written so far continues as a temporary archive.
// An existing archive is copied there and then restored; a new archive is moved.

bool ArchiveWriter::move_output_to_temporary() {
    while (true) {
        std::string tpath;
        int tfd = create_temporary(tpath);
        if (tfd < 0) return false;
        OwnFile tfile = own_file(tpath, tfd);
        uint64_t copy_len = out_.file_len;
        bool cut_now = in_place_ && recovery_at_end_ && !recovery_cut_;
        if (cut_now) copy_len = source_.back().position;

        struct stat a {
        }, b{};
        bool same_device = !in_place_ && ::fstat(out_.fd, &a) == 0 && ::fstat(tfd, &b) == 0 &&
                           a.st_dev == b.st_dev;
        int err = 0;
        bool out_unnamed = a.st_nlink == 0;
        if (same_device) {
            // A new archive on the same drive is renamed onto the temporary name (an unnamed
            // one simply goes on as the temporary archive).
            if (!out_unnamed && !sys_rename(new_temp_path_, tpath, err)) {
                ::close(tfd);
                remove_own_file(tfile);
                write_failed(tpath, err);
                return false;
            }
            ::close(tfd);
            int cfd = out_.fd;
            sys_fchmod(cfd, 0600, err);
            created_.clear();
            new_temp_path_.clear();
            temp_file_ = own_file(tpath, cfd);
        } else {
            show_copying(out_.path, tpath);
            CopyResult r = copy_bytes(out_.fd, 0, tfd, 0, copy_len, err);
            if (r != COPY_OK) {
                ::close(tfd);
                remove_own_file(tfile);
                if (r == COPY_READ_ERROR) read_failed(out_.path);
                if (r != COPY_WRITE_ERROR) return false;
                ui().error_box(message(is_disk_full_error(err) ? MSG_TEMP_DRIVE_FULL
                                                               : MSG_ERROR_WRITING_ARCHIVE),
                               shown(tpath, NAME_WIDTH_WRITE));
                if (!ask_temporary_directory(is_disk_full_error(err) ? ERR_DISK_FULL : ERR_WRITE))
                    return false;
                continue;
            }
            if (in_place_) {
                if (cut_now) write_recovery_ = true;
                // The original goes back to what it was; the rest happens in the copy.
                if (!restore_in_place()) {
                    ::close(tfd);
                    remove_own_file(tfile);
                    return false;
                }
                next_source_ = source_.size();
            } else {
                int ofd = out_.fd;
                ::close(ofd);
                for (const OwnFile& f : created_) remove_own_file(f);
                created_.clear();
                new_temp_path_.clear();
            }
            out_.fd = tfd;
            temp_file_ = tfile;
        }
        in_place_ = false;
        temp_active_ = true;
        temp_path_ = tpath;
        out_.path = tpath;
        out_.file_len = copy_len;
        out_.free_space = query_free_space(out_.fd, out_.path);
        return true;
    }
}

// The temporary drive is full: the temporary archive moves to a directory the user names.

bool ArchiveWriter::move_temporary_to_other_directory() {
    while (true) {
        if (!ask_temporary_directory(ERR_DISK_FULL)) return false;
        int err = 0;
        std::string npath;
        int nfd = create_temporary_in(opt_.temp_dir, npath, err);
        if (nfd < 0) {
            ui().error_box(message(MSG_TEMP_FILE_FAILED), message(MSG_TEMP_WRITE_PROTECTED));
            continue;
        }
        OwnFile nfile = own_file(npath, nfd);
        struct stat a {
        }, b{};
        bool same_device =
            ::fstat(out_.fd, &a) == 0 && ::fstat(nfd, &b) == 0 && a.st_dev == b.st_dev;
        if (same_device) {
            if (!temp_file_.unnamed && !sys_rename(temp_path_, npath, err)) {
                ::close(nfd);
                remove_own_file(nfile);
                write_failed(npath, err);
                return false;
            }
            ::close(nfd);
            temp_file_ = own_file(npath, out_.fd);
        } else {
            show_copying(temp_path_, npath);
            CopyResult r = copy_bytes(out_.fd, 0, nfd, 0, out_.file_len, err);
            if (r != COPY_OK) {
                ::close(nfd);
                remove_own_file(nfile);
                if (r == COPY_READ_ERROR) read_failed(temp_path_);
                if (r != COPY_WRITE_ERROR) return false;
                ui().error_box(message(MSG_TEMP_DRIVE_FULL), message(MSG_TO_CREATE_TEMP_FILE));
                continue;
            }
            int ofd = out_.fd;
            ::close(ofd);
            remove_own_file(temp_file_);
            out_.fd = nfd;
            temp_file_ = nfile;
        }
        temp_path_ = npath;
        out_.path = npath;
        out_.free_space = query_free_space(out_.fd, out_.path);
        return true;
    }
}

bool ArchiveWriter::switch_to_temporary_archive(uint64_t copy_up_to) {
    if (temp_active_) return true;
    if (has_error()) return false;
    if (!open_ || !in_place_ || copy_up_to > open_len_ || position() != open_len_ ||
        recovery_cut_ || pending_active_) {
        // Blocks are dropped before anything new is written; anything else is a misuse that
        // must not lose the bytes appended so far.
        misuse();
        return false;
    }
    // Nothing was changed in place yet: a journal begun for it has nothing to undo.
    if (!end_in_place_change()) return false;
    action(MSG_CREATING_TEMPORARY_ARCHIVE, "", true);
    if (recovery_at_end_ || (main_flags_ & MAIN_RECOVERY)) write_recovery_ = true;
    while (true) {
        std::string tpath;
        int tfd = create_temporary(tpath);
        if (tfd < 0) return false;
        temp_active_ = true;
        temp_path_ = tpath;
        temp_file_ = own_file(tpath, tfd);
        in_place_ = false;
        out_.fd = tfd;
        out_.path = tpath;
        out_.file_len = 0;
        out_.buf_len = 0;
        out_.free_space = query_free_space(tfd, tpath);
        if (!ensure_output_space(copy_up_to)) return false;
        int err = 0;
        CopyResult r = copy_bytes(lock_fd_, 0, out_.fd, 0, copy_up_to, err);
        if (r == COPY_OK) break;
        if (r == COPY_READ_ERROR) read_failed(archive_path_);
        if (r != COPY_WRITE_ERROR) return false;
        int fd = out_.fd;
        ::close(fd);
        out_.fd = -1;
        remove_own_file(temp_file_);
        temp_active_ = false;
        ui().error_box(
            message(is_disk_full_error(err) ? MSG_NO_SPACE_TO_SAVE : MSG_ERROR_WRITING_ARCHIVE),
            shown(tpath, NAME_WIDTH_WRITE));
        if (!ask_temporary_directory(is_disk_full_error(err) ? ERR_DISK_FULL : ERR_WRITE))
            return false;
    }
    out_.file_len = copy_up_to;
    out_.free_space = query_free_space(out_.fd, out_.path);
    out_main_pos_ = data_start_ < copy_up_to ? int64_t(data_start_) : -1;
    newest_time_ = 0;
    next_source_ = source_.size();
    for (size_t i = 0; i < source_.size(); i++) {
        const SourceBlock& b = source_[i];
        if (b.position >= copy_up_to) {
            next_source_ = i;
            break;
        }
        if (b.is_file() && !(b.attributes & ATTR_DIRECTORY) && b.file_time > newest_time_)
            newest_time_ = b.file_time;
    }
    return true;
}

bool ArchiveWriter::replace_archive(const std::string& target, bool& ask_again) {
    ask_again = false;
    int err = 0;
    std::string dir = directory_of(target);
    struct stat ds {
    }, ts{};
    if (::stat(dir.c_str(), &ds) != 0 || ::fstat(out_.fd, &ts) != 0) {
        write_failed(target, errno);
        return false;
    }
    int src_fd = out_.fd;
    std::string src_path = temp_path_;
    OwnFile copy_file;
    bool copied = false;
    if (ds.st_dev != ts.st_dev) {
        // Written on another drive: copied into the archive's directory first, so that the
        // replace itself is one rename there.
        std::string cpath;
        int cfd = create_temporary_in(dir, cpath, err);
        if (cfd < 0) {
            if (is_disk_full_error(err))
                ask_again = true;
            else
                write_failed(target, err);
            return false;
        }
        copy_file = own_file(cpath, cfd);
        show_copying(temp_path_, target);
        CopyResult r = copy_bytes(out_.fd, 0, cfd, 0, out_.file_len, err);
        if (r == COPY_OK && !sys_fsync(cfd, err)) r = COPY_WRITE_ERROR;
        if (r != COPY_OK) {
            ::close(cfd);
            remove_own_file(copy_file);
            if (r == COPY_READ_ERROR) read_failed(temp_path_);
            if (r == COPY_WRITE_ERROR) {
                if (is_disk_full_error(err))
                    ask_again = true;
                else
                    write_failed(target, err);
            }
            return false;
        }
        src_fd = cfd;
        src_path = cpath;
        copied = true;
    }
    timespec times[2];
    bool set_times = final_times(times);
    // The owner where the system lets us (a failure is no reason to keep the old archive).
    if (have_owner_ && (ts.st_uid != uid_ || ts.st_gid != gid_)) {
        int ignored = ::fchown(src_fd, uid_, gid_);
        (void)ignored;
    }
    bool ok = sys_fchmod(src_fd, mode_, err) && (!set_times || sys_futimens(src_fd, times, err));
    auto give_up = [&]() {
        if (copied) {
            ::close(src_fd);
            remove_own_file(copy_file);
        }
        return false;
    };
    // The copy and the flush take long: a break that came meanwhile still rolls back.
    if (ok && break_arrived()) return give_up();
    if (!ok) {
        write_failed(target, err);
        return give_up();
    }
    // A new archive never replaces a file created at its name meanwhile; a rewritten one
    // replaces the original only while the name still leads to the file that was locked.
    bool replace = !(is_new_ && lock_fd_ < 0);
    if (replace && lock_fd_ >= 0 && target == target_path_) {
        struct stat now {
        }, locked{};
        if (::lstat(target.c_str(), &now) != 0 || ::fstat(lock_fd_, &locked) != 0 ||
            now.st_dev != locked.st_dev || now.st_ino != locked.st_ino) {
            ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE), shown(target, NAME_WIDTH_OPEN));
            set_error(ERR_OPEN);
            return give_up();
        }
    }
    if (!put_in_place(src_fd, src_path, target, replace, err)) {
        if (!replace && err == EEXIST) {
            ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE), shown(target, NAME_WIDTH_OPEN));
            set_error(ERR_OPEN);
        } else {
            write_failed(target, err);
        }
        return give_up();
    }
    // The new archive is in place: nothing can be rolled back from here on.
    committed_ = true;
    if (copied) {
        int e = 0;
        if (!sys_close(src_fd, e)) warn_not_durable(target);
        int fd = out_.fd;
        ::close(fd);
        remove_own_file(temp_file_);
    } else {
        int fd = out_.fd;
        ::close(fd);
    }
    out_.fd = -1;
    temp_active_ = false;
    temp_file_ = OwnFile{};
    if (!sync_directory_of(target, err)) warn_not_durable(target);
    return true;
}

bool ArchiveWriter::save_temporary_archive() {
    std::string target = target_path_;
    while (true) {
        bool ask_again = false;
        if (replace_archive(target, ask_again)) {
            if (target != target_path_ && !is_new_ && lock_fd_ >= 0) {
                // Saved elsewhere: the old archive goes (only while it is still the file we
                // opened).
                OwnFile old = own_file(target_path_, lock_fd_);
                remove_own_file(old);
            }
            archive_path_ = target;
            target_path_ = target;
            return !has_error();
        }
        if (!ask_again) return false;
        ui().error_box(message(MSG_NO_SPACE_NEW_ARCHIVE), message(MSG_ENTER_NEW_DESTINATION_PATH));
        std::string title = std::string(message(MSG_BE_SURE_ENOUGH_SPACE)) + " " +
                            group_thousands(out_.file_len) + " " + message(MSG_BYTES_REQUIRED);
        std::string entry = directory_of(target);
        if (!ask_path_after_failure(entry, DESTINATION_INPUT_WIDTH, title,
                                    message(MSG_ENTER_DESTINATION_ESC), ERR_DISK_FULL))
            return false;
        std::string dest = to_system_path(entry);
        if (dest.empty()) continue;
        if (dest.back() == '/' || is_directory(dest)) dest = join_path(dest, name_of(target));
        dest = full_path(dest);
        if (dest != target_path_ && path_exists(dest)) {
            int a = ui().query(message(MSG_FILE_EXISTS_TITLE),
                               message(MSG_OVERWRITE_EXISTING_ARCHIVE), shown(dest, 38));
            if (a != ANSWER_YES && a != ANSWER_ALWAYS) {
                set_error(a == ANSWER_CANCEL ? ERR_USER_BREAK : ERR_OPEN);
                return false;
            }
        }
        target = dest;
    }
}
