// POSIX file services: whole transfers with EINTR and partial-transfer retries, status
// queries, sorted directory listings and the case-insensitive lookup of a name.
#include "platform/files.h"
#include "platform/ascii_case.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Turns single POSIX calls into operations that either complete or report failure. The transfer
// functions hand a one-call lambda to one of two shared loops, which own the advancing pointer,
// the byte count and the retry rule; the lambda picks the descriptor and offset. The status
// queries that give details reset the caller's record first and fill it through one helper. Name
// lookup builds on the sorted listing, so the sort order also decides which of several matches
// wins. The open functions return plain descriptors that belong to the caller until a
// FileDescriptor takes them.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
    // Without this test a self-move would close the descriptor and then take over -1.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    close();
}

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    // The member is cleared before the call, so a close that reports an error is not repeated by
    // the destructor, when the number may already belong to another open file.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

int open_read(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_read_write(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

int create_new_file(const std::string& path, mode_t mode) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int create_new_file_at(int directory_fd, const std::string& name, mode_t mode) {
    return ::openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
}

int open_directory_handle(const std::string& path, bool follow) {
    // O_PATH needs no read permission on the directory, and the handle serves as a base for the
    // *at calls, not for reading. O_DIRECTORY matters for the no-follow case: O_PATH with
    // O_NOFOLLOW alone would open the link itself.
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return ::open(path.empty() ? "." : path.c_str(), flags);
}

namespace {

// Repeats `step(p, rest, done)` (one read of at most `rest` bytes into `p`, `done` bytes in)
// until `n` bytes are in or the file ends; EINTR is retried.
template <class Step> ptrdiff_t read_all(void* buffer, size_t n, Step step) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        // With n = 10 and a first call that gives 4 bytes, the next is asked for 6 at p + 4 with
        // done = 4.
        ssize_t r = step(p + done, n - done, done);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes that arrived before the error are in the buffer but are not reported.
            return -1;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return ptrdiff_t(done);
}

// The same for writes: every byte goes out, a write that makes no progress reports ENOSPC.
template <class Step> bool write_all(const void* buffer, size_t n, Step step) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t w = step(p + done, n - done, done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            // A write returning 0 sets no errno, so one is supplied here; going on instead could
            // loop forever.
            errno = ENOSPC;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

} // namespace

ptrdiff_t read_fully(int fd, void* buffer, size_t n) {
    return read_all(buffer, n,
                    [fd](uint8_t* p, size_t rest, size_t) { return ::read(fd, p, rest); });
}

ptrdiff_t read_fully_opened_nonblocking(int fd, void* buffer, size_t n) {
    return read_all(buffer, n, [fd](uint8_t* p, size_t rest, size_t) {
        ssize_t r = ::read(fd, p, rest);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A file system that honours the flag: reads block from now on.
            const int flags = ::fcntl(fd, F_GETFL);
            // Clearing the flag changes the open file description, so duplicates of the descriptor
            // block too. The second read's result, EINTR included, goes back to the loop.
            // Otherwise errno is set to EAGAIN again, since fcntl may have replaced it.
            if (flags >= 0 && (flags & O_NONBLOCK) &&
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                r = ::read(fd, p, rest);
            else
                errno = EAGAIN;
        }
        return r;
    });
}

ptrdiff_t read_fully_at(int fd, void* buffer, size_t n, uint64_t offset) {
    return read_all(buffer, n, [fd, offset](uint8_t* p, size_t rest, size_t done) {
        return ::pread(fd, p, rest, off_t(offset + done));
    });
}

bool read_exactly_at(int fd, void* buffer, size_t n, uint64_t offset) {
    // A file that ends early also gives false, but then no errno is set for it.
    return read_fully_at(fd, buffer, n, offset) == ptrdiff_t(n);
}

bool write_fully(int fd, const void* buffer, size_t n) {
    return write_all(buffer, n,
                     [fd](const uint8_t* p, size_t rest, size_t) { return ::write(fd, p, rest); });
}

bool write_fully_pair(int fd, const void* first, size_t n1, const void* second, size_t n2) {
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    // One stream of n1 + n2 bytes: while part of the first is left, both go out together.
    return write_all(first, n1 + n2, [fd, a, b, n1, n2](const uint8_t*, size_t, size_t done) {
        // The loop's own pointer is ignored because it runs on past the first buffer. With n1 = 4,
        // n2 = 6 and 7 bytes done, this writes 3 bytes from b + 3; with 1 done, the gathering
        // write below takes 3 and 6 bytes.
        if (done >= n1) return ::write(fd, b + (done - n1), n2 - (done - n1));
        struct iovec parts[2] = {{const_cast<uint8_t*>(a + done), n1 - done},
                                 {const_cast<uint8_t*>(b), n2}};
        return ::writev(fd, parts, 2);
    });
}

bool write_fully_at(int fd, const void* buffer, size_t n, uint64_t offset) {
    return write_all(buffer, n, [fd, offset](const uint8_t* p, size_t rest, size_t done) {
        return ::pwrite(fd, p, rest, off_t(offset + done));
    });
}

bool seek_to(int fd, uint64_t position) {
    // A larger value would not fit the signed off_t.
    if (position > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    return ::lseek(fd, off_t(position), SEEK_SET) == off_t(position);
}

int64_t file_position(int fd) {
    return int64_t(::lseek(fd, 0, SEEK_CUR));
}

int64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool set_file_size(int fd, uint64_t size) {
    if (size > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(fd, off_t(size)) == 0;
}

bool sync_file(int fd) {
    return ::fsync(fd) == 0;
}

bool is_disk_full_error(int err) {
    return err == ENOSPC || err == EDQUOT;
}

namespace {

void fill_info(const struct stat& st, FileInfo& info) {
    info.exists = true;
    info.is_directory = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.is_symlink = S_ISLNK(st.st_mode);
    info.size = uint64_t(st.st_size);
    info.mtime = st.st_mtime;
    info.mode = st.st_mode;
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

} // namespace

bool stat_path(const std::string& path, FileInfo& info, bool follow) {
    // Reset first, so a failed query leaves no values from an earlier one.
    info = FileInfo{};
    struct stat st {};
    int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return false;
    fill_info(st, info);
    return true;
}

bool stat_at(int directory_fd, const std::string& name, FileInfo& info) {
    info = FileInfo{};
    struct stat st {};
    if (::fstatat(directory_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    fill_info(st, info);
    return true;
}

bool stat_fd(int fd, FileInfo& info) {
    info = FileInfo{};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    fill_info(st, info);
    return true;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling symbolic link counts as not existing.
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory_name_less(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII. Folding to upper case puts
        // "ab" before "a_", as 'B' is 0x42 and '_' is 0x5F.
        unsigned char x = (unsigned char)ascii_upper(a[i]), y = (unsigned char)ascii_upper(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b; // same letters: byte order decides
}

bool list_directory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DIR* d = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!d) return false;
    std::string prefix = directory.empty() ? "" : directory;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirectoryEntry entry;
        entry.name = name;
        // The entry's type as the directory gives it (what lstat would say); only a file
        // system that does not give it costs a call.
        if (e->d_type != DT_UNKNOWN) {
            entry.is_directory = e->d_type == DT_DIR;
            entry.is_symlink = e->d_type == DT_LNK;
        } else if (struct stat st{}; ::lstat((prefix + name).c_str(), &st) == 0) {
            // If lstat fails, for example because the entry was just deleted, both flags stay
            // false and the name is still listed.
            entry.is_directory = S_ISDIR(st.st_mode);
            entry.is_symlink = S_ISLNK(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        return directory_name_less(a.name, b.name);
    });
    return true;
}

bool lookup_case_insensitive(const std::string& path, std::string& found) {
    struct stat st {};
    // lstat lets a dangling link count as an exact match.
    if (::lstat(path.c_str(), &st) == 0) {
        found = path;
        return true;
    }
    size_t slash = path.find_last_of('/');
    // The slash stays with the directory, so the result is a plain concatenation: "docs/Read.me"
    // splits into "docs/" and "Read.me". Only the last component is matched without case; the
    // directory must be spelled exactly.
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    std::vector<DirectoryEntry> entries;
    if (!list_directory(dir.empty() ? "." : dir, entries)) return false;
    for (const DirectoryEntry& e : entries) {
        // Among names differing only in case, byte order puts "README" ahead of "Readme", so the
        // former is found.
        if (equal_ignoring_case(e.name, name)) {
            found = dir + e.name;
            return true;
        }
    }
    return false;
}

std::string resolve_case(const std::string& path) {
    std::string found;
    // With no match the caller keeps the name as given, so a later open fails on that spelling.
    return lookup_case_insensitive(path, found) ? found : path;
}

bool remove_file(const std::string& path) {
    // A symbolic link is removed itself, not its target.
    return ::unlink(path.c_str()) == 0;
}

bool make_directory(const std::string& path, mode_t mode) {
    // Parents are not created, and an existing directory is a failure (EEXIST).
    return ::mkdir(path.c_str(), mode) == 0;
}
