// Thin wrappers over the POSIX file services both programs use: opening, reading and writing
// in full (retrying interrupted and partial transfers, keeping errno of a failure), seeking,
// sizes, status queries, sorted directory listings and the case-insensitive lookup of a name
// in its directory. Paths here are system paths ("/" as separator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

// An owned file descriptor, closed on destruction.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when close reported an error (errno kept).
    bool close();

  private:
    int fd_ = -1;
};

// Opens for reading; -1 on failure (errno kept). Follows symbolic links.
int open_read(const std::string& path);
// Opens an existing file for reading and writing; -1 on failure.
int open_read_write(const std::string& path);
// Creates a new file with O_CREAT|O_EXCL|O_NOFOLLOW, read-write, with `mode` (before umask);
// -1 on failure (EEXIST when something is in the way).
int create_new_file(const std::string& path, mode_t mode = 0666);
// The same for `name` in the directory open at `directory_fd`.
int create_new_file_at(int directory_fd, const std::string& name, mode_t mode = 0666);
// A descriptor that stands for the directory `path` (O_PATH): with `follow` false a symbolic
// link as the last component is refused. -1 when it is no directory.
int open_directory_handle(const std::string& path, bool follow);

// Reads up to `n` bytes, retrying partial reads and EINTR; returns the bytes read (fewer than
// `n` only at the end of the file) or -1 on an error (errno kept).
ptrdiff_t read_fully(int fd, void* buffer, size_t n);
// read_fully for a file opened with O_NONBLOCK (so that a FIFO put in its place cannot block
// the open): a read refused with EAGAIN clears O_NONBLOCK and is made again. Linux ignores the
// flag on regular files, so they need no call to clear it first.
ptrdiff_t read_fully_opened_nonblocking(int fd, void* buffer, size_t n);
// Writes all `n` bytes, retrying partial writes and EINTR; false on an error (errno kept;
// a write that makes no progress reports ENOSPC).
bool write_fully(int fd, const void* buffer, size_t n);
// Writes `first` (n1 bytes) and then `second` (n2 bytes) with one gathering write where the
// system takes both at once, retrying partial writes and EINTR; errors as for write_fully.
bool write_fully_pair(int fd, const void* first, size_t n1, const void* second, size_t n2);
// Reads up to `n` bytes at `offset` without moving the file position, retrying partial reads
// and EINTR; the bytes read (fewer than `n` only at the end of the file) or -1 (errno kept).
ptrdiff_t read_fully_at(int fd, void* buffer, size_t n, uint64_t offset);
// Reads exactly `n` bytes at `offset`; false on an error or when the file ends first.
bool read_exactly_at(int fd, void* buffer, size_t n, uint64_t offset);
// Writes all `n` bytes at `offset` without moving the file position, retrying partial writes
// and EINTR; false on an error (errno kept; a write that makes no progress reports ENOSPC).
bool write_fully_at(int fd, const void* buffer, size_t n, uint64_t offset);
// Positions the file; false on failure.
bool seek_to(int fd, uint64_t position);
// The current position, or -1.
int64_t file_position(int fd);
// The size of an open file, or -1.
int64_t file_size(int fd);
// Sets the size of an open file; false on failure.
bool set_file_size(int fd, uint64_t size);
// Flushes to the device; false on failure.
bool sync_file(int fd);

// True for the errno values that mean "disk full" (ENOSPC, EDQUOT).
bool is_disk_full_error(int err);

// What a status query tells.
struct FileInfo {
    bool exists = false;
    bool is_directory = false;
    bool is_regular = false;
    bool is_symlink = false; // only from a query that does not follow links
    uint64_t size = 0;
    time_t mtime = 0;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// Queries a path; `follow` false inspects a symbolic link itself. False (info.exists false)
// when the path does not exist or cannot be queried.
bool stat_path(const std::string& path, FileInfo& info, bool follow = true);
// Queries `name` in the directory open at `directory_fd`, never following a symbolic link.
bool stat_at(int directory_fd, const std::string& name, FileInfo& info);
// Status of an open descriptor.
bool stat_fd(int fd, FileInfo& info);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// One directory entry of a listing.
struct DirectoryEntry {
    std::string name;
    bool is_directory = false; // from lstat: a symbolic link is not a directory
    bool is_symlink = false;
};

// Orders names ASCII case-insensitively (compared in upper case), then by bytes.
bool directory_name_less(const std::string& a, const std::string& b);

// Lists a directory, skipping only "." and "..", sorted by directory_name_less; false when
// the directory cannot be read (entries empty).
bool list_directory(const std::string& directory, std::vector<DirectoryEntry>& entries);

// Case-insensitive lookup: when `path` exists it is returned unchanged in `found`; otherwise
// the directory part is searched for a name equal to the last component without regard to
// ASCII case (the first in listing order wins). False when neither exists.
bool lookup_case_insensitive(const std::string& path, std::string& found);
// `path` itself when it exists, else its case-insensitive match, else `path` unchanged.
std::string resolve_case(const std::string& path);

// Deletes a file (not a directory); false on failure (errno kept).
bool remove_file(const std::string& path);
// Creates one directory with `mode` (before umask); false on failure (errno kept).
bool make_directory(const std::string& path, mode_t mode = 0777);
