// Archive options: locking (k), encrypting entries afterwards (the shell's file option
// "Encrypt") and adding authenticity verification (the shell's archive option).
//
// The lock is a flag of the main header set in place through the writer (set_main_flags):
// no other byte changes. Encrypting rewrites every selected entry through the temporary
// archive: its header gets FILE_ENCRYPTED set or cleared, and its data run is passed through
// the decoder on the way (deciphered with the old password when it was encrypted), each
// piece written out again enciphered with the new one; the decoder checks the entry's CRC,
// so a wrong old password rolls everything back. The compressed data itself never changes.
// Authenticity verification rewrites the main header with MAIN_AV, the identity text and both
// check values, keeping its comment.
#include "writer/archive_maintenance.h"

#include "codec/decode/decompressor.h"
#include "common/crc.h"
#include "platform/interaction.h"
#include "platform/memory_budget.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/add_source.h"
#include "writer/maintenance_support.h"

#include <algorithm>
#include <cstring>
#include <string.h>

using maintenance::action;

namespace {

constexpr int SEARCH_WINDOWS = 1024;
constexpr size_t NAME_WIDTH_ARCHIVE = 40;
constexpr size_t DECODE_PIECE = size_t(64) << 10;
constexpr size_t DECODE_RESERVE = 259;

bool build_selection(const MaintenanceRequest& request, Selection& selection) {
    selection = request.selection;
    selection.full_path = request.settings.full_path_matching;
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader reader(ro);
    return selection.build_selection(reader, request.archive, true);
}

// The data run of one entry as the decoder's packed source: read from the old archive,
// deciphered when the entry was encrypted, and (when `out` is set) every byte read enciphered
// again and written to the new archive on the way. An encrypted run is read in whole cipher
// blocks: a request that ends inside a block reads the block and keeps its rest for the next
// request, so the decoder gets exactly what it asks for.
class ReencryptingRun : public PackedSource {
  public:
    ReencryptingRun(const SourceArchive& archive, const SourceBlock& block, EntryCipher& cipher,
                    bool encrypted, ArchiveWriter* out)
        : run_(archive, block.position + block.header_size, block.data_size),
          left_(block.data_size), cipher_(cipher), encrypted_(encrypted), out_(out) {}
    ~ReencryptingRun() override { explicit_bzero(held_, sizeof held_); }

    size_t read_packed(uint8_t* buffer, size_t n) override {
        size_t done = 0;
        while (done < n && held_at_ < held_end_) buffer[done++] = held_[held_at_++];
        if (done == n || failed_) return done;
        if (!encrypted_) return done + fill(buffer + done, n - done);
        size_t whole = (n - done) / CIPHER_BLOCK * CIPHER_BLOCK;
        if (whole) {
            size_t got = fill(buffer + done, whole);
            done += got;
            if (got < whole) return done; // the run has ended
        }
        if (done < n) {
            held_end_ = fill(held_, CIPHER_BLOCK);
            held_at_ = 0;
            while (done < n && held_at_ < held_end_) buffer[done++] = held_[held_at_++];
        }
        return done;
    }

    // Passes what the decoder left unread through as well, and ends the enciphered run.
    bool drain() {
        uint8_t buffer[4096];
        while (!failed_ && left_ != 0) {
            held_at_ = held_end_ = 0;
            if (fill(buffer, sizeof buffer) == 0 && left_ != 0) return false;
        }
        explicit_bzero(buffer, sizeof buffer);
        if (failed_) return false;
        if (out_ && !finished_) {
            piece_.clear();
            cipher_.encipher(nullptr, 0, true, piece_);
            finished_ = true;
            if (!piece_.empty() && !out_->write(piece_.data(), piece_.size())) return false;
        }
        return !has_error();
    }

  private:
    // Reads the next `n` bytes of the run (fewer only where it ends), deciphers them and
    // hands them on to the new archive.
    size_t fill(uint8_t* buffer, size_t n) {
        size_t got = 0;
        while (got < n) {
            size_t r = run_.read_packed(buffer + got, n - got);
            if (r == 0) break;
            got += r;
        }
        left_ -= std::min<uint64_t>(left_, got);
        if (got < n && left_ != 0) {
            failed_ = true; // a read error is pending
            return 0;
        }
        if (encrypted_) cipher_.decipher(buffer, got);
        if (out_) {
            piece_.clear();
            cipher_.encipher(buffer, got, left_ == 0, piece_);
            if (left_ == 0) finished_ = true;
            bool ok = piece_.empty() || out_->write(piece_.data(), piece_.size());
            explicit_bzero(piece_.data(), piece_.size());
            if (!ok) {
                failed_ = true;
                return 0;
            }
        }
        return got;
    }

    SourceRun run_;
    uint64_t left_;
    EntryCipher& cipher_;
    bool encrypted_;
    ArchiveWriter* out_;
    std::vector<uint8_t> piece_;
    uint8_t held_[CIPHER_BLOCK] = {};
    size_t held_at_ = 0;
    size_t held_end_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

class EncryptOperation {
  public:
    EncryptOperation(const MaintenanceRequest& request, EntryCipher& cipher)
        : req_(request), cipher_(cipher) {}
    void run();

  private:
    // Decodes the entry from `run`; true when every byte came and the CRC matches.
    bool decode(const BlockHeader& h, PackedSource& run, bool& crc_ok);

    const MaintenanceRequest& req_;
    EntryCipher& cipher_;
    Decompressor decoder_;
    BudgetBuffer buffer_;
    bool solid_ = false;
};

bool EncryptOperation::decode(const BlockHeader& h, PackedSource& run, bool& crc_ok) {
    crc_ok = false;
    DecodeFile df;
    df.unpacked_size = h.unpacked_size();
    df.technique = h.technique();
    df.parameter = h.parameter();
    if (!decoder_.begin_file(df, run, solid_)) return false;
    uint64_t produced = 0;
    for (;;) {
        if (maintenance::stop_requested()) return false;
        size_t n = decoder_.decode_output(buffer_.data(), DECODE_PIECE + DECODE_RESERVE);
        if (has_error()) return false;
        if (n == 0) break;
        produced += n;
    }
    crc_ok = produced == h.unpacked_size() && decoder_.crc() == h.file_crc();
    return true;
}

void EncryptOperation::run() {
    ArchiveProperties properties;
    if (!check_modifiable(req_.archive, properties)) return;
    Selection selection;
    if (!build_selection(req_, selection)) return;
    std::unique_ptr<ArchiveWriter> writer = maintenance::open_existing(req_.archive, req_.settings);
    if (!writer) return;
    std::vector<SourceBlock> blocks = writer->source_blocks();
    solid_ = writer->solid();
    SourceArchive source;
    bool ok = maintenance::open_source(*writer, source);
    int bits = 15;
    BlockHeader h;
    for (const SourceBlock& b : blocks) {
        if (!ok || !b.is_file()) continue;
        ok = source.read_header(b, h);
        if (ok && h.technique() != TECH_STORE) bits = std::max(bits, h.dictionary_exponent());
    }
    if (ok) ok = decoder_.open_decoder(bits);
    if (ok && !buffer_.allocate(DECODE_PIECE + DECODE_RESERVE)) {
        ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
        set_error(ERR_MEMORY);
        ok = false;
    }
    bool crc_failed = false;
    for (const SourceBlock& b : blocks) {
        if (!ok || maintenance::stop_requested()) {
            ok = false;
            break;
        }
        if (!b.is_file()) {
            ok = writer->keep_block(b.position);
            continue;
        }
        if (!source.read_header(b, h)) {
            ok = false;
            break;
        }
        bool encrypted = h.has_flag(FILE_ENCRYPTED);
        bool selected = !h.is_directory() && selection.is_selected(b.name);
        bool has_data = !h.is_directory() && h.unpacked_size() != 0;
        if (!selected) {
            ok = writer->keep_block(b.position);
            // A solid archive's decoder must see every entry to stay in step.
            if (ok && solid_ && has_data) {
                ok = cipher_.begin_entry(h, encrypted);
                ReencryptingRun run(source, b, cipher_, encrypted, nullptr);
                bool crc_ok = false;
                if (ok) ok = decode(h, run, crc_ok);
                if (ok && !crc_ok) crc_failed = true;
            }
            if (crc_failed) break;
            continue;
        }
        action(MSG_ENCRYPTING, b.name, false);
        if (!cipher_.begin_entry(h, encrypted)) {
            ok = false;
            break;
        }
        BlockHeader changed = h;
        uint16_t flags = uint16_t(h.flags() & ~FILE_ENCRYPTED);
        // An empty file has no data run to encipher and never carries the flag.
        if (cipher_.encrypts() && has_data) flags |= FILE_ENCRYPTED;
        changed.set_u16(OFS_FLAGS, flags);
        changed.set_u16(OFS_CHECK, compute_header_check(changed.bytes, changed.header_size()));
        if (!writer->drop_block(b.position) || !writer->write_block_header(changed)) {
            if (!has_error()) set_error(ERR_WRITE);
            ok = false;
            break;
        }
        ReencryptingRun run(source, b, cipher_, encrypted, writer.get());
        bool crc_ok = true;
        if (has_data) ok = decode(h, run, crc_ok);
        if (ok) ok = run.drain();
        if (ok && !crc_ok) {
            crc_failed = true;
            break;
        }
    }
    if (crc_failed) {
        ui().error_box(message(MSG_ENCRYPT_CRC_ERROR), message(MSG_ENCRYPTION_FAILED));
        set_error(ERR_BROKEN);
        ok = false;
    }
    decoder_.close_decoder();
    buffer_.reset();
    source.close();
    writer->finish_archive(ok && !has_error());
}

} // namespace

void lock_archive(const MaintenanceRequest& request) {
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader probe(ro);
    if (!probe.find_archive(request.archive, SEARCH_WINDOWS)) {
        if (!has_error()) {
            ui().error_box(message(MSG_IS_NO_ARCHIVE), shown(request.archive, 30));
            set_error(ERR_INVALID);
        }
        return;
    }
    const ArchiveProperties& p = probe.properties();
    std::string headline = std::string(message(MSG_TESTING)) +
                           (p.locked ? std::string(message(MSG_LOCKED)) : std::string()) + " " +
                           std::string(message(MSG_ARCHIVE_WORD));
    ui().status(headline, shown(request.archive, NAME_WIDTH_ARCHIVE), true);
    const Settings& s = request.settings;
    WriterOptions o;
    o.temp_dir = s.temp_dir;
    o.keep_time = s.keep_time;
    o.latest_time = s.latest_time;
    ArchiveWriter writer(std::move(o));
    if (!writer.set_main_flags(request.archive, MAIN_LOCKED, true)) return;
    if (s.recovery_record && !p.has_recovery) {
        // A recovery record is added after the lock (it then covers the locked header).
        if (!writer.set_main_flags(request.archive, MAIN_RECOVERY, true)) return;
        if (!writer.open_archive_for_write(request.archive, false, true)) return;
        writer.request_recovery_record();
        writer.finish_archive(!has_error());
    }
}

void encrypt_entries(const MaintenanceRequest& request, EntryCipher* cipher) {
    if (!cipher) {
        // No cipher in this build: nothing would be encrypted.
        ui().error_box(message(MSG_ENCRYPTION_FAILED), message(MSG_OPERATION_ABORTED));
        set_error(ERR_INVALID);
        return;
    }
    EncryptOperation op(request, *cipher);
    op.run();
}

void add_authenticity(const MaintenanceRequest& request, const std::string& identity_text) {
    if (identity_text.empty()) return;
    ArchiveProperties properties;
    if (!check_modifiable(request.archive, properties)) return;
    std::unique_ptr<ArchiveWriter> writer =
        maintenance::open_existing(request.archive, request.settings);
    if (!writer) return;
    const SourceBlock* main = maintenance::main_block(*writer);
    BlockHeader old, changed;
    bool ok = false;
    if (main) {
        SourceArchive source;
        ok = maintenance::open_source(*writer, source) && source.read_header(*main, old);
    }
    if (ok) {
        MainHeaderFields f;
        f.flags = uint16_t(old.flags() | MAIN_AV);
        f.version_extract = old.version_extract();
        f.version_created = old.version_created();
        f.host = old.host();
        f.volume_number = old.volume_number();
        f.creation_time = old.creation_time();
        f.av_text = identity_text.substr(0, MAX_AV_TEXT);
        auto coded = old.comment();
        f.comment.assign(coded.begin(), coded.end());
        ok = build_main_header(f, changed);
        if (!ok) {
            ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(request.archive, 38));
            set_error(ERR_WRITE);
        }
    }
    if (ok) ok = maintenance::replace_block(*writer, *main, changed);
    writer->finish_archive(ok && !has_error());
}
