// The existing archive's entries for the solid stream of an add operation: headers read at
// their positions (pread, checked and widened), data runs handed to the decoder in the
// pieces it asks for, and one entry decoded at a time with its CRC compared.
#include "writer/add_source.h"

#include "extract/codec_report.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "writer/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t DECODE_PIECE = size_t(64) << 10;
// The output buffer is capacity_ plus this reserve, 65536 + 259 = 65795 bytes, and decode_output
// is given that whole size.
constexpr size_t DECODE_RESERVE = 259; // the decoder may need a whole match beyond a piece
constexpr size_t SHOWN_NAME_WIDTH = 36;
constexpr const char* CHANGED_WHILE_READ_TEXT = "changed while being read";

void report_read_error(const std::string& path) {
    ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(path, SHOWN_NAME_WIDTH));
    set_error(ERR_READ);
}

} // namespace

bool source_changed_while_read(int fd, const struct stat& before, uint64_t read,
                               const std::string& name, const struct stat* after) {
    // `now` stays zeroed unless fstat runs. It is skipped when `after` was passed or the byte
    // count already differs, and in the second case the result is settled: a file of 1000 bytes at
    // opening with 990 read is reported without a query. A failing fstat counts as a change too.
    struct stat now {};
    bool changed = read != uint64_t(before.st_size) || (!after && ::fstat(fd, &now) != 0);
    if (!after) after = &now;
    changed = changed || after->st_size != before.st_size ||
              after->st_mtim.tv_sec != before.st_mtim.tv_sec ||
              after->st_mtim.tv_nsec != before.st_mtim.tv_nsec;
    if (!changed) return false;
    ui().error_box(shorten_name(visible_name(name), SHOWN_NAME_WIDTH), CHANGED_WHILE_READ_TEXT);
    // The archive stays consistent (the entry holds what was read), so the operation goes
    // on; the run still ends with a read error unless something worse happened.
    if (process().crc_code == 0) process().crc_code = ERR_READ;
    return true;
}

bool WriterSink::write(const uint8_t* data, size_t n) {
    return writer_.write(data, n);
}

bool SourceArchive::open(int fd, const std::string& path) {
    path_ = path;
    // The duplicate has its own lifetime, so close() leaves the writer's descriptor open, but both
    // share one file offset. Reads here therefore name their position and never rely on the
    // current one. A negative `fd` becomes -1 and ends in the message below.
    fd_ = FileDescriptor(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    if (!fd_.valid()) {
        ui().error_box(message(MSG_COULD_NOT_OPEN), shown(path, 26));
        set_error(ERR_OPEN);
        return false;
    }
    return true;
}

bool SourceArchive::read_header(const SourceBlock& block, BlockHeader& header) {
    // Callers reuse one BlockHeader for many entries, so nothing of the previous one may remain.
    header = BlockHeader{};
    // The size is checked before the read because that many bytes go straight into header.bytes.
    if (block.header_size < HEADER_PREFIX_SIZE || block.header_size > HEADER_BUFFER_SIZE ||
        !read_exactly_at(fd_.get(), header.bytes, block.header_size, block.position)) {
        report_read_error(path_);
        return false;
    }
    if (verify_and_widen(header) != HEADER_OK) {
        ui().message_box(message(MSG_HEADER_BROKEN), message(MSG_ERROR_READING_ARCHIVE),
                         message(MSG_USE_REPAIR));
        set_error(ERR_BROKEN);
        return false;
    }
    return true;
}

size_t SourceRun::read_packed(uint8_t* buffer, size_t n) {
    // The minimum is taken in 64 bits, so a long run is not cut before the comparison. With n =
    // 4096 and 100 bytes left, 100 are read.
    size_t want = size_t(std::min<uint64_t>(n, left_));
    if (want == 0) return 0;
    ptrdiff_t r = read_fully_at(archive_.fd(), buffer, want, position_);
    // Bytes are still due here, so an early end of file counts as an error like a failed read.
    // Clearing left_ makes later calls return 0 without a second message.
    if (r <= 0) {
        left_ = 0;
        if (!has_error()) report_read_error(archive_.path());
        return 0;
    }
    position_ += uint64_t(r);
    left_ -= uint64_t(r);
    return size_t(r);
}

DecipheredRun::~DecipheredRun() {
    explicit_bzero(held_, sizeof held_);
}

// Repeats short reads, so a count below `n` means that the run has ended or failed.
size_t DecipheredRun::read_fully(uint8_t* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t r = run_.read_packed(buffer + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

// With 8-byte blocks, a request for 20 bytes deciphers 16 in `buffer`, reads one more block into
// held_, hands out 4 of it and keeps 4. The next request gets those 4 first.
size_t DecipheredRun::read_packed(uint8_t* buffer, size_t n) {
    size_t done = 0;
    while (done < n && held_at_ < held_end_) buffer[done++] = held_[held_at_++];
    if (done == n) return done;
    // held_ is used up at this point, so the reading goes on at a block boundary of the run.
    size_t whole = (n - done) / CIPHER_BLOCK * CIPHER_BLOCK;
    if (whole) {
        size_t got = read_fully(buffer + done, whole);
        cipher_.decrypt(buffer + done, got);
        done += got;
        if (got < whole) return done; // the run has ended
    }
    if (done < n) {
        // Held plaintext may be overwritten because the loop above has emptied it. At the end of
        // the run held_end_ becomes 0 and the request comes back short.
        held_end_ = read_fully(held_, CIPHER_BLOCK);
        held_at_ = 0;
        cipher_.decrypt(held_, held_end_);
        while (done < n && held_at_ < held_end_) buffer[done++] = held_[held_at_++];
    }
    return done;
}

bool EntryDecoder::open(int bits) {
    if (!decoder_.open_decoder(bits)) {
        report_codec_error(decoder_.take_error());
        return false;
    }
    capacity_ = DECODE_PIECE;
    if (!buffer_.allocate(capacity_ + DECODE_RESERVE)) {
        // A failed open leaves no decoder open behind it.
        decoder_.close_decoder();
        ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
        set_error(ERR_MEMORY);
        return false;
    }
    return true;
}

void EntryDecoder::close() {
    decoder_.close_decoder();
    buffer_.reset();
}

DecodeResult EntryDecoder::decode(const SourceArchive& archive, const SourceBlock& block,
                                  const BlockHeader& header, OutputObserver* observer,
                                  const std::function<bool(const uint8_t*, size_t)>& sink,
                                  PasswordCipher* cipher) {
    // Refused before the cipher or the decoder is touched, so an unreadable entry leaves the state
    // of both as it was.
    bool encrypted = header.has_flag(FILE_ENCRYPTED);
    if ((encrypted && !(cipher && cipher->active())) || header.technique() > TECH_V20)
        return DECODE_UNREADABLE;
    SourceRun plain(archive, block.position + block.header_size, block.data_size);
    std::unique_ptr<DecipheredRun> deciphered;
    if (encrypted) {
        // The chain must restart before begin_file is handed the run, since all deciphering of
        // this entry continues from it.
        cipher->start_file();
        deciphered = std::make_unique<DecipheredRun>(plain, *cipher);
    }
    PackedSource& run = deciphered ? static_cast<PackedSource&>(*deciphered) : plain;
    DecodeFile df;
    df.unpacked_size = header.unpacked_size();
    df.technique = header.technique();
    df.parameter = header.parameter();
    // `true` decodes the entry as a continuation of the solid stream, so entries have to come in
    // archive order.
    if (!decoder_.begin_file(df, run, true)) {
        report_codec_error(decoder_.take_error());
        return DECODE_FAILED;
    }
    decoder_.set_observer(observer);
    uint64_t produced = 0;
    DecodeResult result = DECODE_OK;
    for (;;) {
        if (ui().poll() != 0 || break_requested()) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            result = DECODE_FAILED;
            break;
        }
        size_t n = decoder_.decode_output(buffer_.data(), capacity_ + DECODE_RESERVE);
        // The decoder's own error is taken first. has_error() then also catches a read error,
        // which SourceRun shows the decoder only as an ended run.
        report_codec_error(decoder_.take_error());
        if (has_error()) {
            result = DECODE_FAILED;
            break;
        }
        // No output is the regular end of the loop. An entry that stopped early is found by the
        // size comparison below.
        if (n == 0) break;
        produced += n;
        if (sink && !sink(buffer_.data(), n)) {
            result = DECODE_FAILED;
            break;
        }
    }
    // Every way out of the loop passes here, so the decoder keeps no pointer to the caller's
    // observer after the call.
    decoder_.set_observer(nullptr);
    if (result != DECODE_OK) return result;
    if (produced != header.unpacked_size() || decoder_.crc() != header.file_crc())
        return DECODE_MISMATCH;
    return DECODE_OK;
}
