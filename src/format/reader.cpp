// The archive reader: buffered block reading with header checks and widening, data runs
// across volumes, volume names and prompts. (The signature search: reader_search.cpp; the
// archive summary: reader_summary.cpp.)
//
// Block reading goes through one buffer of up to 64 KiB whose refills start at multiples of
// its size; a data run that is not wanted is skipped by moving the position.
#include "format/reader.h"

#include "format/reader_internal.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace reader_detail;

namespace {

constexpr size_t MAX_READ_BUFFER = 65536;
constexpr size_t MIN_READ_BUFFER = 4096;

} // namespace

// Opens a file given in either separator form; tries the case-insensitive match when the
// exact name does not exist.
int reader_detail::open_archive_file(const std::string& name, std::string* opened) {
    std::string path = to_system_path(name);
    int fd = open_read(path);
    if (fd < 0 && errno == ENOENT) {
        std::string found;
        if (lookup_case_insensitive(path, found) && found != path) {
            fd = open_read(found);
            if (fd >= 0) path = found;
        }
    }
    if (fd >= 0 && opened) *opened = path;
    return fd;
}

// ---- Volume names ---------------------------------------------------------------------------

std::string volume_name(const std::string& name, int kind, int delta, bool sfx) {
    static const char* const base[] = {"KOZ", "RAR", "ZIP", "ARJ", "EXE"};
    if (kind < 0 || kind > 3) kind = 0;
    size_t sep = name.find_last_of("/\\");
    size_t dot = name.find_last_of('.');
    bool has_ext = dot != std::string::npos && (sep == std::string::npos || dot > sep);
    std::string stem = has_ext ? name.substr(0, dot) : name;
    int v = -1;
    if (has_ext) {
        std::string ext = name.substr(dot + 1);
        auto ch = [&](size_t i) { return i < ext.size() ? int((unsigned char)ext[i]) : 0; };
        v = 10 * (ch(1) - '0') + (ch(2) - '0');
        if (v < 0 || v > 99) v = -1;
        if (ch(0) >= '0' && ch(0) <= '9') v += 100 * (ch(0) - '0');
    }
    v += delta;
    if (kind == 3 && v == 0) v = delta > 0 ? 1 : -1;
    std::string ext;
    if (v <= -1) {
        ext = base[sfx ? 4 : kind];
    } else {
        char first;
        if (v >= 100)
            first = char('0' + (v / 100) % 10);
        else
            first = kind == 0 ? 'c' : base[kind][0];
        ext += first;
        ext += char('0' + (v / 10) % 10);
        ext += char('0' + v % 10);
    }
    return stem + "." + ext;
}

// ---- Construction and the buffered file -------------------------------------------------

ArchiveReader::ArchiveReader(const ReaderOptions& options) : options_(options) {}

ArchiveReader::~ArchiveReader() {
    close_archive();
}

bool ArchiveReader::open_buffer() {
    if (buffer_.data()) return true;
    size_t size = std::min(MAX_READ_BUFFER, memory_budget().class_size(5));
    size = std::max(size, MIN_READ_BUFFER);
    while (!buffer_.allocate(size)) {
        if (size <= MIN_READ_BUFFER) {
            ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
            set_error(ERR_MEMORY);
            return false;
        }
        size /= 2;
    }
    buffer_size_ = size;
    buffer_start_ = 0;
    buffer_valid_ = 0;
    buffer_index_ = 0;
    return true;
}

void ArchiveReader::drop_buffer() {
    buffer_.reset();
    buffer_size_ = 0;
    buffer_start_ = 0;
    buffer_valid_ = 0;
    buffer_index_ = 0;
}

bool ArchiveReader::fill(uint64_t pos) {
    uint64_t aligned = pos & ~uint64_t(buffer_size_ - 1);
    ptrdiff_t got = view_.read_at(file_.get(), buffer_.data(), buffer_size_, aligned);
    if (got < 0) {
        buffer_valid_ = 0;
        buffer_start_ = pos;
        buffer_index_ = 0;
        return false;
    }
    buffer_start_ = aligned;
    buffer_valid_ = size_t(got);
    buffer_index_ = size_t(pos - aligned);
    return true;
}

bool ArchiveReader::seek(uint64_t pos) {
    if (pos >= buffer_start_ && pos - buffer_start_ <= buffer_valid_) {
        buffer_index_ = size_t(pos - buffer_start_);
    } else {
        buffer_start_ = pos;
        buffer_valid_ = 0;
        buffer_index_ = 0;
    }
    return true;
}

ptrdiff_t ArchiveReader::read_bytes(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (buffer_index_ >= buffer_valid_) {
            if (position() >= file_size_) break;
            if (!fill(position())) return -1;
            if (buffer_index_ >= buffer_valid_) break; // the file ended early
        }
        size_t take = std::min(n - done, buffer_valid_ - buffer_index_);
        std::memcpy(out + done, buffer_.data() + buffer_index_, take);
        buffer_index_ += take;
        done += take;
    }
    return ptrdiff_t(done);
}

namespace {

// A journal beside the archive that is damaged or belongs to another file is not used and not
// touched: the archive is read as it stands.
void report_foreign_journal(const std::string& archive) {
    ui().message_box(message(MSG_WARNING_TITLE), FOREIGN_JOURNAL_TEXT,
                     shown(journal_path(archive), 40));
}

} // namespace

// ---- Opening and closing ----------------------------------------------------------------------

void ArchiveReader::close_archive() {
    file_.close();
    drop_buffer();
    have_block_ = false;
    data_remaining_ = 0;
    deciphered_.clear();
    deciphered_index_ = 0;
}

bool ArchiveReader::open_volume(const std::string& name, bool report_errors, bool first) {
    close_archive();
    std::string path;
    int fd = open_archive_file(name, &path);
    volume_file_ = fd >= 0 ? path : to_system_path(name);
    if (fd < 0) {
        if (report_errors) {
            ui().error_box(message(MSG_COULD_NOT_OPEN), shown(volume_file_, 26));
            set_error(ERR_OPEN);
        }
        return false;
    }
    file_ = FileDescriptor(fd);
    // A journal beside the archive: a change is under way (or was killed), so only the
    // committed archive is read.
    JournalStatus journal = view_.load(volume_file_, fd);
    if (journal == JOURNAL_BROKEN || journal == JOURNAL_OTHER_FILE)
        report_foreign_journal(volume_file_);
    file_size_ = view_.length();
    if (!open_buffer()) {
        close_archive();
        return false;
    }
    ArchiveProperties props;
    std::vector<uint8_t> comment;
    if (!search(fd, view_, options_.max_windows, {}, props, &comment)) {
        if (report_errors) {
            ui().error_box(message(MSG_IS_NO_ARCHIVE), shown(volume_file_, 30));
            set_error(ERR_OPEN);
        }
        close_archive();
        return false;
    }
    show_search_warnings(props);
    volume_properties_ = props;
    if (first) {
        properties_ = props;
        archive_comment_ = std::move(comment);
    }
    seek(props.base_offset);
    BlockResult r = read_block_here();
    if (r != BLOCK_READ || !header_.is_main()) {
        if (report_errors) {
            if (r == BLOCK_READ_ERROR)
                report_read_error();
            else
                report_broken();
        }
        close_archive();
        return false;
    }
    last_result_ = BLOCK_READ;
    return true;
}

void ArchiveReader::after_open(bool show_comments, bool set_up_cipher) {
    if (opened_) opened_(*this, show_comments);
    if (set_up_cipher && cipher_setup_) cipher_setup_();
}

bool ArchiveReader::open_archive(const std::string& name, bool report_errors, bool show_comments,
                                 bool set_up_cipher) {
    if (!open_volume(name, report_errors, true)) return false;
    after_open(show_comments, set_up_cipher);
    return !has_error();
}

bool ArchiveReader::open_first_volume(const std::string& name, bool show_comments) {
    volume_counter_ = 0;
    went_back_ = false;
    // A quiet look at the named volume first: only a later volume of a solid archive needs
    // the first one (the open that follows shows the warnings).
    ArchiveProperties probe;
    std::string path;
    FileDescriptor fd(open_archive_file(name, &path));
    CommittedView view;
    if (fd.valid()) view.load(path, fd.get());
    bool later_solid = fd.valid() &&
                       search(fd.get(), view, options_.max_windows, {}, probe, nullptr) &&
                       probe.solid && probe.volume_number != 0;
    fd.close();
    if (later_solid) {
        std::string first = volume_name(to_system_path(name), KIND_KOZ, -1000, probe.sfx);
        if (!prompt_volume(first, true)) {
            if (!has_error()) set_error(ERR_OPEN);
            return false;
        }
        after_open(show_comments, true);
        return !has_error();
    }
    return open_archive(name, true, show_comments, true);
}

// ---- Blocks -------------------------------------------------------------------------------------

void ArchiveReader::report_broken() {
    ui().message_box(message(MSG_HEADER_BROKEN), message(MSG_ERROR_READING_ARCHIVE),
                     message(MSG_USE_REPAIR));
    set_error(ERR_BROKEN);
}

void ArchiveReader::report_broken_entry(std::string_view name) {
    ui().message_box(message(MSG_HEADER_BROKEN),
                     std::string(message(MSG_ERROR_READING_ARCHIVE)) + " " +
                         shown(std::string(name), 36),
                     message(MSG_USE_REPAIR));
    process().crc_code = ERR_BROKEN;
}

void ArchiveReader::report_read_error() {
    ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(volume_file_, 36));
    set_error(ERR_READ);
}

BlockResult ArchiveReader::read_block_here() {
    have_block_ = false;
    data_remaining_ = 0;
    run_cut_ = false;
    deciphered_.clear();
    deciphered_index_ = 0;
    block_position_ = position();
    ptrdiff_t got = read_bytes(header_.bytes, HEADER_PREFIX_SIZE);
    if (got < 0) return BLOCK_READ_ERROR;
    if (got == 0) return BLOCK_END;
    if (got < ptrdiff_t(HEADER_PREFIX_SIZE)) return BLOCK_BROKEN; // a few bytes, no block
    size_t size = header_.header_size();
    if (size > MAX_HEADER_SIZE) return BLOCK_BROKEN;
    got = read_bytes(header_.bytes + HEADER_PREFIX_SIZE, size);
    if (got < 0) return BLOCK_READ_ERROR;
    if (got < ptrdiff_t(size)) return BLOCK_BROKEN; // incomplete block
    if (verify_and_widen(header_) != HEADER_OK) return BLOCK_BROKEN;
    have_block_ = true;
    // The unread run, limited to what the file holds: a run past its end ends the volume.
    uint64_t run = header_.is_main() ? 0 : header_.data_size();
    uint64_t left = file_size_ > position() ? file_size_ - position() : 0;
    data_remaining_ = std::min(run, left);
    run_cut_ = run > left;
    file_packed_ = run;
    return BLOCK_READ;
}

bool ArchiveReader::read_next_block() {
    if (!is_open()) {
        last_result_ = BLOCK_END;
        return false;
    }
    // After a broken header or a read error the position of any further block is unknown.
    if (last_result_ == BLOCK_BROKEN || last_result_ == BLOCK_READ_ERROR) return false;
    // 1. Solid catch-up: the decoder must see the rest of the current file.
    if (catch_up_ && have_block_ && header_.is_file() && data_remaining_ > 0 && properties_.solid) {
        ui().status(message(MSG_ANALYZING), shown(std::string(header_.name()), 50), true);
        catch_up_();
        if (has_error()) {
            last_result_ = BLOCK_READ_ERROR;
            return false;
        }
    }
    // 2. Skip the rest of the data run (forwards only, never past the end of the file).
    if (data_remaining_ > 0) seek(position() + data_remaining_);
    bool continues = have_block_ && header_.is_file() && header_.has_flag(FILE_CONT_NEXT);
    BlockResult r = read_block_here();
    if (r == BLOCK_END && continues && !forbid_volume_switch_) {
        // 4. End of a volume inside a continued file: go on in the next volume.
        if (!next_volume(true)) {
            if (last_result_ == BLOCK_READ) last_result_ = BLOCK_READ_ERROR;
            return false;
        }
        return true;
    }
    last_result_ = r;
    if (r == BLOCK_BROKEN) report_broken();
    if (r == BLOCK_READ_ERROR) report_read_error();
    return r == BLOCK_READ;
}

// ---- Data -----------------------------------------------------------------------------------

size_t ArchiveReader::read_run(uint8_t* out, size_t n) {
    n = size_t(std::min<uint64_t>(n, data_remaining_));
    ptrdiff_t got = read_bytes(out, n);
    if (got < 0) {
        report_read_error();
        data_remaining_ = 0;
        return 0;
    }
    data_remaining_ -= uint64_t(got);
    if (size_t(got) < n) data_remaining_ = 0; // the file ended inside the run
    if (progress_ && got > 0) progress_(uint64_t(got));
    return size_t(got);
}

size_t ArchiveReader::read_joined(uint8_t* buffer, size_t n) {
    size_t done = 0;
    while (done < n && !has_error()) {
        if (!have_block_ || !header_.is_file()) break;
        if (data_remaining_ == 0) {
            if (!header_.has_flag(FILE_CONT_NEXT) || forbid_volume_switch_) break;
            uint64_t packed_before = file_packed_;
            if (!next_volume(false)) break;
            if (!header_.is_file()) break; // the next volume does not continue the file
            file_packed_ += packed_before;
            continue;
        }
        size_t got = read_run(buffer + done, n - done);
        done += got;
        if (got == 0 && data_remaining_ > 0) break;
    }
    return done;
}

size_t ArchiveReader::read_data(uint8_t* buffer, size_t n) {
    if (!have_block_ || !header_.is_file()) return 0;
    if (!header_.has_flag(FILE_ENCRYPTED)) return read_joined(buffer, n);
    if (!decipher_) return 0; // encrypted data is not readable without a cipher
    // The cipher works on whole blocks, and a volume may end inside one: blocks are gathered
    // across the volumes (read_joined) before they are deciphered. Whole blocks of the request
    // are deciphered in place; a request that ends inside a block reads that block whole into
    // deciphered_ and keeps the surplus for the next request.
    size_t block = std::max<size_t>(decipher_->block_size(), 1);
    size_t done = 0;
    while (done < n && !has_error()) {
        if (deciphered_index_ < deciphered_.size()) {
            size_t take = std::min(n - done, deciphered_.size() - deciphered_index_);
            std::memcpy(buffer + done, deciphered_.data() + deciphered_index_, take);
            deciphered_index_ += take;
            done += take;
            continue;
        }
        size_t whole = (n - done) / block * block;
        if (whole > 0) {
            size_t got = read_joined(buffer + done, whole);
            decipher_->decipher(buffer + done, got);
            done += got;
            if (got < whole) break;
            continue;
        }
        // A volume switch inside read_joined clears deciphered_, so the block is read aside.
        std::vector<uint8_t> tail(block);
        size_t got = read_joined(tail.data(), block);
        if (got == 0) break;
        decipher_->decipher(tail.data(), got);
        deciphered_.assign(tail.begin(), tail.begin() + ptrdiff_t(got));
        deciphered_index_ = 0;
    }
    return done;
}

// ---- Volumes --------------------------------------------------------------------------------

bool ArchiveReader::prompt_volume(const std::string& wanted, bool first) {
    std::string name = to_system_path(wanted);
    ui().status(message(MSG_LOOKING_FOR), shown(name, 50), false);
    bool must_ask = false; // after a failed open the user decides again
    for (;;) {
        if (break_requested() || error_code() == ERR_USER_BREAK) {
            set_error(ERR_USER_BREAK);
            return false;
        }
        if (has_error()) return false;
        std::string found;
        bool exists = lookup_case_insensitive(name, found) && is_regular_file(found);
        if (!exists || must_ask || !(volume_always_ || options_.assume_yes)) {
            ui().beep();
            int answer = ui().query(message(MSG_COPY_TITLE_12), message(MSG_READY_TO_PROCESS),
                                    shown(name, 26));
            if (answer == ANSWER_CANCEL) {
                set_error(ERR_USER_BREAK);
                return false;
            }
            if (answer == ANSWER_ALWAYS) volume_always_ = true;
            if (answer == ANSWER_NO) {
                SplitPath parts = split_path(name);
                std::string path = parts.directory;
                if (ui().input_line(path, 70, message(MSG_NEW_PATH_TITLE),
                                    message(MSG_ENTER_NEW_SOURCE_PATH), false)) {
                    path = to_system_path(path);
                    if (!path.empty() && path.back() != '/') path += '/';
                    name = path + parts.name;
                }
                continue;
            }
            if (!(lookup_case_insensitive(name, found) && is_regular_file(found))) continue;
        }
        must_ask = false;
        int before = error_code();
        if (open_volume(found, false, first)) {
            ui().status(message(MSG_PROCESSING), shown(volume_file_, 50), false);
            return true;
        }
        ui().error_box(message(MSG_ERROR_READING_ARCHIVE), message(MSG_FILE_NOT_FOUND_OR_BROKEN));
        if (ui().poll() != 0 || break_requested()) {
            set_error(ERR_USER_BREAK);
            return false;
        }
        // The failed attempt's own code does not end the operation: a later volume may do.
        if (before == 0 && error_code() != 0 && error_code() != ERR_USER_BREAK) clear_error();
        must_ask = true;
    }
}

bool ArchiveReader::next_volume(bool skip_continuation) {
    if (forbid_volume_switch_) {
        last_result_ = BLOCK_END;
        return false;
    }
    volume_counter_++;
    std::string name = volume_name(volume_file_, KIND_KOZ, 1, properties_.sfx);
    if (!prompt_volume(name, false)) {
        if (!has_error()) set_error(ERR_OPEN);
        last_result_ = BLOCK_READ_ERROR;
        return false;
    }
    // The continuation block, and with `skip_continuation` the block after it. When the
    // continuation itself goes on in a further volume, skipping goes on there.
    for (;;) {
        BlockResult r = read_block_here();
        last_result_ = r;
        if (r == BLOCK_READ && skip_continuation) {
            bool continues = header_.is_file() && header_.has_flag(FILE_CONT_NEXT);
            if (data_remaining_ > 0) seek(position() + data_remaining_);
            r = read_block_here();
            last_result_ = r;
            if (r == BLOCK_END && continues) {
                volume_counter_++;
                name = volume_name(volume_file_, KIND_KOZ, 1, properties_.sfx);
                if (!prompt_volume(name, false)) {
                    if (!has_error()) set_error(ERR_OPEN);
                    last_result_ = BLOCK_READ_ERROR;
                    return false;
                }
                continue;
            }
        }
        if (r == BLOCK_BROKEN) report_broken();
        if (r == BLOCK_READ_ERROR) report_read_error();
        return r == BLOCK_READ;
    }
}

bool ArchiveReader::previous_volume() {
    if (went_back_ || forbid_volume_switch_ || !is_open() || volume_properties_.volume_number == 0)
        return false;
    went_back_ = true;
    volume_counter_--;
    std::string name = volume_name(volume_file_, KIND_KOZ, -1, properties_.sfx);
    if (!prompt_volume(name, false)) {
        if (!has_error()) set_error(ERR_OPEN);
        return false;
    }
    return true;
}
