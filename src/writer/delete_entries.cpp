// Deleting entries (d).
//
// The selection is built from the archive's names; the blocks are walked in file order and
// every matching entry is dropped through the writer (the first drop starts the temporary
// archive with a copy of everything before it, an SFX module included); the other blocks are
// kept. A non-solid archive needs nothing more: kept entries are copied as they are.
//
// A solid archive's entries refer to the data of the entries before them, so once an entry
// with data has gone, every later kept entry is repacked: decoded and compressed again with
// the operation's level, dictionary and techniques (v2.0 with the DELTA, EXE and SOUND blocks
// switched on, as the add pipeline compresses) into the temporary archive. Entries before the
// first drop stay where they are, but are decoded too (the decoder's dictionary must hold
// them for the later ones) and primed into the compressor's window, so that repacked entries may
// still refer to them exactly as the extractor's dictionary will hold them. Nothing is decoded when
// no entry with data is deleted.
#include "writer/archive_maintenance.h"

#include "codec/encode/compressor.h"
#include "extract/codec_report.h"
#include "extract/engine.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/add_source.h"
#include "writer/maintenance_support.h"
#include "writer/saved_archive_test.h"

#include <algorithm>

using maintenance::action;

namespace {

constexpr int SEARCH_WINDOWS = 1024;
constexpr size_t NAME_WIDTH_PROTECTED = 20;
constexpr uint32_t PROTECTED_ATTRIBUTES = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM;

class DeleteOperation {
  public:
    explicit DeleteOperation(const MaintenanceRequest& request)
        : req_(request), s_(request.settings) {}
    size_t run();

  private:
    bool confirm(const SourceBlock& b, bool& drop);
    bool open_solid_stream();
    bool pass_solid_entry(const SourceBlock& b, bool dropped);
    bool repack(const SourceBlock& b, const BlockHeader& old);
    bool test_archive();

    const MaintenanceRequest& req_;
    const Settings& s_;
    Selection selection_;
    std::unique_ptr<ArchiveWriter> writer_;
    bool protected_always_ = false;
    size_t dropped_ = 0;

    // Solid stream.
    bool solid_ = false;
    size_t first_data_drop_ = SIZE_MAX; // block index of the first selected entry with data
    SourceArchive source_;
    EntryDecoder decoder_;
    Compressor compressor_;
    std::unique_ptr<WriterSink> sink_;
    bool stream_changed_ = false; // an entry with data went: later ones are repacked
    bool in_step_ = true;         // the decoder has seen every earlier entry
    int level_ = 3;
    int bits_ = 20;
};

bool DeleteOperation::confirm(const SourceBlock& b, bool& drop) {
    drop = true;
    if (!(b.attributes & PROTECTED_ATTRIBUTES) || protected_always_) return true;
    int a = ui().query(message(MSG_COPY_TITLE_13),
                       shown(b.name, NAME_WIDTH_PROTECTED) + " " +
                           std::string(message(MSG_IS_PROTECTED_FILE)),
                       message(MSG_DELETE_ANYWAY));
    if (a == ANSWER_CANCEL) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return false;
    }
    if (a == ANSWER_ALWAYS) protected_always_ = true;
    drop = a != ANSWER_NO;
    return true;
}

bool DeleteOperation::open_solid_stream() {
    if (!maintenance::open_source(*writer_, source_)) return false;
    int bits = 15;
    BlockHeader h;
    for (const SourceBlock& b : writer_->source_blocks()) {
        if (!b.is_file()) continue;
        if (!source_.read_header(b, h)) return false;
        if (h.technique() != TECH_STORE) bits = std::max(bits, h.dictionary_exponent());
    }
    if (!decoder_.open(bits)) return false;
    if (!compressor_.open(level_, bits_, true)) {
        report_codec_error(CODEC_NO_MEMORY);
        return false;
    }
    // Repacked entries get the techniques a (with the same switches) would give them.
    compressor_.set_v20(s_.use_v20, s_.v20_delta, s_.v20_exe, s_.v20_sound, s_.v20_pic);
    sink_ = std::make_unique<WriterSink>(*writer_);
    return true;
}

bool DeleteOperation::pass_solid_entry(const SourceBlock& b, bool dropped) {
    BlockHeader h;
    if (!source_.read_header(b, h)) return false;
    bool has_data = h.unpacked_size() != 0 && !h.is_directory();
    if (!has_data) return dropped || writer_->keep_block(b.position);
    if (!dropped && stream_changed_) return repack(b, h);
    if (!dropped && !writer_->keep_block(b.position)) return false;
    if (dropped) stream_changed_ = true;
    if (!in_step_) return true;
    // Decoded for the dictionary; a kept entry also goes into the compressor's window.
    action(MSG_ANALYZING, h.name(), false);
    OutputObserver* observer = dropped ? nullptr : &compressor_.primer();
    DecodeResult r = decoder_.decode(source_, b, h, observer, {});
    if (r == DECODE_FAILED) return false;
    if (r != DECODE_OK) in_step_ = false; // later entries cannot be repacked
    return true;
}

bool DeleteOperation::repack(const SourceBlock& b, const BlockHeader& old) {
    if (!in_step_ || old.has_flag(FILE_ENCRYPTED) || old.technique() > TECH_V20) {
        ui().error_box(message(MSG_REPACK_CRC_ERROR), message(MSG_REPACKING_FAILED));
        set_error(ERR_BROKEN);
        return false;
    }
    action(MSG_REPACKING, old.name(), false);
    if (!writer_->drop_block(b.position)) return false;
    FileHeaderFields f;
    f.flags = FILE_SOLID;
    f.unpacked_size = old.unpacked_size();
    f.time = old.file_time();
    f.attributes = old.attributes();
    f.technique = level_ == 0 ? TECH_STORE : TECH_LZ77;
    f.level = uint8_t(level_);
    f.parameter = level_ == 0 ? 0 : uint16_t(bits_ - 10);
    f.name = std::string(old.name());
    auto comment = old.comment();
    f.comment.assign(comment.begin(), comment.end());
    BlockHeader h;
    if (!build_file_header(f, h) || !writer_->write_block_header(h)) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    compressor_.begin_file(*sink_);
    DecodeResult r = decoder_.decode(source_, b, old, nullptr, [this](const uint8_t* p, size_t n) {
        return compressor_.feed(p, n) && !has_error();
    });
    if (!compressor_.end_file() || r == DECODE_FAILED) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    if (r != DECODE_OK) {
        ui().error_box(message(MSG_REPACK_CRC_ERROR), message(MSG_REPACKING_FAILED));
        set_error(ERR_BROKEN);
        return false;
    }
    BlockHeader& p = writer_->pending_header();
    p.set_u64(OFS_FILE_UNPACKED, compressor_.unpacked_size());
    p.set_u8(OFS_FILE_TECHNIQUE, compressor_.technique());
    writer_->set_pending_crc(compressor_.crc());
    return true;
}

bool DeleteOperation::test_archive() {
    return test_saved_archive(req_.archive, s_.assume_yes);
}

size_t DeleteOperation::run() {
    ArchiveProperties properties;
    if (!check_modifiable(req_.archive, properties)) return 0;
    if (!req_.from_command_line) {
        int a = ui().query(message(MSG_DELETE_TITLE), shown(req_.archive, 40), "");
        if (a != ANSWER_YES && a != ANSWER_ALWAYS) return 0;
    }
    selection_ = req_.selection;
    selection_.full_path = s_.full_path_matching;
    {
        ReaderOptions ro;
        ro.max_windows = SEARCH_WINDOWS;
        ArchiveReader reader(ro);
        if (!selection_.build_selection(reader, req_.archive, true)) return 0;
    }
    level_ = std::clamp(s_.level, 0, 5);
    bits_ = std::clamp(s_.dict_exponent, 15, 22);
    protected_always_ = s_.assume_yes;

    writer_ = maintenance::open_existing(req_.archive, s_);
    if (!writer_) return 0;
    // The writer's own list of the blocks: it stays as it is while blocks go (only opening an
    // archive refills it), so it is walked where it is rather than in a copy of every name.
    const std::vector<SourceBlock>& blocks = writer_->source_blocks();
    solid_ = writer_->solid();
    if (solid_) {
        for (size_t i = 0; i < blocks.size() && first_data_drop_ == SIZE_MAX; i++) {
            const SourceBlock& b = blocks[i];
            if (b.is_file() && !(b.attributes & ATTR_DIRECTORY) && b.data_size != 0 &&
                selection_.is_selected(b.name))
                first_data_drop_ = i;
        }
    }
    bool stream = solid_ && first_data_drop_ != SIZE_MAX;
    bool ok = !stream || open_solid_stream();
    for (size_t i = 0; ok && i < blocks.size(); i++) {
        const SourceBlock& b = blocks[i];
        if (maintenance::stop_requested()) {
            ok = false;
            break;
        }
        if (!b.is_file()) {
            ok = writer_->keep_block(b.position);
            continue;
        }
        bool drop = false;
        if (selection_.is_selected(b.name) && !confirm(b, drop)) {
            ok = false;
            break;
        }
        if (drop) {
            action(MSG_DELETING, b.name, false);
            if (!writer_->drop_block(b.position)) {
                ok = false;
                break;
            }
            dropped_++;
        }
        if (stream)
            ok = pass_solid_entry(b, drop);
        else if (!drop)
            ok = writer_->keep_block(b.position);
    }
    compressor_.close();
    decoder_.close();
    source_.close();
    bool saved = writer_->finish_archive(ok && !has_error());
    if (saved && dropped_ != 0 && !has_error() && s_.test_after) test_archive();
    return has_error() ? 0 : dropped_;
}

} // namespace

size_t delete_entries(const MaintenanceRequest& request) {
    DeleteOperation op(request);
    return op.run();
}
