// The extraction engine. One operation: open the archive's first volume, prepare the decoder
// for the largest dictionary the archive needs, walk the blocks, and for each selected file
// header create the output, decode it piece by piece (at most the budget-sized output
// buffer's size, and 1 MiB, per round) and write each piece straight from the decoder's
// window in whole pages, compare the CRC and set time and mode through the descriptor. The
// output buffer is still taken from the budget, so that an operation fails for want of memory
// as before.
//
// Solid archives: the reader calls catch_up() before it leaves a file header whose data run
// has not been read; catch_up() decodes the rest of that file and drops it.
// So every file the walk passes over goes through the decoder, whatever the reason it was not
// extracted, and the dictionary is right for the next one.
//
// Output names never leave the output base (clean_output_name); no symbolic link below the
// base is followed, neither on the way (create_directories_below) nor at the destination,
// which is never truncated or opened either: a new name is created exclusively and without
// following, through a handle of its directory that is kept for the files after it in the
// same directory (checked once, the directory cannot be swapped for a link under them); an
// existing entry is replaced by writing an exclusive no-follow temporary beside
// it (create_temporary) and renaming that over it once complete (finish_output). New names
// are not written through a temporary: a rename per file would slow down extracting many
// small files by a third, and a failed new file leaves nothing behind either way.
//
// Undecodable files (undecodable_file): an unknown technique is known from the header, before
// any output is created; a SOUND or PIC block inside a v2.0 file only once the decoder meets
// it, and then what was written goes. Either way the walk goes on; in a solid archive every
// later compressed file is reported without decoding (its dictionary misses the bytes that
// never came); stored and empty files still extract.
#include "extract/engine.h"

#include "console/listing.h"
#include "extract/codec_report.h"
#include "format/blocks.h"
#include "format/reader.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t DECODE_RESERVE = 259; // one decoder call may run this far past the size
constexpr size_t MIN_OUTPUT_BUFFER = 2048;
constexpr int MIN_DICTIONARY_BITS = 15;
constexpr int MULTIVOLUME_DICTIONARY_BITS = 22;
constexpr int CRC_ERROR_PAUSE_MS = 500;
// Bytes decoded per round at most (the output buffer's size, class 5 of the budget, is 1 MiB
// at the start value). Large pieces are written in few calls, and the page cache takes a large
// write in large pieces of memory of its own: on man text 1 MiB extracts about a tenth faster
// than 128 KiB, which was chosen to keep a piece in the processor's cache for its CRC.
constexpr size_t OUTPUT_STEP = 1024 * 1024;
// Files above this size have their blocks reserved ahead of the writes, at most this much
// ahead of what was written (a header's size is only a claim: a hostile one cannot make the
// extractor hold more of the disk than that beyond the bytes that really came).
constexpr uint64_t RESERVE_FROM = 64 * 1024;
constexpr uint64_t RESERVE_AHEAD = uint64_t(8) << 20;
// Longest name component Linux file systems take (NAME_MAX).
constexpr size_t LONGEST_COMPONENT = 255;
// The engine's own second line for such a name (no catalogue line says it).
constexpr const char* NAME_TOO_LONG_TEXT = "File name too long.";

// What one round asks of the decoder: at most the output buffer's size (and the step), and
// the reserve a match may run past it.
size_t view_limit(size_t buffer_size) {
    return (buffer_size < OUTPUT_STEP ? buffer_size : OUTPUT_STEP) + DECODE_RESERVE;
}

std::string title() {
    return message(MSG_COPY_TITLE_12);
}

// The second line of an encrypted file's CRC error: the archiver's catalogue has it; the
// extractor's catalogue ends before it, so the same text stands here.
std::string password_hint() {
    std::string text = message(MSG_ENCRYPT_CRC_ERROR);
    return text.empty() ? "CRC-check error. Password might be incorrect." : text;
}

// Text and name as one message line ("%s %s").
std::string text_and_name(int text, std::string_view name, size_t width) {
    return std::string(message(text)) + " " + shown(name, width);
}

bool is_drive_component(std::string_view c) {
    return c.size() == 2 && c[1] == ':' &&
           ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// The permission bits an entry keeps: an archive written on Linux stores st_mode's type and
// permission bits in the high half of the attribute word. Only a regular file or a directory
// of such an archive has them, and only read, write and execute bits are ever taken.
bool stored_permissions(uint8_t host, uint32_t attributes, bool directory, mode_t& mode) {
    if (host != HOST_LINUX) return false;
    mode_t stored = mode_t(attributes >> 16);
    if ((stored & S_IFMT) != (directory ? S_IFDIR : S_IFREG)) return false;
    mode = stored & 0777;
    return true;
}

// True when a component of the "/"-separated path is longer than the file system allows.
bool has_overlong_component(std::string_view path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end - pos > LONGEST_COMPONENT) return true;
        pos = end + 1;
    }
    return false;
}

} // namespace

std::string clean_output_name(std::string_view stored, bool last_only) {
    size_t nul = stored.find('\0');
    if (nul != std::string_view::npos) stored = stored.substr(0, nul);
    stored.remove_prefix(absolute_prefix_length(stored));
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= stored.size()) {
        size_t end = stored.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = stored.size();
        std::string_view c = stored.substr(pos, end - pos);
        // A drive letter that follows the separators of a root ("\C:\x") is a prefix too.
        bool prefix = parts.empty() && is_drive_component(c);
        if (!c.empty() && c != "." && c != ".." && !prefix) parts.push_back(c);
        pos = end + 1;
    }
    if (parts.empty()) return "";
    if (last_only) return std::string(parts.back());
    std::string out;
    for (std::string_view c : parts) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

bool make_directories(const std::string& directory) {
    if (directory.empty()) return true;
    size_t pos = 0;
    for (;;) {
        size_t end = directory.find('/', pos);
        std::string prefix = directory.substr(0, end);
        pos = end == std::string::npos ? directory.size() : end + 1;
        if (!prefix.empty() && !is_directory(prefix)) {
            if (!make_directory(prefix, 0777) && !is_directory(prefix)) {
                ui().message_box("", message(MSG_CANNOT_CREATE_DIRECTORY), shown(prefix, 26));
                set_error(ERR_OPEN);
                return false;
            }
        }
        if (end == std::string::npos) break;
    }
    return true;
}

bool ExtractionEngine::create_directories_below(const std::string& base,
                                                std::string_view relative) {
    size_t pos = 0;
    while (pos < relative.size()) {
        size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string path = base.empty() ? std::string(relative.substr(0, end))
                                        : join_path(base, relative.substr(0, end));
        pos = end + 1;
        if (end == 0 || relative[end - 1] == '/') continue; // an empty component
        FileInfo info;
        stat_path(path, info, false); // never through a symbolic link
        if (info.exists && info.is_directory && !info.is_symlink) continue;
        if (!info.exists && make_directory(path, 0777)) continue;
        if (info.exists)
            ui().message_box("", text_and_name(MSG_CANNOT_CREATE_DIRECTORY, path, 26),
                             message(MSG_NAME_USED_BY_FILE));
        else
            ui().message_box("", message(MSG_CANNOT_CREATE_DIRECTORY), shown(path, 26));
        return false;
    }
    return true;
}

bool extract_archive(ArchiveReader& reader, Selection& selection, const std::string& archive_name,
                     const ExtractSettings& settings, ExtractTotals& totals) {
    ExtractionEngine engine(reader, selection, settings, totals);
    return engine.run(archive_name);
}

ExtractionEngine::ExtractionEngine(ArchiveReader& reader, Selection& selection,
                                   const ExtractSettings& settings, ExtractTotals& totals)
    : reader_(reader), selection_(selection), settings_(settings), totals_(totals) {}

ExtractionEngine::~ExtractionEngine() {
    if (output_fd_ >= 0) {
        ::close(output_fd_);
        remove_written();
    }
    close_parent();
}

void ExtractionEngine::close_parent() {
    if (parent_fd_ >= 0) ::close(parent_fd_);
    parent_fd_ = -1;
    parent_path_.clear();
}

void ExtractionEngine::remove_written() {
    if (created_at_parent_ && parent_fd_ >= 0)
        ::unlinkat(parent_fd_, output_leaf_.c_str(), 0);
    else
        ::unlink(written_path_.c_str());
    created_at_parent_ = false;
}

// Files archived together mostly share their time: the conversion (which consults the time
// zone file each time) runs once per distinct value.
bool ExtractionEngine::unix_time(uint32_t dos_time, time_t& t) {
    if (!last_time_known_ || dos_time != last_dos_time_) {
        last_time_valid_ = unix_from_dos_time(dos_time, last_unix_time_);
        last_dos_time_ = dos_time;
        last_time_known_ = true;
    }
    t = last_unix_time_;
    return last_time_valid_;
}

bool ExtractionEngine::run(const std::string& archive_name) {
    ui().operation_title = message(settings_.extract ? MSG_EXTRACT_TITLE : MSG_TEST_TITLE);
    if (settings_.assume_yes) reader_.options().assume_yes = true; // the next-volume prompt
    reader_.set_open_hook(show_open_displays); // the archive comment, the authenticity line
    if (!reader_.open_first_volume(archive_name, settings_.show_comments)) return false;

    const FileList& files = selection_.files;
    bool multivolume = reader_.properties().multivolume || files.holds_masks;
    all_mode_ = files.count() == 0 || (reader_.properties().solid && !settings_.extract);
    // A multi-volume archive's file list holds masks, not files: its walk goes to the end.
    walk_to_end_ = all_mode_ || multivolume;
    progress_total_ = all_mode_ ? files.archive_unpacked : files.progress_total;

    int bits = multivolume ? MULTIVOLUME_DICTIONARY_BITS : files.largest_dictionary_exponent;
    if (files.count() == 0 && files.largest_dictionary_exponent == 0 && !files.holds_masks)
        bits = MULTIVOLUME_DICTIONARY_BITS; // no summary was read: take the largest window
    if (bits < MIN_DICTIONARY_BITS) bits = MIN_DICTIONARY_BITS;
    if (bits > settings_.max_dictionary_bits) bits = settings_.max_dictionary_bits;
    if (!decoder_.open_decoder(bits)) {
        report_codec_error(decoder_.take_error());
        reader_.close_archive();
        return false;
    }
    decoder_.expect_output(files.archive_unpacked);
    // The output buffer: the budget's class-5 size, at least 2048 bytes, half the window when
    // it would reach the window, and 259 bytes more for the decoder's overrun.
    size_t size = memory_budget().class_size(5);
    if (size < MIN_OUTPUT_BUFFER) size = MIN_OUTPUT_BUFFER;
    size_t window = size_t(1) << decoder_.dictionary_bits();
    if (window > 1024 && size >= window - DECODE_RESERVE) size = window / 2;
    for (;;) {
        if (buffer_.allocate(size + DECODE_RESERVE)) break;
        if (size <= MIN_OUTPUT_BUFFER) {
            ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
            set_error(ERR_MEMORY);
            decoder_.close_decoder();
            reader_.close_archive();
            return false;
        }
        size -= size / 4;
        if (size < MIN_OUTPUT_BUFFER) size = MIN_OUTPUT_BUFFER;
    }
    buffer_size_ = size;

    umask_ = ::umask(0);
    ::umask(umask_);
    password_.start_operation(settings_.password,
                              settings_.use_current_password || settings_.assume_yes);
    settings_.password.clear(); // the dialogue holds the only copy now
    reader_.set_decipher(&password_);
    reader_.set_catch_up_hook([this] { catch_up(); });
    walk();
    reader_.set_catch_up_hook({});
    reader_.set_decipher(nullptr);
    password_.end_operation();
    close_parent();
    apply_directory_modes();
    if (deferred_error_) set_error(deferred_error_); // not everything could be extracted
    decoder_.close_decoder();
    reader_.close_archive();
    buffer_.reset();
    return !has_error();
}

// Directory modes wait until the walk is over: a directory stored without write permission
// must still take the files stored in it. Deepest first, each opened without following a
// symbolic link.
void ExtractionEngine::apply_directory_modes() {
    for (size_t i = directory_modes_.size(); i-- > 0;) {
        size_t begin = i == 0 ? 0 : directory_modes_[i - 1].end;
        std::string path = directory_paths_.substr(begin, directory_modes_[i].end - begin);
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        ::fchmod(fd, directory_modes_[i].mode & ~umask_);
        ::close(fd);
    }
    directory_modes_.clear();
    directory_modes_.shrink_to_fit();
    directory_paths_.clear();
    directory_paths_.shrink_to_fit();
}

void ExtractionEngine::walk() {
    const FileList& files = selection_.files;
    size_t done = 0;
    for (;;) {
        if (ui().poll() != 0) break;
        if (!walk_to_end_ && done >= files.count()) break;
        if (!reader_.read_next_block()) break;
        begun_ = false; // a new block: nothing of it has been decoded
        const BlockHeader& h = reader_.header();
        if (!h.is_file()) continue;
        stored_name_ = std::string(h.name());
        // A run cut by the end of the archive: whatever it held beyond, and every block
        // behind it, is lost. Reported once the file has had its chance (if selected).
        bool cut = reader_.data_run_cut();
        bool wanted = !(settings_.no_paths && h.is_directory()) &&
                      (all_mode_ || selection_.is_selected(stored_name_));
        if (!wanted) {
            if (cut) reader_.report_broken_entry(stored_name_);
            continue;
        }
        if (h.has_flag(FILE_CONT_PREV)) {
            // The walk began in a later volume: go back one volume and carry on from there
            // (the reader allows this once, so it cannot loop). With no volume to go back to
            // (a single archive, a first volume, or a second time) the file's start is
            // missing: the archive is broken there, and the walk goes on without the file.
            if (reader_.previous_volume()) continue;
            if (has_error()) break;
            reader_.report_broken_entry(stored_name_);
            continue;
        }
        output_name_ = clean_output_name(stored_name_, settings_.no_paths);
        if (!(h.is_directory() && !settings_.extract)) {
            ui().status(message(settings_.extract ? MSG_EXTRACTING : MSG_TESTING), stored_name_,
                        false);
            extract_file(true);
        }
        // A continuation read from a later volume may itself be cut.
        cut = cut || reader_.data_run_cut();
        if (cut && !has_error()) reader_.report_broken_entry(stored_name_);
        done++;
    }
}

bool ExtractionEngine::begin_current_file() {
    const BlockHeader& h = reader_.header();
    DecodeFile df;
    df.unpacked_size = h.unpacked_size();
    df.technique = h.technique();
    df.parameter = h.parameter();
    begun_ = true;
    if (!password_.start_file(h.has_flag(FILE_ENCRYPTED))) return false;
    if (decoder_.begin_file(df, reader_, reader_.properties().solid)) return true;
    report_codec_error(decoder_.take_error());
    return false;
}

void ExtractionEngine::catch_up() {
    if (dictionary_lost_) return; // after the gap the dictionary cannot be kept in step
    if (!begun_ && reader_.header().technique() > TECH_V20) {
        undecodable_file(false);
        return;
    }
    if (!begun_ && !begin_current_file()) return;
    for (;;) {
        if (ui().poll() != 0) return;
        const uint8_t* data;
        size_t n = decoder_.decode_view(view_limit(buffer_size_), data);
        if (n == 0) {
            CodecError e = decoder_.take_error();
            if (e == CODEC_UNKNOWN_METHOD)
                undecodable_file(false); // a file passed over: no report of its own
            else
                report_codec_error(e);
            return;
        }
        progress_done_ += n;
    }
}

void ExtractionEngine::undecodable_file(bool report) {
    if (report) show_unknown_method();
    defer_error(ERR_INVALID);
    if (reader_.properties().solid) dictionary_lost_ = true;
}

void ExtractionEngine::defer_error(int code) {
    if (deferred_error_ == 0) deferred_error_ = code;
}

void ExtractionEngine::extract_file(bool count) {
    const BlockHeader& h = reader_.header();
    uint32_t attributes = h.attributes() & 0xFFFF;
    uint32_t time = h.file_time();
    bool directory = (attributes & ATTR_DIRECTORY) != 0;
    uint64_t unpacked = h.unpacked_size();
    has_stored_mode_ =
        stored_permissions(reader_.properties().host, h.attributes(), directory, stored_mode_);

    if (directory) {
        if (settings_.extract && count && create_output(attributes) == Output::FAILED)
            set_error(ERR_OPEN);
        return;
    }
    // Known before anything is created: an unknown technique, or a solid file whose
    // dictionary an undecodable file before it has left incomplete (a stored or empty file
    // takes nothing from the dictionary and still comes out right).
    bool needs_dictionary = h.technique() != TECH_STORE && unpacked > 0;
    if (h.technique() > TECH_V20 || (dictionary_lost_ && needs_dictionary)) {
        begun_ = true; // nothing of it is decoded, in the catch-up either
        undecodable_file(count);
        if (count) progress_done_ += unpacked;
        return;
    }
    if (settings_.extract && count) {
        if (settings_.show_comments && h.has_flag(FLAG_COMMENT)) {
            auto c = h.comment();
            if (!c.empty()) show_comment(c.data(), c.size(), true);
        }
        Output r = create_output(attributes);
        reserve_until_ = unpacked > RESERVE_FROM ? unpacked : 0;
        expected_size_ = unpacked;
        reserved_ = written_ = 0;
        if (r == Output::SKIP) return;
        if (r == Output::FAILED) {
            set_error(ERR_OPEN);
            return;
        }
    }

    write_failed_ = false;
    uint64_t produced = 0;
    bool unknown_method = false;
    if (begin_current_file()) {
        // The decoded bytes are written straight from the decoder's window, a piece at a time.
        for (;;) {
            if (ui().poll() != 0) break;
            const uint8_t* data;
            size_t n = decoder_.decode_view(view_limit(buffer_size_), data);
            if (n == 0) {
                CodecError e = decoder_.take_error();
                if (e == CODEC_UNKNOWN_METHOD) {
                    unknown_method = true;
                    undecodable_file(count);
                    // Deciphered with a wrong password, any stream may seem to switch to
                    // such a block: the hint tells the user so.
                    if (count && h.has_flag(FILE_ENCRYPTED)) ui().error_line(password_hint());
                } else {
                    report_codec_error(e);
                }
                break;
            }
            produced += n;
            if (output_fd_ >= 0 && !write_out(data, n)) break;
            if (count)
                ui().progress(progress_done_ + produced, progress_total_, produced, unpacked,
                              false);
            if (output_fd_ >= 0 && has_error() && error_code() != ERR_USER_BREAK) break;
        }
    }

    // A file that came out shorter than its header says is damaged even when the bytes that
    // did arrive happen to match the stored CRC.
    bool damaged = decoder_.crc() != h.file_crc() || produced != unpacked;
    // An encrypted file that fails its check was most likely deciphered with a wrong
    // password: every byte of it is garbage, so it is not left behind as if extracted.
    // A file cut short by an unknown method leaves nothing: its bytes are incomplete.
    bool encrypted = h.has_flag(FILE_ENCRYPTED);
    if (output_fd_ >= 0)
        finish_output(attributes, time, !has_error() && !unknown_method && !(damaged && encrypted));
    if (count) progress_done_ += unpacked;
    if (has_error() || unknown_method || !count) return; // the file's bytes are not counted

    if (damaged) {
        process().crc_code = ERR_BROKEN;
        totals_.crc_errors++;
        ui().error_line(text_and_name(MSG_CRC_CHECK_ERROR, stored_name_, 50));
        if (encrypted) ui().error_line(password_hint());
        ui().alert(CRC_ERROR_PAUSE_MS);
    } else {
        ui().progress(progress_done_, progress_total_, h.packed_size(), unpacked, true);
        ui().result_mark(true);
    }
    totals_.files++;
    totals_.unpacked += unpacked;
    totals_.packed += reader_.file_packed_size(); // every part of a file split into volumes
}

// The file system allocates the blocks of a reserved range at once rather than page by page
// as the writes come (with ext4 about a tenth of the writing time). A file system that cannot
// reserve is not asked again for this file. The bytes behind the last page boundary wait in
// the tail for the next call, so that each write starts and ends on a page boundary (but the
// one that completes the file).
bool ExtractionEngine::write_out(const uint8_t* data, size_t n) {
    if (written_ + n > reserved_ && reserved_ < reserve_until_) {
        uint64_t upto = std::min(reserve_until_, written_ + n + RESERVE_AHEAD);
        if (::fallocate(output_fd_, FALLOC_FL_KEEP_SIZE, off_t(reserved_),
                        off_t(upto - reserved_)) == 0)
            reserved_ = upto;
        else
            reserve_until_ = 0;
    }
    written_ += n;
    const size_t total = tail_size_ + n;
    // The bytes that complete the file go out at once. Otherwise everything written so far
    // ends on a page boundary, and so does this write.
    const size_t keep = written_ >= expected_size_ ? 0 : total % OUTPUT_PAGE;
    if (keep == total) {
        std::memcpy(tail_ + tail_size_, data, n);
        tail_size_ = total;
        return true;
    }
    const size_t now = n - keep;
    const bool ok = tail_size_ == 0 ? write_fully(output_fd_, data, now)
                                    : write_fully_pair(output_fd_, tail_, tail_size_, data, now);
    std::memcpy(tail_, data + now, keep);
    tail_size_ = keep;
    if (ok) return true;
    write_failed(errno);
    return false;
}

bool ExtractionEngine::flush_tail() {
    const size_t n = tail_size_;
    tail_size_ = 0;
    if (n == 0 || write_fully(output_fd_, tail_, n)) return true;
    write_failed(errno);
    return false;
}

void ExtractionEngine::write_failed(int err) {
    write_failed_ = true;
    if (is_disk_full_error(err)) {
        ui().error_line(text_and_name(MSG_DISK_FULL_EXTRACT, output_path_, 38));
        set_error(ERR_DISK_FULL);
    } else {
        ui().error_line(text_and_name(MSG_ERROR_WHILE_WRITING, output_path_, 38));
        set_error(ERR_READ); // the extractor's code for a write error on an output file
    }
}

void ExtractionEngine::finish_output(uint32_t attributes, uint32_t time, bool keep) {
    // The held-back bytes belong to a file that is kept; a failed write of them is the
    // file's write error.
    if (keep && !write_failed_)
        keep = flush_tail();
    else
        tail_size_ = 0;
    int fd = output_fd_;
    output_fd_ = -1;
    // A file that came out shorter than reserved gives the rest back (a truncation to its
    // own size drops the blocks reserved behind the end).
    if (keep && reserved_ > written_ && ::ftruncate(fd, off_t(written_)) != 0) {
        // The reservation stays; the file itself is complete.
    }
    reserved_ = written_ = 0;
    if (keep) {
        time_t t;
        if (unix_time(time, t)) {
            struct timespec ts[2];
            ts[0].tv_sec = t;
            ts[0].tv_nsec = 0;
            ts[1] = ts[0];
            ::futimens(fd, ts);
        }
        // A new file was created with its mode already; a temporary was 0600 so far.
        if (replacing()) ::fchmod(fd, output_mode(attributes));
    }
    if (::close(fd) != 0 && keep && !has_error()) write_failed(errno);
    if (keep && !has_error()) {
        // The complete file takes the destination's place in one step; a symbolic link
        // there is replaced itself.
        if (!replacing() || ::rename(written_path_.c_str(), output_path_.c_str()) == 0) {
            written_path_.clear();
            created_at_parent_ = false;
            return;
        }
        ui().message_box(message(MSG_DELETE_TITLE), message(MSG_CANNOT_DELETE),
                         message(MSG_ACCESS_DENIED));
        defer_error(ERR_OPEN);
    }
    remove_written();
    written_path_.clear();
}

// The stored read, write and execute bits minus the umask; otherwise 0666 minus the umask,
// minus the write bits for a read-only file.
mode_t ExtractionEngine::output_mode(uint32_t attributes) const {
    mode_t mode = 0666 & ~umask_;
    if (has_stored_mode_)
        mode = stored_mode_ & ~umask_;
    else if (attributes & ATTR_READONLY)
        mode &= 0444;
    return mode;
}

// The output path is the base directory and the cleaned name. Every Linux file system keeps
// long names, so names are never adapted to a short 8.3 form: the path stays as it is.
ExtractionEngine::Output ExtractionEngine::create_output(uint32_t attributes) {
    if (output_name_.empty()) return Output::SKIP; // nothing of the name is left to write to
    if (has_overlong_component(output_name_)) {
        // No file system takes it: this entry is passed over, the others still extract.
        ui().message_box("", text_and_name(MSG_CANNOT_CREATE_FILE, output_name_, 20),
                         NAME_TOO_LONG_TEXT);
        defer_error(ERR_OPEN);
        return Output::SKIP;
    }
    std::string base = to_system_path(settings_.output_base);
    output_path_ = base.empty() ? output_name_ : join_path(base, output_name_);
    SplitPath where = split_path(output_name_);
    std::string parent = base.empty() ? where.directory : join_path(base, where.directory);
    bool directory = (attributes & ATTR_DIRECTORY) != 0;
    if (directory || parent_fd_ < 0 || parent != parent_path_) {
        // The base is the user's choice and may lead through links; below it every directory
        // comes from the stored name and must be a real one (create_directories_below).
        std::string base_dir = base;
        while (base_dir.size() > 1 && base_dir.back() == '/') base_dir.pop_back();
        if (!base_dir.empty() && !make_directories(base_dir)) return Output::FAILED;
        if (!create_directories_below(base, where.directory)) return Output::FAILED;
        if (!directory) {
            // Held open for the files that follow in it; the last component is never a link
            // (the base itself may be one).
            close_parent();
            parent_fd_ = open_directory_handle(parent, where.directory.empty());
            if (parent_fd_ >= 0) parent_path_ = parent;
        }
    }

    if (directory) {
        FileInfo info;
        stat_path(output_path_, info, false); // a link to a directory is not a directory here
        if (!info.exists) {
            if (!make_directory(output_path_, 0777)) {
                ui().message_box("", message(MSG_CANNOT_CREATE_DIRECTORY), shown(output_path_, 26));
                return Output::FAILED;
            }
        } else if (!info.is_directory) {
            ui().message_box("", text_and_name(MSG_CANNOT_CREATE_DIRECTORY, output_path_, 26),
                             message(MSG_NAME_USED_BY_FILE));
            return Output::FAILED;
        }
        // Directories keep 0777 minus the umask (read-only is never applied to them), or
        // take their stored bits once the walk is over.
        if (has_stored_mode_) {
            directory_paths_ += output_path_;
            directory_modes_.push_back({directory_paths_.size(), stored_mode_});
        }
        return Output::DIRECTORY;
    }

    // Through the directory's handle a new name is created at once (exclusively, never
    // following a link); only a name that is in the way is looked at, as before creating
    // when there is no handle.
    FileInfo info;
    mode_t mode = output_mode(attributes); // created with it: no change of mode follows
    int fd = -1;
    created_at_parent_ = false;
    if (parent_fd_ >= 0) {
        fd = create_new_file_at(parent_fd_, where.name, mode);
        if (fd < 0 && errno == EEXIST) stat_at(parent_fd_, where.name, info);
        if (fd >= 0) {
            written_path_ = output_path_;
            output_leaf_ = where.name;
            created_at_parent_ = true;
        }
    } else {
        stat_path(output_path_, info, false);
    }
    if (info.exists) {
        if (!settings_.overwrite && !settings_.assume_yes) {
            int a = ui().query(title(), text_and_name(MSG_FILE_ALREADY_EXISTS, output_path_, 30),
                               message(MSG_OVERWRITE));
            if (a == ANSWER_ALWAYS) settings_.overwrite = true;
            if (a == ANSWER_CANCEL) set_error(ERR_USER_BREAK);
            if (a == ANSWER_NO || a == ANSWER_CANCEL) return Output::SKIP;
        }
        if (!may_replace(output_path_, output_path_)) return Output::SKIP;
        // An existing file is replaced only by a complete one.
        fd = create_temporary();
    } else if (parent_fd_ < 0) {
        written_path_ = output_path_;
        fd = create_new_file(written_path_, mode);
    }
    if (fd < 0) {
        int err = errno;
        created_at_parent_ = false;
        if (info.exists && (err == EACCES || err == EPERM)) {
            // The directory takes no new name, so the existing file cannot go either.
            ui().message_box(message(MSG_DELETE_TITLE), message(MSG_CANNOT_DELETE),
                             message(MSG_ACCESS_DENIED));
            return Output::SKIP;
        }
        ui().message_box("", text_and_name(MSG_CANNOT_CREATE_FILE, output_path_, 20),
                         message(err == EIO ? MSG_DISK_ACCESS_ERROR : MSG_WRITE_PROTECTED));
        return Output::FAILED;
    }
    output_fd_ = fd;
    tail_size_ = 0;
    return Output::OPEN;
}

// The temporary has the name form of the archiver's own temporary files, so a run that was
// killed leaves a name the archiver recognises, and lives in the destination's directory, so
// that the final rename never crosses a file system.
int ExtractionEngine::create_temporary() {
    std::string directory = split_path(output_path_).directory;
    if (pid_ == 0) pid_ = ::getpid();
    std::string prefix = directory + "$$$KOZ" + std::to_string(pid_) + "_";
    for (int tries = 0; tries < 100; tries++) {
        written_path_ = prefix + std::to_string(temp_counter_++) + ".TMP";
        int fd = create_new_file(written_path_, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    int err = errno;
    written_path_.clear();
    errno = err;
    return -1;
}

bool ExtractionEngine::may_replace(const std::string& path, const std::string& name) {
    FileInfo info;
    stat_path(path, info, false); // a symbolic link is looked at itself, never its target
    if (info.is_directory && !info.is_symlink) {
        if (::rmdir(path.c_str()) == 0) return true; // only an empty directory goes
        if (errno != EIO)
            ui().message_box(message(MSG_DELETE_TITLE), message(MSG_CANNOT_DELETE),
                             message(MSG_ACCESS_DENIED));
        return false;
    }
    bool read_only = info.is_regular && !info.is_symlink && (info.mode & S_IWUSR) == 0;
    if (read_only && !settings_.overwrite_protected && !settings_.assume_yes) {
        int a = ui().query(title(), shown(name, 26) + " " + message(MSG_IS_PROTECTED_FILE),
                           message(MSG_OVERWRITE_ANYWAY));
        if (a == ANSWER_ALWAYS) settings_.overwrite_protected = true;
        if (a == ANSWER_CANCEL) set_error(ERR_USER_BREAK);
        if (a != ANSWER_YES && a != ANSWER_ALWAYS) return false;
    }
    return true; // the finished file is renamed over it
}
