// The archive writer: opening for update or creating, placeholder headers patched in place,
// the buffered output, the temporary archive and its atomic replace, exact roll-back, the
// main header, setting main flags in place, and carrying blocks of an existing archive over.
//
// Output model: every byte goes to the end of the current output through one 64 KiB buffer;
// `file_len` bytes are in the file, `buf_len` more in the buffer, so the output position is
// their sum. A header completed later is patched in the buffer when its position is still
// buffered, else written at its position with pwrite. Moving the output to another file
// (disk full) copies the file from offset 0, so every remembered position stays valid.
//
// Roll-back model: an existing archive written in place is restored by writing back its
// original main header (when the version byte was raised), cutting it to its length before
// the first append and writing back the recovery record cut off for appending; a temporary
// archive, a new archive and new volumes are deleted (only while their names still lead to the
// files this operation created).
#include "writer/archive_writer.h"
#include "platform/ascii_case.h"

#include "format/reader.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "writer/recovery_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t OUTPUT_BUFFER_SIZE = 0x10000;
constexpr size_t MIN_COPY_BUFFER = 4096;
constexpr int TEMP_NAMES = 99; // $$$KOZ0.TMP .. $$$KOZ98.TMP
constexpr uint64_t NARROW_FILE_LIMIT = 0xF0000000u;
constexpr uint64_t NARROW_RECOVERY_LIMIT = 0xFFF00000u;

// Widths of names in the writer's messages.
constexpr size_t NAME_WIDTH_OPEN = 26;
constexpr size_t NAME_WIDTH_WRITE = 38;
constexpr size_t NAME_WIDTH_READ = 36;
constexpr size_t NAME_WIDTH_COPY = 26;
constexpr size_t TEMP_DIR_INPUT_WIDTH = 70;
constexpr size_t DESTINATION_INPUT_WIDTH = 68;
constexpr size_t TEMP_DIR_WARN_LENGTH = 17;

std::string shown(const std::string& name, size_t width) {
    return shorten_name(visible_name(name), width);
}

std::string with_slash(std::string dir) {
    if (dir.empty()) return "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Directory part of a system path ("./" for a bare name).
std::string directory_of(const std::string& path) {
    SplitPath s = split_path(path);
    return s.directory.empty() ? std::string("./") : s.directory;
}

std::string name_of(const std::string& path) {
    return split_path(path).name;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The narrowed length of a widened header (file header with an unpacked size, or type 4
// recovery header with a protected length, small enough for the 32-bit form).
bool narrows(const BlockHeader& h) {
    if (!h.has_flag(FLAG_ADDSIZE)) return false;
    if (h.type() == BLOCK_FILE64) return h.unpacked_size() <= NARROW_FILE_LIMIT;
    if (h.type() == BLOCK_RECOVERY64) return h.protected_length() <= NARROW_RECOVERY_LIMIT;
    return false;
}

// An action line: the word and the name shortened to fit 50 characters minus the word.
void action(int word, const std::string& name, bool headline) {
    std::string_view w = message(word);
    size_t width = w.size() < 40 ? 50 - w.size() : 10;
    ui().status(w, name.empty() ? std::string() : shown(name, width), headline);
}

} // namespace

// ---- Construction -------------------------------------------------------------------------

ArchiveWriter::ArchiveWriter(WriterOptions options) : opt_(std::move(options)) {}

ArchiveWriter::~ArchiveWriter() {
    if (open_ && !finished_) finish_archive(false);
    if (out_.fd >= 0 && out_.fd != lock_fd_) ::close(out_.fd);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void ArchiveWriter::reset() {
    if (out_.fd >= 0 && out_.fd != lock_fd_) ::close(out_.fd);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    out_ = Output{};
    out_.buf.assign(OUTPUT_BUFFER_SIZE, 0);
    archive_path_.clear();
    target_path_.clear();
    is_new_ = in_place_ = temp_active_ = false;
    temp_path_.clear();
    temp_file_ = OwnFile{};
    lock_fd_ = -1;
    mode_ = new_file_mode();
    uid_ = 0;
    gid_ = 0;
    have_owner_ = false;
    open_time_ = timespec{};
    data_start_ = 0;
    out_main_pos_ = -1;
    open_len_ = 0;
    main_ = BlockHeader{};
    main_flags_ = 0;
    version_extract_ = 10;
    version_raised_ = false;
    main_raw_.clear();
    source_.clear();
    next_source_ = 0;
    recovery_at_end_ = recovery_cut_ = false;
    recovery_tail_.clear();
    cut_position_ = 0;
    write_recovery_ = v20_used_ = solid_drop_ = false;
    newest_time_ = 0;
    volumes_written_ = 0;
    created_.clear();
    pending_active_ = false;
    pending_pos_ = pending_written_ = 0;
    pending_len_ = 0;
    pending_crc_ = 0;
    open_ = finished_ = committed_ = false;
}

// ---- Checked system calls -------------------------------------------------------------------

bool ArchiveWriter::fault(int& err, const char* call) {
    faults_.calls++;
    if (faults_.on_call) faults_.on_call(call);
    if (faults_.fail_at > 0 && faults_.calls == faults_.fail_at) {
        faults_.hit = true;
        err = faults_.error;
        return true;
    }
    return false;
}

bool ArchiveWriter::break_arrived() {
    if (!break_requested()) return false;
    if (!has_error()) set_error(ERR_USER_BREAK);
    return true;
}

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
        if (w == 0) {
            err = ENOSPC;
            return false;
        }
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

bool ArchiveWriter::sys_rename(const std::string& from, const std::string& to, int& err) {
    if (fault(err, "rename")) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool ArchiveWriter::sys_close(int& fd, int& err) {
    if (fd < 0) return true;
    int r = ::close(fd);
    int e = errno;
    fd = -1;
    if (fault(err, "close")) return false;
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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) err = errno;
    return fd;
}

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

ArchiveWriter::OwnFile ArchiveWriter::own_file(const std::string& path, int fd) {
    OwnFile f;
    f.path = path;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.valid = true;
    }
    return f;
}

void ArchiveWriter::remove_own_file(const OwnFile& f) {
    if (!f.valid || f.path.empty()) return;
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode) || st.st_dev != f.dev || st.st_ino != f.ino) return;
    ::unlink(f.path.c_str());
}

// ---- Messages -------------------------------------------------------------------------------

void ArchiveWriter::write_failed(const std::string& name, int err) {
    if (is_disk_full_error(err)) {
        ui().error_box(message(MSG_NO_SPACE_TO_SAVE), shown(name, NAME_WIDTH_WRITE));
        set_error(ERR_DISK_FULL);
    } else {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(name, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
    }
}

void ArchiveWriter::misuse() {
    ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(archive_path_, NAME_WIDTH_WRITE));
    set_error(ERR_WRITE);
}

void ArchiveWriter::read_failed(const std::string& name) {
    ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(name, NAME_WIDTH_READ));
    set_error(ERR_READ);
}

void ArchiveWriter::open_failed(const std::string& path, bool report_errors) {
    if (!report_errors) return;
    ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE), shown(path, NAME_WIDTH_OPEN));
    set_error(ERR_OPEN);
}

// ---- Opening --------------------------------------------------------------------------------

bool ArchiveWriter::open_archive_for_write(const std::string& path, bool create,
                                           bool report_errors) {
    reset();
    archive_path_ = path;
    target_path_ = path;
    int before = error_code();
    bool ok = create ? create_new(path, report_errors) : open_existing(path, report_errors);
    if (!ok) {
        if (out_.fd >= 0 && out_.fd != lock_fd_) ::close(out_.fd);
        out_.fd = -1;
        if (lock_fd_ >= 0) ::close(lock_fd_);
        lock_fd_ = -1;
        for (const OwnFile& f : created_) remove_own_file(f);
        remove_own_file(temp_file_);
        created_.clear();
        // A silent probe leaves no error behind.
        if (!report_errors && before == 0) clear_error();
        return false;
    }
    open_ = true;
    return true;
}

bool ArchiveWriter::read_source_blocks(const std::string& path, bool report_errors) {
    ReaderOptions ro;
    ArchiveReader reader(ro);
    reader.set_forbid_volume_switch(true);
    if (!reader.open_archive(path, report_errors, false, false)) {
        if (!has_error()) set_error(ERR_OPEN);
        return false;
    }
    const ArchiveProperties& props = reader.properties();
    data_start_ = props.base_offset;
    main_ = reader.header();
    main_flags_ = main_.flags();
    version_extract_ = main_.version_extract();
    bool first = true;
    while (first || reader.read_next_block()) {
        const BlockHeader& h = reader.header();
        SourceBlock b;
        b.position = reader.block_position();
        uint8_t prefix[4];
        if (::pread(lock_fd_, prefix, 4, off_t(b.position)) != 4) {
            read_failed(path);
            return false;
        }
        b.header_size = uint32_t(get_u16(prefix + 2)) + HEADER_PREFIX_SIZE;
        b.data_size = h.data_size();
        b.type = h.type();
        b.flags = h.flags();
        if (h.is_file()) {
            b.file_time = h.file_time();
            b.attributes = h.attributes();
            b.name = std::string(h.name());
        }
        source_.push_back(std::move(b));
        first = false;
    }
    if (reader.last_result() != BLOCK_END) {
        if (!has_error()) set_error(reader.last_result() == BLOCK_BROKEN ? ERR_BROKEN : ERR_READ);
        return false;
    }
    // A data run that reaches past the end of the file would make appended blocks part of it.
    for (const SourceBlock& b : source_) {
        if (b.end() > open_len_ || b.end() < b.position) {
            ui().message_box(message(MSG_HEADER_BROKEN), message(MSG_ERROR_READING_ARCHIVE),
                             message(MSG_USE_REPAIR));
            set_error(ERR_BROKEN);
            return false;
        }
    }
    return true;
}

bool ArchiveWriter::lock_existing(const std::string& path, struct stat& st) {
    lock_fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (lock_fd_ < 0 || ::fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
        return false;
    // The file a link leads to is the one replaced, so the link survives; its mode and owner
    // go to the replacement.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real) {
        target_path_ = real;
        ::free(real);
    }
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    have_owner_ = true;
    return true;
}

bool ArchiveWriter::open_existing(const std::string& path, bool report_errors) {
    struct stat st {};
    if (!lock_existing(path, st)) {
        open_failed(path, report_errors);
        return false;
    }
    open_time_ = st.st_mtim;
    open_len_ = uint64_t(st.st_size);
    if (!read_source_blocks(path, report_errors)) return false;

    for (const SourceBlock& b : source_)
        if (b.is_file() && !(b.attributes & ATTR_DIRECTORY) && b.file_time > newest_time_)
            newest_time_ = b.file_time;
    recovery_at_end_ =
        source_.size() > 1 && source_.back().is_recovery() && source_.back().end() == open_len_;
    in_place_ = true;
    out_.fd = lock_fd_;
    out_.path = path;
    out_.file_len = open_len_;
    out_.free_space = query_free_space(out_.fd, out_.path);
    out_main_pos_ = int64_t(data_start_);
    return true;
}

bool ArchiveWriter::create_new(const std::string& path, bool report_errors) {
    is_new_ = true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Creating over an existing file: the new archive is written beside it and replaces
        // it only when it is saved, so a failure leaves the old file as it was.
        if (!opt_.overwrite) {
            open_failed(path, report_errors);
            return false;
        }
        if (!lock_existing(path, st)) {
            open_failed(path, report_errors);
            return false;
        }
        int err = 0;
        std::string tpath;
        int fd = create_temporary_in(directory_of(target_path_), tpath, err);
        if (fd < 0) {
            open_failed(path, report_errors);
            return false;
        }
        temp_active_ = true;
        temp_path_ = tpath;
        temp_file_ = own_file(tpath, fd);
        out_.fd = fd;
        out_.path = tpath;
    } else {
        int err = 0;
        int fd = sys_create(path, 0666, err);
        if (fd < 0) {
            open_failed(path, report_errors);
            return false;
        }
        created_.push_back(own_file(path, fd));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            open_failed(path, report_errors);
            return false;
        }
        out_.fd = fd;
        out_.path = path;
    }
    struct stat now {};
    if (::fstat(out_.fd, &now) == 0) open_time_ = now.st_mtim;
    out_.free_space = query_free_space(out_.fd, out_.path);
    return write_main_header();
}

// ---- Output ---------------------------------------------------------------------------------

int64_t ArchiveWriter::query_free_space(int fd, const std::string& path) {
    if (faults_.free_space) {
        int64_t v = faults_.free_space(path);
        if (v >= 0) return v;
    }
    struct statvfs sv {};
    if (fd < 0 || ::fstatvfs(fd, &sv) != 0) return -1;
    unsigned __int128 bytes = (unsigned __int128)sv.f_bavail * sv.f_frsize;
    if (bytes > (unsigned __int128)std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    return int64_t(bytes);
}

bool ArchiveWriter::put(const uint8_t* p, size_t n) {
    while (n > 0) {
        if (out_.buf_len == out_.buf.size() && !flush_buffer()) return false;
        size_t take = std::min(n, out_.buf.size() - out_.buf_len);
        std::memcpy(out_.buf.data() + out_.buf_len, p, take);
        out_.buf_len += take;
        p += take;
        n -= take;
    }
    return true;
}

bool ArchiveWriter::flush_buffer() {
    if (out_.buf_len == 0) return true;
    if (!ensure_output_space(0)) return false;
    int err = 0;
    if (!sys_pwrite(out_.fd, out_.buf.data(), out_.buf_len, out_.file_len, err)) {
        write_failed(out_.path, err);
        return false;
    }
    out_.file_len += out_.buf_len;
    out_.buf_len = 0;
    out_.free_space = query_free_space(out_.fd, out_.path);
    return true;
}

bool ArchiveWriter::flush() {
    return flush_buffer();
}

bool ArchiveWriter::patch_output(uint64_t pos, const uint8_t* data, size_t n) {
    if (pos + n > position()) return false;
    if (pos < out_.file_len) {
        size_t direct = size_t(std::min<uint64_t>(n, out_.file_len - pos));
        int err = 0;
        if (!sys_pwrite(out_.fd, data, direct, pos, err)) {
            write_failed(out_.path, err);
            return false;
        }
        pos += direct;
        data += direct;
        n -= direct;
    }
    if (n > 0) std::memcpy(out_.buf.data() + (pos - out_.file_len), data, n);
    return true;
}

bool ArchiveWriter::read_output(uint64_t pos, void* buffer, size_t n) {
    if (!flush_buffer()) return false;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        ssize_t r = ::pread(out_.fd, b, n, off_t(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            read_failed(out_.path);
            return false;
        }
        b += r;
        n -= size_t(r);
        pos += uint64_t(r);
    }
    return true;
}

bool ArchiveWriter::write(const void* data, size_t n) {
    if (has_error() || break_requested()) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        size_t chunk = n;
        if (opt_.volumes && !volumes_suspended_) {
            uint64_t room = opt_.volumes->room_in_volume(*this);
            if (room == 0) {
                if (!opt_.volumes->start_next_volume(*this)) return false;
                continue;
            }
            if (room < chunk) chunk = size_t(room);
        }
        if (!put(p, chunk)) return false;
        pending_written_ += chunk;
        p += chunk;
        n -= chunk;
    }
    return true;
}

uint64_t ArchiveWriter::in_place_base() const {
    return recovery_cut_ ? cut_position_ : open_len_;
}

bool ArchiveWriter::truncate_output(uint64_t pos) {
    uint64_t low = in_place_ ? in_place_base() : 0;
    if (pos < low || pos > position()) {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(out_.path, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return false;
    }
    if (pending_active_) {
        if (pending_pos_ >= pos)
            pending_active_ = false;
        else if (pos < pending_pos_ + pending_len_) {
            ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(out_.path, NAME_WIDTH_WRITE));
            set_error(ERR_WRITE);
            return false;
        } else
            pending_written_ = pos - (pending_pos_ + pending_len_);
    }
    if (pos >= out_.file_len) {
        out_.buf_len = size_t(pos - out_.file_len);
        return true;
    }
    out_.buf_len = 0;
    int err = 0;
    if (!sys_ftruncate(out_.fd, pos, err)) {
        write_failed(out_.path, err);
        return false;
    }
    out_.file_len = pos;
    out_.free_space = query_free_space(out_.fd, out_.path);
    return true;
}

// ---- Headers ----------------------------------------------------------------------------------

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

bool ArchiveWriter::write_block_header(const BlockHeader& h) {
    if (has_error() || break_requested()) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return false;
    }
    // 1. Appending in place to an archive that ends with a recovery record: cut it off once.
    if (in_place_ && recovery_at_end_ && !recovery_cut_ && !cut_recovery_record()) return false;

    bool narrow = narrows(h);
    size_t len = h.total_size() - (narrow ? 8 : 0);
    // 2. A header that does not fit into the current volume starts the next one.
    if (opt_.volumes && !volumes_suspended_) {
        uint64_t room = opt_.volumes->room_in_volume(*this);
        if (uint64_t(len) + 4 > room && !opt_.volumes->start_next_volume(*this)) return false;
    }
    // 3. The previous header gets its sizes.
    if (!complete_pending_header()) return false;
    // 6. Room for the header on the output drive.
    if (!ensure_output_space(uint64_t(len) + 4)) return false;

    // 4, 5. The pending copy, with its size field zero until completion.
    pending_ = h;
    if (h.has_flag(FLAG_ADDSIZE)) pending_.set_u64(OFS_DATA_SIZE, 0);
    pending_crc_ = h.is_file() ? h.file_crc() : 0;
    pending_pos_ = position();
    pending_written_ = 0;

    // 7. The placeholder has the length of the final header.
    uint8_t bytes[HEADER_BUFFER_SIZE];
    size_t n = narrow_header(pending_, bytes);
    if (n != len) {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(out_.path, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return false;
    }
    pending_len_ = len;
    pending_active_ = true;
    if (h.is_main()) out_main_pos_ = int64_t(pending_pos_);
    return put(bytes, n);
}

void ArchiveWriter::set_pending_crc(uint32_t crc) {
    pending_crc_ = crc;
}

bool ArchiveWriter::complete_pending_header() {
    if (!pending_active_) return true;
    BlockHeader& p = pending_;
    if (p.has_flag(FLAG_ADDSIZE)) p.set_u64(OFS_DATA_SIZE, pending_written_);
    if (p.is_file()) {
        p.set_u32(OFS_FILE_CRC, pending_crc_);
        if (!p.is_directory() && p.file_time() > newest_time_) newest_time_ = p.file_time();
        if (p.technique() == TECH_V20) v20_used_ = true;
    }
    uint8_t bytes[HEADER_BUFFER_SIZE];
    size_t n = narrow_header(p, bytes);
    if (n != pending_len_) {
        // The sizes outgrew the form the placeholder was written in.
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(out_.path, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return false;
    }
    if (!patch_output(pending_pos_, bytes, n)) return false;
    pending_active_ = false;
    return true;
}

bool ArchiveWriter::write_main_header() {
    action(MSG_CREATING_ARCHIVE, archive_path_, true);
    if (!opt_.sfx_module.empty() && volumes_written_ == 0) {
        if (!ensure_output_space(opt_.sfx_module.size())) return false;
        if (!put(opt_.sfx_module.data(), opt_.sfx_module.size())) return false;
    }
    if (!ensure_output_space(7)) return false;

    MainHeaderFields f;
    uint16_t flags = 0;
    if (opt_.solid) flags |= MAIN_SOLID;
    if (opt_.locked) flags |= MAIN_LOCKED;
    if (opt_.multivolume) flags |= MAIN_MULTIVOLUME;
    bool av = opt_.authenticity && !opt_.identity_text.empty();
    if (av) flags |= MAIN_AV;
    if (opt_.recovery_record) flags |= MAIN_RECOVERY;
    if (!opt_.sfx_module.empty()) flags |= MAIN_SFX;
    f.flags = flags;
    f.version_extract = opt_.v20 ? 20 : 10;
    f.version_created = 20;
    f.host = HOST_LINUX;
    f.volume_number = uint8_t(volumes_written_);
    struct stat st {};
    time_t created = ::time(nullptr);
    if (out_.fd >= 0 && ::fstat(out_.fd, &st) == 0) created = st.st_mtim.tv_sec;
    f.creation_time = dos_time_from_unix(created);
    if (av) f.av_text = opt_.identity_text.substr(0, MAX_AV_TEXT);
    if (volumes_written_ == 0) f.comment = opt_.main_comment;

    BlockHeader h;
    if (!build_main_header(f, h)) {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(archive_path_, NAME_WIDTH_WRITE));
        set_error(ERR_WRITE);
        return false;
    }
    if (volumes_written_ == 0) {
        main_ = h;
        main_flags_ = h.flags();
        version_extract_ = f.version_extract;
        data_start_ = position();
    }
    if (!write_block_header(h)) return false;
    volumes_written_++;
    return true;
}

// ---- Space and the temporary archive ----------------------------------------------------------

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
        ssize_t r = ::pread(from, buf, want, off_t(from_pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return COPY_READ_ERROR;
        if (!sys_pwrite(to, buf, size_t(r), to_pos, err)) return COPY_WRITE_ERROR;
        from_pos += uint64_t(r);
        to_pos += uint64_t(r);
        n -= uint64_t(r);
    }
    return COPY_OK;
}

int ArchiveWriter::create_temporary_in(const std::string& dir, std::string& path, int& err) {
    std::string d = with_slash(dir);
    for (int n = 0; n < TEMP_NAMES; n++) {
        std::string name = d + "$$$KOZ" + std::to_string(n) + ".TMP";
        int fd = sys_create(name, 0600, err);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (err != EEXIST) return -1;
    }
    err = EEXIST;
    return -1;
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
        if (!ask_temporary_directory()) return -1;
    }
}

bool ArchiveWriter::ask_temporary_directory() {
    std::string entry = opt_.temp_dir;
    while (true) {
        if (!ui().input_line(entry, TEMP_DIR_INPUT_WIDTH, message(MSG_ENTER_TEMP_DIRECTORY),
                             message(MSG_CHOOSE_FAST_DRIVE), false)) {
            set_error(ERR_USER_BREAK);
            return false;
        }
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
    std::string line = shown(from, NAME_WIDTH_COPY) + " " + message(MSG_TO) + " " +
                       ascii_upper_copy(visible_name(to));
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
        if (same_device) {
            // A new archive on the same drive is renamed onto the temporary name.
            if (!sys_rename(out_.path, tpath, err)) {
                ::close(tfd);
                remove_own_file(tfile);
                write_failed(tpath, err);
                return false;
            }
            ::close(tfd);
            int cfd = out_.fd;
            sys_fchmod(cfd, 0600, err);
            created_.clear();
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
                if (!ask_temporary_directory()) return false;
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
        if (!ask_temporary_directory()) return false;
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
            if (!sys_rename(temp_path_, npath, err)) {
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
        if (!ask_temporary_directory()) return false;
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

// ---- Walking the existing archive -------------------------------------------------------------

size_t ArchiveWriter::block_index_at(uint64_t pos) const {
    auto it = std::lower_bound(source_.begin(), source_.end(), pos,
                               [](const SourceBlock& b, uint64_t p) { return b.position < p; });
    if (it == source_.end() || it->position != pos) return source_.size();
    return size_t(it - source_.begin());
}

bool ArchiveWriter::copy_source_data(uint64_t pos, uint64_t n) {
    if (has_error()) return false;
    if (!allocate_copy_buffer()) return false;
    uint8_t* buf = copy_buf_.data();
    size_t cap = copy_buf_.size();
    while (n > 0) {
        if (break_requested() || has_error()) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            return false;
        }
        size_t want = size_t(std::min<uint64_t>(n, cap));
        ssize_t r = ::pread(lock_fd_, buf, want, off_t(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            read_failed(archive_path_);
            return false;
        }
        if (!write(buf, size_t(r))) return false;
        pos += uint64_t(r);
        n -= uint64_t(r);
    }
    return true;
}

bool ArchiveWriter::copy_blocks_until(size_t end_index) {
    end_index = std::min(end_index, source_.size());
    while (next_source_ < end_index) {
        if (break_requested() || has_error()) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            return false;
        }
        const SourceBlock& b = source_[next_source_];
        next_source_++;
        if (b.is_recovery()) continue; // a new record is computed at the end
        BlockHeader h;
        size_t got = 0;
        while (got < b.header_size) {
            ssize_t r =
                ::pread(lock_fd_, h.bytes + got, b.header_size - got, off_t(b.position + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                read_failed(archive_path_);
                return false;
            }
            got += size_t(r);
        }
        if (verify_and_widen(h) != HEADER_OK) {
            ui().message_box(message(MSG_HEADER_BROKEN), message(MSG_ERROR_READING_ARCHIVE),
                             message(MSG_USE_REPAIR));
            set_error(ERR_BROKEN);
            return false;
        }
        if (h.is_file()) action(MSG_KEEPING, std::string(h.name()), false);
        if (!write_block_header(h)) return false;
        if (!copy_source_data(b.position + b.header_size, b.data_size)) return false;
    }
    return true;
}

bool ArchiveWriter::drop_block(uint64_t pos) {
    if (has_error()) return false;
    size_t idx = block_index_at(pos);
    if (idx == source_.size()) {
        misuse();
        return false;
    }
    if (temp_active_ && idx < next_source_) {
        // Already carried over (kept, or copied with the archive when its drive was full).
        misuse();
        return false;
    }
    if (!temp_active_) {
        if (!switch_to_temporary_archive(pos)) return false;
    } else if (!copy_blocks_until(idx)) {
        return false;
    }
    if (solid() && source_[idx].is_file()) solid_drop_ = true;
    next_source_ = std::max(next_source_, idx + 1);
    return true;
}

bool ArchiveWriter::keep_block(uint64_t pos) {
    if (has_error()) return false;
    size_t idx = block_index_at(pos);
    if (idx == source_.size()) return true;
    if (!temp_active_ || is_new_) {
        next_source_ = std::max(next_source_, idx + 1);
        return true;
    }
    return copy_blocks_until(idx + 1);
}

bool ArchiveWriter::keep_remaining_blocks() {
    if (!temp_active_ || is_new_) return true;
    return copy_blocks_until(source_.size());
}

// ---- Finishing --------------------------------------------------------------------------------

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
    // 3. A recovery record when one was cut off or dropped, or for a new archive.
    if (ok && (write_recovery_ || (opt_.recovery_record && is_new_))) {
        ok = write_due_recovery_record() && !has_error();
        if (ok) ok = complete_pending_header();
    }
    ok = ok && !has_error();
    // 4, 6, 7. Close and save; 5. or roll back.
    if (ok) ok = commit();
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
            return true;
        }
        if (!flush_buffer()) return false;
        if (!sys_fsync(lock_fd_, err) || (set_times && !sys_futimens(lock_fd_, times, err))) {
            write_failed(archive_path_, err);
            return false;
        }
        if (break_arrived()) return false; // the last moment a break still rolls back
        out_.fd = -1;
        if (!sys_close(lock_fd_, err)) {
            write_failed(archive_path_, err);
            return false;
        }
        committed_ = true;
        return true;
    }
    if (!flush_buffer()) return false;
    if (!sys_fsync(out_.fd, err)) {
        write_failed(out_.path, err);
        return false;
    }
    if (temp_active_) return save_temporary_archive();
    // A new archive written at its own name.
    if (set_times && !sys_futimens(out_.fd, times, err)) {
        write_failed(out_.path, err);
        return false;
    }
    if (break_arrived()) return false;
    if (!sys_close(out_.fd, err) || !sync_directory_of(archive_path_, err)) {
        write_failed(archive_path_, err);
        return false;
    }
    committed_ = true;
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
    if (copied) {
        if (ok) ok = sys_close(src_fd, err);
        if (src_fd >= 0) ::close(src_fd);
    }
    // The copy and the flush take long: a break that came meanwhile still rolls back.
    if (ok && break_arrived()) {
        if (copied) remove_own_file(copy_file);
        return false;
    }
    if (ok) ok = sys_rename(src_path, target, err);
    if (!ok) {
        if (copied) remove_own_file(copy_file);
        write_failed(target, err);
        return false;
    }
    // The new archive is in place: nothing can be rolled back from here on.
    committed_ = true;
    if (copied) {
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
    if (!sync_directory_of(target, err)) write_failed(target, err);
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
        if (!ui().input_line(entry, DESTINATION_INPUT_WIDTH, title,
                             message(MSG_ENTER_DESTINATION_ESC), false)) {
            set_error(ERR_USER_BREAK);
            return false;
        }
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
        if (changed) restore_in_place();
    }
    if (!created_.empty()) {
        if (out_.fd >= 0 && out_.fd != lock_fd_) ::close(out_.fd);
        out_.fd = -1;
        for (const OwnFile& f : created_) remove_own_file(f);
        created_.clear();
    }
}

// ---- Main flags in place ---------------------------------------------------------------------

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

// ---- Volumes ----------------------------------------------------------------------------------

bool ArchiveWriter::close_volume() {
    if (has_error()) return false;
    if (!complete_pending_header()) return false;
    if (has_recovery_record()) {
        if (!write_due_recovery_record() || !complete_pending_header()) return false;
    }
    int err = 0;
    if (!flush_buffer()) return false;
    if (!sys_fsync(out_.fd, err) || !sys_close(out_.fd, err)) {
        write_failed(out_.path, err);
        return false;
    }
    return true;
}

bool ArchiveWriter::begin_next_volume(const std::string& path) {
    if (has_error()) return false;
    int err = 0;
    int fd = sys_create(path, 0666, err);
    if (fd < 0) {
        ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE), shown(path, NAME_WIDTH_OPEN));
        set_error(ERR_OPEN);
        return false;
    }
    created_.push_back(own_file(path, fd));
    out_.fd = fd;
    out_.path = path;
    out_.file_len = 0;
    out_.buf_len = 0;
    out_.free_space = query_free_space(fd, path);
    archive_path_ = path;
    target_path_ = path;
    data_start_ = 0;
    out_main_pos_ = -1;
    return write_main_header();
}
