// The archive writer: opening for update or creating, placeholder headers patched in place,
// the buffered output, the main header, carrying blocks of an existing archive over, and the
// volumes. (Checked system calls: writer_system_calls.cpp; the temporary archive and its
// replace: writer_temporary.cpp; in-place changes and their journal: writer_in_place.cpp;
// commit and roll-back: writer_finish.cpp.)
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
// files this operation created). The same bytes are in the roll-back journal written before
// the first in-place byte, so a killed process is undone by the next run.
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
#include "writer/writer_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace writer_detail;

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
    new_temp_path_.clear();
    temp_file_ = OwnFile{};
    lock_fd_ = -1;
    busy_ = false;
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
    journal_active_ = false;
    journal_path_.clear();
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
    // Read through the locked descriptor: the blocks noted are those of the file changed.
    if (!reader.open_archive(descriptor_path(lock_fd_, path), report_errors, false, false)) {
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
        if (!read_exactly_at(lock_fd_, prefix, 4, b.position)) {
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

bool ArchiveWriter::lock_existing(const std::string& path, struct stat& st, bool report_errors) {
    lock_fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (lock_fd_ < 0 || ::fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        !take_lock(lock_fd_, busy_))
        return false;
    // A change that was killed is undone first (or, with a journal that is not this file's,
    // the archive is left alone).
    if (!recover_from_journal(lock_fd_, path, report_errors) || ::fstat(lock_fd_, &st) != 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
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
    if (!lock_existing(path, st, report_errors)) {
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
        if (!lock_existing(path, st, report_errors)) {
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
        // Written unnamed (or under a temporary name) in its own directory, the archive
        // appears at its name only complete and synced (commit).
        int err = 0;
        std::string tpath;
        int fd = create_temporary_in(directory_of(path), tpath, err);
        if (fd < 0) {
            open_failed(path, report_errors);
            return false;
        }
        created_.push_back(own_file(tpath, fd));
        new_temp_path_ = tpath;
        if (!sys_fchmod(fd, mode_, err) || !take_lock(fd, busy_)) {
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
    if (!begin_in_place_change()) return false;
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
    if (pos < out_.file_len && !begin_in_place_change()) return false;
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
    if (!read_exactly_at(out_.fd, buffer, n, pos)) {
        read_failed(out_.path);
        return false;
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

bool ArchiveWriter::write_block_header(const BlockHeader& h) {
    if (has_error() || break_requested()) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return false;
    }
    // The first byte of an in-place change comes only after its journal.
    if (!begin_in_place_change()) return false;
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

    // 4, 5. The pending copy, with its size field zero until completion: the header's bytes,
    // and zeros behind them as far as the last pending header reached (the rest is zero).
    const size_t used = std::min(h.total_size(), HEADER_BUFFER_SIZE);
    std::memcpy(pending_.bytes, h.bytes, used);
    if (pending_used_ > used) std::memset(pending_.bytes + used, 0, pending_used_ - used);
    pending_used_ = used;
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
        if (!read_exactly_at(lock_fd_, buf, want, pos)) {
            read_failed(archive_path_);
            return false;
        }
        if (!write(buf, want)) return false;
        pos += want;
        n -= want;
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
        if (!read_exactly_at(lock_fd_, h.bytes, b.header_size, b.position)) {
            read_failed(archive_path_);
            return false;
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

// ---- Volumes ----------------------------------------------------------------------------------

bool ArchiveWriter::close_volume() {
    if (has_error()) return false;
    if (!complete_pending_header()) return false;
    if (has_recovery_record()) {
        if (!write_due_recovery_record() || !complete_pending_header()) return false;
    }
    int err = 0;
    if (!flush_buffer()) return false;
    if (!sys_fsync(out_.fd, err)) {
        write_failed(out_.path, err);
        return false;
    }
    if (!new_temp_path_.empty()) {
        // The first volume of a new archive gets its name now (roll-back still deletes it).
        if (!put_in_place(out_.fd, new_temp_path_, archive_path_, false, err)) {
            write_failed(archive_path_, err);
            return false;
        }
        created_.front() = own_file(archive_path_, out_.fd);
        new_temp_path_.clear();
    }
    if (!sys_close(out_.fd, err)) {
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
