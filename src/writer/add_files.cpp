// The add driver: a, m, u and f from preparing the archive to deleting moved files.
//
// Order of an operation: the password's key is set up (with a password every file's data run
// is enciphered, stored or compressed, solid or not); preparing the archive (an existing archive is
// probed and checked for being modifiable, a file that is no archive may be replaced after a
// question, one that holds a damaged main header never is); collecting the files and giving
// them stored names; the duplicate check; opening or creating the archive through the writer;
// setting up the compressor; walking the entries already in the archive
// (match_existing_entries); the solid order; writing each item; the writer's finishing step;
// clearing the multi-volume flag of a single volume; the test after add; and for a move,
// deleting exactly the files that went into the archive. A selected file that could not be
// added leaves its error code once the archive is saved.
//
// Writing one file: the header is written as a placeholder from the file's status at the
// moment it is opened, the file is read in 256 KiB pieces through the compressor into the
// writer, and the pending header gets the technique, size and CRC of the bytes actually read
// (a file that changes while it is read is stored as it was read, and a move keeps it); the
// technique is set as soon as the body begins, since a part split off into an earlier volume
// is completed before the file ends. When the compressed body of a file in a non-solid archive
// is not smaller than the file, the output is cut back to the header and the file is written
// again, stored.
//
// A solid archive compressed on several threads: the compressor runs the jobs of the stream
// while later files are read, so a body is complete only some files later. Each file is then
// read when its turn comes, its body held in memory (HeldBodySink) until the files before it
// are written; files are written strictly in order (header, body through the same sink as on
// one thread, completed header), so the archive is the same for any number of threads.
#include "writer/add_files.h"
#include "platform/ascii_case.h"

#include "codec/encode/comment_encoder.h"
#include "codec/encode/compressor.h"
#include "extract/codec_report.h"
#include "extract/engine.h"
#include "format/reader.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "writer/add_source.h"
#include "writer/archive_writer.h"
#include "writer/encrypting_sink.h"
#include "writer/held_body_sink.h"
#include "writer/saved_archive_test.h"
#include "writer/sfx_module.h"
#include "writer/volumes.h"
#include "writer/writer_internal.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

using writer_detail::action;
using writer_detail::NARROW_FILE_LIMIT;
using writer_detail::stop_requested;

constexpr int SEARCH_WINDOWS = 1024;
constexpr size_t COMMENT_FILE_MAX = 32767;

// Widths of names in messages.
constexpr size_t NAME_WIDTH_QUESTION = 26;
constexpr size_t NAME_WIDTH_READ = 36;
constexpr size_t NAME_WIDTH_PROTECTED = 20;
constexpr size_t NAME_WIDTH_BOX = 40;

// Bytes looked at for a damaged main header: the signature search's reach (1024 windows of
// 512 bytes) and one header behind it.
constexpr size_t DAMAGED_SEARCH_BYTES = size_t(SEARCH_WINDOWS) * 512 + MAX_HEADER_SIZE;

// True when a file in which the signature search found no archive still holds the signature
// where a main header starts (the header's type byte says main): an archive whose main header
// is damaged. Replacing it would destroy what repair could still recover.
bool holds_damaged_main_header(const std::string& path) {
    FileDescriptor fd(open_read(path));
    if (!fd.valid()) return false;
    std::vector<uint8_t> data(DAMAGED_SEARCH_BYTES);
    ptrdiff_t n = read_fully(fd.get(), data.data(), data.size());
    if (n <= 0) return false;
    size_t len = size_t(n);
    for (size_t at = 0; at + OFS_MAIN_SIGNATURE + SIGNATURE_LENGTH <= len; at++)
        if (data[at + OFS_TYPE] == BLOCK_MAIN && is_signature(&data[at + OFS_MAIN_SIGNATURE]))
            return true;
    return false;
}

// The coded main comment from the comment file (empty when there is none or it is empty).
std::vector<uint8_t> main_comment_from_file(const Settings& s) {
    std::string file = !s.comment_file.empty() ? s.comment_file : s.default_comment_file;
    if (file.empty()) return {};
    FileDescriptor fd(open_read(to_system_path(file)));
    if (!fd.valid()) return {};
    std::string text(COMMENT_FILE_MAX, '\0');
    ptrdiff_t n = read_fully(fd.get(), text.data(), text.size());
    if (n <= 0) return {};
    text.resize(size_t(n));
    return compress_comment(text);
}

class AddOperation {
  public:
    AddOperation(const AddRequest& request, AddTotals& totals)
        : req_(request), s_(request.settings), totals_(totals) {}
    void run();

  private:
    enum class Decision { KEEP, DROP };

    bool prepare();
    bool collect();
    bool open_writer();
    bool match_existing_entries();
    Decision match_entry(const SourceBlock& entry, size_t item);
    void remove_item(size_t item, bool with_contents);
    bool pass_solid_entry(const SourceBlock& entry, bool dropped);
    bool repack_entry(const SourceBlock& entry, const BlockHeader& header);
    bool add_items();
    bool add_one_file(AddItem& item, bool store_only);
    bool compress_file(int fd, const AddItem& item, uint64_t expected, bool store, uint64_t& read);
    bool feed_file(int fd, const AddItem& item, uint64_t expected, uint64_t& read);
    // Several threads, solid: a file queued behind the ones whose bodies are not complete.
    bool queue_file(AddItem& item, const FileHeaderFields& f, int fd, const struct stat& st,
                    bool store);
    bool write_queued();
    // A file body through the compressor, enciphered when a password is set.
    void begin_body(bool store, bool encrypt = true);
    bool end_body();
    void complete_file_header(uint8_t technique, uint64_t unpacked, uint32_t crc);
    void count_added(AddItem& item, uint64_t read);
    bool test_archive();
    void delete_moved_files();

    uint16_t parameter_for(int level) const { return level == 0 ? 0 : uint16_t(bits_ - 10); }

    const AddRequest& req_;
    const Settings& s_;
    AddTotals& totals_;
    AddMode mode_ = MODE_COPY;

    std::string path_; // the archive (system form)
    bool exists_ = false;
    bool create_ = false;
    bool overwrite_ = false;
    FileInfo archive_info_;

    AddList list_;
    size_t remaining_ = 0;               // items of the list not removed by the walk
    std::vector<bool> replaces_;         // the item replaces an entry (freshen keeps these)
    std::vector<std::string> kept_dirs_; // directories already in the archive (move removes)
    bool dropped_any_ = false;
    bool overwrite_always_ = false;
    bool protected_always_ = false;

    std::unique_ptr<VolumeWriter> volumes_; // a new archive asked for in volumes
    std::unique_ptr<ArchiveWriter> writer_;
    std::unique_ptr<WriterSink> sink_;
    // With a password: the key, and the sink that enciphers each data run into sink_.
    PasswordCipher cipher_;
    // The same key for deciphering the existing archive's encrypted entries (its own chain).
    PasswordCipher source_cipher_;
    std::unique_ptr<EncryptingSink> encrypting_sink_;
    bool enciphering_ = false; // the current body goes through encrypting_sink_
    Compressor compressor_;
    bool solid_ = false;
    int level_ = 3;
    int bits_ = 20;

    // Solid stream of the existing archive.
    SourceArchive source_;
    EntryDecoder decoder_;
    bool stream_in_step_ = true;  // the decoder has seen every earlier entry
    bool stream_changed_ = false; // an entry with data was dropped: later ones are repacked
    bool priming_ = true;         // the compressor's window holds every earlier entry

    // A file read ahead of its turn to be written: what its placeholder header is built from
    // (the name is the item's), and its body. Kept small: a run of tiny files queues many.
    struct QueuedFile {
        AddItem* item = nullptr; // its time is set to the time as opened
        HeldBodySink sink;
        uint64_t size = 0; // as opened
        uint32_t attributes = 0;
        uint32_t crc = 0;
        uint8_t technique = TECH_STORE;
        bool store = false;
        bool directory = false;
        bool ended = false;   // read to its end
        bool written = false; // the header is written, the body passes on
    };
    FileHeaderFields header_fields(const AddItem& item, bool store) const;
    bool defer_ = false; // bodies complete later than their files end
    std::deque<QueuedFile> queue_;
    uint64_t bodies_ = 0; // bodies of the compressor before the first queued file
    uint64_t queued_ = 0; // bytes read ahead (progress while reading)
    // The status of the file being read as queried when its reading ended (feed_file).
    struct stat after_read_ {};
    bool after_read_known_ = false;

    BudgetBuffer read_buffer_;
    // The header add_one_file builds (a large record: one for the operation, not one per file).
    BlockHeader file_header_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    AddTotals added_;
    bool test_failed_ = false;
};

// ---- Preparing ------------------------------------------------------------------------------

bool AddOperation::prepare() {
    path_ = req_.archive;
    if (!stat_path(path_, archive_info_)) {
        std::string found;
        if (lookup_case_insensitive(path_, found) && stat_path(found, archive_info_)) path_ = found;
    }
    exists_ = archive_info_.exists;
    if (!exists_) {
        create_ = mode_ != MODE_FRESH; // freshen needs the archive (the writer says so)
        return true;
    }
    if (!archive_info_.is_regular) return true; // the writer refuses it with its message

    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader probe(ro);
    bool is_archive = probe.find_archive(path_, SEARCH_WINDOWS);
    if (has_error()) return false;
    if (is_archive) {
        if (!check_archive_modifiable(probe.properties())) return false;
        action(MSG_UPDATING_ARCHIVE, path_, true);
        return true;
    }
    if (holds_damaged_main_header(path_)) {
        // A damaged archive is never replaced, not even with -y: repair may recover it.
        ui().message_box(message(MSG_HEADER_BROKEN), message(MSG_ERROR_READING_ARCHIVE),
                         message(MSG_USE_REPAIR));
        set_error(ERR_BROKEN);
        return false;
    }
    if (mode_ == MODE_FRESH) return true; // opening it fails with the reader's message
    int answer = ANSWER_ALWAYS;
    if (!s_.assume_yes)
        answer = ui().query(message(MSG_CREATE_NEW_ARCHIVE_TITLE),
                            message(MSG_EXISTING_ARCHIVE_OVERWRITE), shown(path_, NAME_WIDTH_BOX));
    if (answer != ANSWER_YES && answer != ANSWER_ALWAYS) {
        set_error(ERR_OPEN);
        return false;
    }
    create_ = overwrite_ = true;
    return true;
}

bool AddOperation::collect() {
    CollectOptions co;
    co.directories_first = true;
    co.recurse = s_.recurse;
    if (exists_) co.never_add.emplace_back(archive_info_.device, archive_info_.inode);
    if (!collect_files(req_.selection, co, list_)) return false;
    NameSwitches ns;
    ns.exclude_paths = s_.exclude_paths;
    ns.full_path = s_.full_path;
    ns.full_path_drive = s_.full_path_drive;
    assign_stored_names(list_, ns, archive_prefix(req_.base_dir));
    if (list_.empty()) {
        ui().error_box(message(MSG_NO_FILES_SPECIFIED), message(MSG_OPERATION_ABORTED));
        // Files were selected but none could be taken: that failure is the reason.
        set_error(list_.failure ? list_.failure : ERR_NO_FILES);
        return false;
    }
    return true;
}

bool AddOperation::open_writer() {
    WriterOptions o;
    o.temp_dir = s_.temp_dir;
    o.keep_time = s_.keep_time;
    o.latest_time = s_.latest_time;
    o.solid = s_.solid;
    o.locked = s_.lock;
    // Volumes are made only when an archive is created.
    o.multivolume = create_ && s_.volume_size != VOLUME_NONE;
    o.recovery_record = s_.recovery_record;
    o.authenticity = s_.authenticity;
    o.identity_text = startup_state().av_identity;
    o.v20 = s_.use_v20;
    if (create_ && s_.main_comment) o.main_comment = main_comment_from_file(s_);
    o.overwrite = overwrite_;
    // A new self-extracting archive starts with the module (checked before anything is
    // written).
    if (create_ && s_.sfx &&
        !load_sfx_module(s_.sfx_module.empty() ? "default" : s_.sfx_module, o.sfx_module))
        return false;
    if (o.multivolume) {
        volumes_ = std::make_unique<VolumeWriter>(s_.volume_bytes(), s_.assume_yes, s_.sfx);
        o.volumes = volumes_.get();
    }
    writer_ = std::make_unique<ArchiveWriter>(std::move(o));
    if (!writer_->open_archive_for_write(path_, create_, true)) return false;
    sink_ = std::make_unique<WriterSink>(*writer_);
    if (cipher_.active()) encrypting_sink_ = std::make_unique<EncryptingSink>(*sink_, cipher_);
    solid_ = create_ ? s_.solid : writer_->solid();
    return true;
}

// ---- Matching the existing entries ------------------------------------------------------

void AddOperation::remove_item(size_t index, bool with_contents) {
    AddItem& item = list_.items[index];
    if (!item.removed) {
        item.removed = true;
        remaining_--;
    }
    if (!with_contents) return;
    std::string below = std::string(item.path()) + "\\";
    for (AddItem& other : list_.items) {
        if (other.removed || other.path().compare(0, below.size(), below) != 0) continue;
        other.removed = true;
        remaining_--;
    }
}

AddOperation::Decision AddOperation::match_entry(const SourceBlock& entry, size_t index) {
    AddItem& item = list_.items[index];
    bool entry_directory = (entry.attributes & ATTR_DIRECTORY) != 0;

    // 1. Freshen and update: the newer side wins; an equal time keeps the entry.
    if (mode_ == MODE_FRESH || mode_ == MODE_UPDATE) {
        if (entry.file_time >= item.entry.time) {
            remove_item(index, false);
            return Decision::KEEP;
        }
        if (entry_directory == item.directory) {
            replaces_[index] = true;
            return Decision::DROP;
        }
    }

    Decision d = Decision::KEEP;
    if (entry_directory) {
        // 2. A directory entry stays; a file cannot take its place.
        if (!item.directory) {
            ui().message_box(message(MSG_OVERWRITE_TITLE),
                             message(MSG_OVERWRITE_DIRECTORY_WITH_FILE),
                             std::string(message(MSG_DELETE_DIRECTORY_FIRST)) + ": " +
                                 shown(item.stored(), NAME_WIDTH_BOX));
            list_.refused = true;
        } else {
            kept_dirs_.emplace_back(item.path());
        }
        remove_item(index, false);
    } else {
        // 3. A file entry is replaced only when the user agrees.
        bool confirmed = true;
        if (!overwrite_always_) {
            std::string question = std::string(message(MSG_OVERWRITE_TITLE)) + " " +
                                   shown(item.stored(), NAME_WIDTH_QUESTION) + "?";
            int a = ui().query(message(MSG_COPYING_TITLE),
                               message(item.directory ? int(MSG_SOURCE_IS_DIRECTORY)
                                                      : int(MSG_FILE_ALREADY_EXISTS)),
                               question);
            if (a == ANSWER_CANCEL) {
                set_error(ERR_USER_BREAK);
                return Decision::KEEP;
            }
            if (a == ANSWER_ALWAYS) overwrite_always_ = true;
            confirmed = a == ANSWER_YES || a == ANSWER_ALWAYS;
        }
        // 4. A read-only, hidden or system entry needs a second confirmation.
        if (confirmed && (entry.attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM)) &&
            !protected_always_) {
            int a = ui().query(message(MSG_COPY_TITLE_13),
                               shown(item.stored(), NAME_WIDTH_PROTECTED) + " " +
                                   std::string(message(MSG_IS_PROTECTED_FILE)),
                               message(MSG_OVERWRITE_ANYWAY));
            if (a == ANSWER_CANCEL) {
                set_error(ERR_USER_BREAK);
                return Decision::KEEP;
            }
            if (a == ANSWER_ALWAYS) protected_always_ = true;
            confirmed = a == ANSWER_YES || a == ANSWER_ALWAYS;
        }
        if (confirmed) {
            // 5. The entry goes; the item takes its place.
            replaces_[index] = true;
            d = Decision::DROP;
        } else {
            remove_item(index, true);
            list_.refused = true;
        }
    }
    // 6. Nothing left to do and nothing changed: the archive stays as it was.
    if (d == Decision::KEEP && remaining_ == 0 && !dropped_any_) set_error(ERR_USER_BREAK);
    return d;
}

bool AddOperation::pass_solid_entry(const SourceBlock& entry, bool dropped) {
    BlockHeader h;
    if (!source_.read_header(entry, h)) return false;
    if (h.unpacked_size() == 0 || h.is_directory())
        return dropped || writer_->keep_block(entry.position);
    // Only a dropped entry with data changes the stream the later entries refer to.
    if (!dropped && stream_changed_) return repack_entry(entry, h);
    if (dropped) stream_changed_ = true;
    if (!dropped && !writer_->keep_block(entry.position)) return false;
    if (!stream_in_step_) return true;
    action(MSG_ANALYZING, h.name(), false);
    OutputObserver* observer = (!dropped && priming_) ? &compressor_.primer() : nullptr;
    DecodeResult r = decoder_.decode(source_, entry, h, observer, {}, &source_cipher_);
    if (r == DECODE_FAILED) return false;
    if (r != DECODE_OK) {
        // The decoder is out of step from here on: later entries cannot be repacked, and the
        // compressor's window must not be trusted for new files.
        stream_in_step_ = false;
        priming_ = false;
    }
    return true;
}

bool AddOperation::repack_entry(const SourceBlock& entry, const BlockHeader& old) {
    // An encrypted entry can be repacked only with the operation's password (it is kept
    // encrypted with it); a wrong password shows as the CRC mismatch below.
    bool encrypted = old.has_flag(FILE_ENCRYPTED);
    if (!stream_in_step_ || (encrypted && !cipher_.active()) || old.technique() > TECH_V20) {
        ui().error_box(message(MSG_REPACK_CRC_ERROR), message(MSG_REPACKING_FAILED));
        set_error(ERR_BROKEN);
        return false;
    }
    action(MSG_REPACKING, old.name(), false);
    if (!writer_->drop_block(entry.position)) return false;
    FileHeaderFields f;
    f.flags = FILE_SOLID;
    if (encrypted) f.flags |= FILE_ENCRYPTED; // as the entry was
    f.unpacked_size = old.unpacked_size();
    f.time = old.file_time();
    f.attributes = old.attributes();
    f.technique = level_ == 0 ? TECH_STORE : TECH_LZ77;
    f.level = uint8_t(level_);
    f.parameter = parameter_for(level_);
    f.name = std::string(old.name());
    auto comment = old.comment();
    f.comment.assign(comment.begin(), comment.end());
    BlockHeader h;
    if (!build_file_header(f, h) || !writer_->write_block_header(h)) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    begin_body(false, encrypted);
    DecodeResult r = decoder_.decode(
        source_, entry, old, nullptr,
        [this](const uint8_t* p, size_t n) { return compressor_.feed(p, n) && !has_error(); },
        &source_cipher_);
    // The next entry's header follows this body: on several threads the body completes now
    // (before the cipher's last block), and on one the stream takes the same course.
    bool ended = compressor_.end_file() && compressor_.end_run();
    if (enciphering_) ended = encrypting_sink_->finish_file() && ended;
    if (!ended || r == DECODE_FAILED) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    if (r != DECODE_OK) {
        ui().error_box(message(MSG_REPACK_CRC_ERROR), message(MSG_REPACKING_FAILED));
        set_error(ERR_BROKEN);
        return false;
    }
    complete_file_header(compressor_.technique(), compressor_.unpacked_size(), compressor_.crc());
    return true;
}

bool AddOperation::match_existing_entries() {
    const std::vector<SourceBlock>& blocks = writer_->source_blocks();
    // An entry is the item of exactly its name. An entry whose name no item has exactly (one
    // stored in other case, as on a case-folding system) is the item of that name in any case,
    // when only one item has that name in any case, no entry has the item's own name, and no
    // other entry took the item already: two files that differ only in case stay two entries.
    // The lookups are sorted tables of item numbers and of entry names (binary search), a few
    // bytes per name instead of hash tables of name copies.
    constexpr size_t AMBIGUOUS = SIZE_MAX;
    auto folded_less = [](std::string_view a, std::string_view b) {
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; i++) {
            unsigned char ca = (unsigned char)ascii_upper(a[i]);
            unsigned char cb = (unsigned char)ascii_upper(b[i]);
            if (ca != cb) return ca < cb;
        }
        return a.size() < b.size();
    };
    std::vector<uint32_t> exact(list_.size()), folded(list_.size());
    for (size_t i = 0; i < list_.size(); i++) exact[i] = folded[i] = uint32_t(i);
    std::sort(exact.begin(), exact.end(), [this](uint32_t a, uint32_t b) {
        return list_.items[a].stored() < list_.items[b].stored();
    });
    std::stable_sort(folded.begin(), folded.end(), [&](uint32_t a, uint32_t b) {
        return folded_less(list_.items[a].stored(), list_.items[b].stored());
    });
    std::vector<std::string_view> entry_names;
    for (const SourceBlock& b : blocks)
        if (b.is_file()) entry_names.push_back(b.name);
    std::sort(entry_names.begin(), entry_names.end());
    std::vector<bool> taken(list_.size(), false);
    auto item_of = [&](const SourceBlock& b) -> size_t {
        std::string_view name = b.name;
        auto e = std::lower_bound(exact.begin(), exact.end(), name,
                                  [this](uint32_t i, std::string_view n) {
                                      return std::string_view(list_.items[i].stored()) < n;
                                  });
        if (e != exact.end() && list_.items[*e].stored() == name) return *e;
        auto [lo, hi] =
            std::equal_range(folded.begin(), folded.end(), name, [&](const auto& x, const auto& y) {
                auto text = [&](const auto& v) -> std::string_view {
                    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, uint32_t>)
                        return list_.items[v].stored();
                    else
                        return v;
                };
                return folded_less(text(x), text(y));
            });
        if (hi - lo != 1) return AMBIGUOUS; // no item of that name in any case, or several
        size_t f = *lo;
        if (taken[f] || std::binary_search(entry_names.begin(), entry_names.end(),
                                           std::string_view(list_.items[f].stored())))
            return AMBIGUOUS;
        return f;
    };
    remaining_ = list_.size();
    replaces_.assign(list_.size(), false);

    // A solid archive is decoded entry by entry: the compressor's window is primed with the
    // entries that stay, and entries after a replaced one are repacked.
    bool solid_walk = writer_->solid();
    if (solid_walk) {
        if (!source_.open(writer_->archive_fd(), writer_->archive_path())) return false;
        int bits = 15;
        BlockHeader h;
        for (const SourceBlock& b : blocks) {
            if (!b.is_file()) continue;
            if (!source_.read_header(b, h)) return false;
            if (h.technique() != TECH_STORE) bits = std::max(bits, h.dictionary_exponent());
        }
        if (!decoder_.open(bits)) return false;
    }

    for (const SourceBlock& b : blocks) {
        if (stop_requested()) return false;
        if (!b.is_file()) continue;
        Decision d = Decision::KEEP;
        size_t item = item_of(b);
        if (item != AMBIGUOUS && !list_.items[item].removed) {
            taken[item] = true;
            d = match_entry(b, item);
            if (has_error()) return false;
        }
        if (d == Decision::DROP) {
            action(MSG_DELETING, b.name, false);
            if (!writer_->drop_block(b.position)) return false;
            dropped_any_ = true;
        }
        if (solid_walk) {
            if (!pass_solid_entry(b, d == Decision::DROP)) return false;
        } else if (d == Decision::KEEP && !writer_->keep_block(b.position)) {
            return false;
        }
    }
    if (solid_walk) {
        decoder_.close();
        source_.close();
        // New files then refer only to their own stream.
        if (!priming_) compressor_.reset_stream();
    }
    if (mode_ == MODE_FRESH) {
        // Freshen only replaces: files that are not in the archive are never added.
        for (size_t i = 0; i < list_.size(); i++)
            if (!replaces_[i]) list_.items[i].removed = true;
    }
    list_.compact();
    return true;
}

// ---- Writing the files --------------------------------------------------------------------

void AddOperation::complete_file_header(uint8_t technique, uint64_t unpacked, uint32_t crc) {
    BlockHeader& p = writer_->pending_header();
    p.set_u64(OFS_FILE_UNPACKED, unpacked);
    p.set_u8(OFS_FILE_TECHNIQUE, technique);
    uint16_t flags = p.flags();
    if (unpacked == 0) flags &= uint16_t(~(FILE_SOLID | FILE_ENCRYPTED));
    p.set_u16(OFS_FLAGS, flags);
    writer_->set_pending_crc(crc);
}

// The file's entry is complete: what went into the data run (with a password: padded to whole
// cipher blocks) is counted.
void AddOperation::count_added(AddItem& item, uint64_t read) {
    uint64_t packed = writer_->pending_data_written();
    done_ += read;
    ui().progress(done_, total_, packed, read, true);
    item.written = true;
    added_.files++;
    added_.unpacked += read;
    added_.packed += packed;
}

bool AddOperation::compress_file(int fd, const AddItem& item, uint64_t expected, bool store,
                                 uint64_t& read) {
    begin_body(store);
    if (!feed_file(fd, item, expected, read)) return false;
    if (!end_body() || has_error()) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    return true;
}

// Reads the file in pieces into the compressor (a queued file: writing out the files before it
// as their bodies complete).
bool AddOperation::feed_file(int fd, const AddItem& item, uint64_t expected, uint64_t& read) {
    // A placeholder in the 32-bit form cannot take more than the form holds.
    uint64_t limit = expected <= NARROW_FILE_LIMIT ? NARROW_FILE_LIMIT : UINT64_MAX;
    uint8_t* buffer = read_buffer_.data();
    read = 0;
    after_read_known_ = false;
    for (;;) {
        if (stop_requested()) return false;
        size_t want = size_t(std::min<uint64_t>(ADD_READ_PIECE, limit - read));
        // Up to the size as opened first: see below.
        if (read < expected) want = size_t(std::min<uint64_t>(want, expected - read));
        if (want == 0) break;
        ptrdiff_t n = read_fully_opened_nonblocking(fd, buffer, want);
        if (n < 0) {
            ui().error_box(message(MSG_ERROR_WHILE_READING), shown(item.path(), NAME_WIDTH_READ));
            set_error(ERR_READ);
            return false;
        }
        if (n == 0) break;
        if (!compressor_.feed(buffer, size_t(n)) || has_error()) {
            if (!has_error()) set_error(ERR_WRITE);
            return false;
        }
        read += uint64_t(n);
        ui().progress(queued_ + read, total_, read, expected, false);
        if (defer_ && !write_queued()) return false;
        if (size_t(n) < want) break;
        // The size as opened is read: instead of a read that finds the end, the status that
        // tells whether the file changed (source_changed_while_read) tells whether it grew.
        if (read == expected) {
            after_read_known_ = ::fstat(fd, &after_read_) == 0;
            if (!after_read_known_ || uint64_t(after_read_.st_size) <= read) break;
            after_read_known_ = false; // grown: read on to its end
        }
    }
    return true;
}

bool AddOperation::queue_file(AddItem& item, const FileHeaderFields& f, int fd,
                              const struct stat& st, bool store) {
    queue_.emplace_back();
    QueuedFile& q = queue_.back(); // stays in place while later files are queued behind it
    q.item = &item;
    q.size = f.unpacked_size;
    item.entry.time = f.time;
    q.attributes = f.attributes;
    q.store = store;
    compressor_.begin_file(q.sink, store);
    q.technique = compressor_.technique();
    uint64_t read = 0;
    if (!feed_file(fd, item, q.size, read)) return false;
    if (!compressor_.end_file() || has_error()) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    q.crc = compressor_.crc();
    q.ended = true;
    queued_ += read;
    // A file that changed while it was read is stored as read, but a move keeps it.
    if (source_changed_while_read(fd, st, read, std::string(item.path()),
                                  after_read_known_ ? &after_read_ : nullptr))
        list_.refused = true;
    item.mtime = st.st_mtime;
    item.device = st.st_dev;
    item.inode = st.st_ino;
    item.entry.unpacked_size = read;
    return write_queued();
}

// Writes the queued files in order as far as their bodies are complete; the first one not
// complete gets its header written, and its body passes on to the archive from then on.
bool AddOperation::write_queued() {
    while (!queue_.empty()) {
        QueuedFile& q = queue_.front();
        AddItem& item = *q.item;
        if (!q.written) {
            FileHeaderFields f = header_fields(item, q.store);
            if (!q.directory) {
                f.unpacked_size = q.size;
                f.attributes = q.attributes;
                if (solid_ && q.size != 0) f.flags |= FILE_SOLID;
                if (cipher_.active() && q.size != 0) f.flags |= FILE_ENCRYPTED;
            }
            BlockHeader h;
            if (!build_file_header(f, h) || !writer_->write_block_header(h)) {
                if (!has_error()) set_error(ERR_WRITE);
                return false;
            }
            action(MSG_ADDING, item.stored(), false);
            if (q.directory) {
                item.written = true;
                queue_.pop_front();
                continue;
            }
            q.written = true;
            EncodedSink* next = sink_.get();
            if (encrypting_sink_) {
                encrypting_sink_->start_file();
                next = encrypting_sink_.get();
            }
            if (writer_->has_pending_header() && writer_->pending_header().is_file())
                writer_->pending_header().set_u8(OFS_FILE_TECHNIQUE, q.technique);
            if (!q.sink.pass_on(*next) || has_error()) {
                if (!has_error()) set_error(ERR_WRITE);
                return false;
            }
        }
        if (!q.ended || compressor_.bodies_completed() <= bodies_) return true;
        if ((encrypting_sink_ && !encrypting_sink_->finish_file()) || has_error()) {
            if (!has_error()) set_error(ERR_WRITE);
            return false;
        }
        const uint64_t read = item.entry.unpacked_size;
        complete_file_header(q.technique, read, q.crc);
        count_added(item, read);
        bodies_++;
        queue_.pop_front();
    }
    return true;
}

void AddOperation::begin_body(bool store, bool encrypt) {
    enciphering_ = encrypt && encrypting_sink_;
    if (enciphering_) {
        encrypting_sink_->start_file();
        compressor_.begin_file(*encrypting_sink_, store);
    } else {
        compressor_.begin_file(*sink_, store);
    }
    // The technique is settled now (the placeholder says LZ77 for every compressed file). A
    // part of the body that a later volume continues is completed with the header as it stands
    // then, and a reader decodes the whole file by that first part's technique.
    if (writer_->has_pending_header() && writer_->pending_header().is_file())
        writer_->pending_header().set_u8(OFS_FILE_TECHNIQUE, compressor_.technique());
}

bool AddOperation::end_body() {
    bool ok = compressor_.end_file();
    if (enciphering_) ok = encrypting_sink_->finish_file() && ok;
    return ok;
}

FileHeaderFields AddOperation::header_fields(const AddItem& item, bool store_only) const {
    FileHeaderFields f;
    f.name = item.stored();
    f.time = item.entry.time;
    // The DOS bits as collected, the mode bits of the same status.
    f.attributes =
        (item.mode ? stored_attributes(item.mode) & 0xFFFF0000u : 0u) | item.entry.attributes;
    f.level = uint8_t(level_);
    f.parameter = parameter_for(level_);
    f.technique = (store_only || level_ == 0) ? TECH_STORE : TECH_LZ77;
    return f;
}

bool AddOperation::add_one_file(AddItem& item, bool store_only) {
    FileHeaderFields f = header_fields(item, store_only);
    BlockHeader& h = file_header_;

    if (item.directory) {
        if (defer_ && !queue_.empty()) {
            queue_.emplace_back();
            queue_.back().item = &item;
            queue_.back().directory = true;
            return true;
        }
        if (!build_file_header(f, h) || !writer_->write_block_header(h)) {
            if (!has_error()) set_error(ERR_WRITE);
            return false;
        }
        action(MSG_ADDING, item.stored(), false);
        item.written = true;
        return true;
    }

    std::string system_path = to_system_path(item.path());
    FileDescriptor fd(::open(system_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Nothing is written for this one; a move then deletes nothing.
        ui().error_box(std::string(message(MSG_ERROR_OPENING_FILE)) + " " +
                           shown(item.path(), NAME_WIDTH_BOX),
                       message(MSG_ACCESS_DENIED));
        list_.refuse(ERR_OPEN);
        return true;
    }
    // O_NONBLOCK stays: reads of a regular file ignore it, and feed_file's reads clear it
    // should a file system refuse one.

    uint64_t size = uint64_t(st.st_size);
    f.unpacked_size = size;
    f.time = dos_time_from_unix(st.st_mtime);
    f.attributes = stored_attributes(st.st_mode);
    if (solid_ && size != 0) f.flags |= FILE_SOLID;
    if (cipher_.active() && size != 0) f.flags |= FILE_ENCRYPTED;
    if (defer_) {
        // The header is built again when its turn comes; a name it cannot hold fails here.
        if (!build_file_header(f, h)) {
            if (!has_error()) set_error(ERR_WRITE);
            return false;
        }
        return queue_file(item, f, fd.get(), st, store_only || level_ == 0);
    }
    if (!build_file_header(f, h) || !writer_->write_block_header(h)) {
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    action(MSG_ADDING, item.stored(), false);

    bool store = store_only || level_ == 0;
    uint64_t read = 0;
    int volume = writer_->volumes_written();
    if (!compress_file(fd.get(), item, size, store, read)) return false;
    // A file already continued in a later volume cannot be cut back and stored instead.
    if (!store && !solid_ && compressor_.store_would_be_smaller() &&
        writer_->volumes_written() == volume) {
        // Stored instead: the output goes back to the header, the file is read again.
        if (!writer_->truncate_output(writer_->pending_position())) return false;
        f.level = 0;
        f.parameter = 0;
        f.technique = TECH_STORE;
        store = true;
        if (!build_file_header(f, h) || !writer_->write_block_header(h)) {
            if (!has_error()) set_error(ERR_WRITE);
            return false;
        }
        if (!seek_to(fd.get(), 0)) {
            ui().error_box(message(MSG_ERROR_WHILE_READING), shown(item.path(), NAME_WIDTH_READ));
            set_error(ERR_READ);
            return false;
        }
        if (!compress_file(fd.get(), item, size, true, read)) return false;
    }
    complete_file_header(store ? uint8_t(TECH_STORE) : compressor_.technique(),
                         compressor_.unpacked_size(), compressor_.crc());

    // A file that changed while it was read is stored as read, but a move keeps it.
    if (source_changed_while_read(fd.get(), st, read, std::string(item.path()),
                                  after_read_known_ ? &after_read_ : nullptr))
        list_.refused = true;
    item.mtime = st.st_mtime;
    item.device = st.st_dev;
    item.inode = st.st_ino;
    item.entry.unpacked_size = read;
    queued_ += read;
    count_added(item, read);
    return true;
}

bool AddOperation::add_items() {
    total_ = list_.total_size;
    done_ = 0;
    if (!read_buffer_.allocate(ADD_READ_PIECE)) {
        ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
        set_error(ERR_MEMORY);
        return false;
    }
    // Bodies begun before (entries repacked) are all complete by now.
    defer_ = solid_ && compressor_.defers_bodies();
    bodies_ = compressor_.bodies_completed();
    queued_ = 0;
    for (AddItem& item : list_.items) {
        if (stop_requested()) return false;
        bool store_only = s_.store_archives && !item.directory && is_archive_extension(item.path());
        if (!add_one_file(item, store_only)) return false;
    }
    if (defer_) {
        if (!compressor_.end_run() || has_error()) {
            if (!has_error()) set_error(ERR_WRITE);
            return false;
        }
        if (!write_queued()) return false;
    }
    read_buffer_.reset();
    return true;
}

// ---- After saving ---------------------------------------------------------------------------

bool AddOperation::test_archive() {
    return test_saved_archive(path_, s_.assume_yes, &s_.password);
}

void AddOperation::delete_moved_files() {
    if (has_error() || list_.refused || test_failed_) {
        ui().message_box(message(MSG_MOVE_TITLE), message(MSG_NOT_ALL_COPIED),
                         message(MSG_DELETING_WILL_NOT_HAPPEN));
        // A move that deletes nothing did not do what was asked.
        if (!has_error()) set_error(list_.failure ? list_.failure : ERR_INVALID);
        return;
    }
    std::vector<std::string> directories;
    for (const AddItem& item : list_.items) {
        if (!item.written) continue;
        if (item.directory) {
            directories.emplace_back(item.path());
            continue;
        }
        // Only the file that was read: same identity, size and time as when it was stored.
        std::string system_path = to_system_path(item.path());
        FileInfo now;
        if (!stat_path(system_path, now) || !now.is_regular || now.device != item.device ||
            now.inode != item.inode || now.size != item.entry.unpacked_size ||
            now.mtime != item.mtime) {
            ui().error_box(message(MSG_CANNOT_DELETE), shown(item.path(), NAME_WIDTH_BOX));
            continue;
        }
        action(MSG_DELETING_TITLE, item.path(), false);
        if (!remove_file(system_path))
            ui().error_box(message(MSG_CANNOT_DELETE), shown(item.path(), NAME_WIDTH_BOX));
    }
    directories.insert(directories.end(), kept_dirs_.begin(), kept_dirs_.end());
    // Deepest first; a directory that still holds something stays.
    std::sort(directories.begin(), directories.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& d : directories) {
        std::string system_path = to_system_path(d);
        if (::rmdir(system_path.c_str()) == 0) action(MSG_DELETING_TITLE, d, false);
    }
}

void AddOperation::run() {
    mode_ = req_.mode;
    level_ = std::clamp(s_.level, 0, 5);
    bits_ = std::clamp(s_.dict_exponent, 15, 22);
    overwrite_always_ = s_.overwrite || s_.assume_yes;
    protected_always_ = s_.assume_yes;
    std::string previous_title = ui().operation_title;
    ui().operation_title = message(mode_ == MODE_MOVE     ? MSG_MOVE_TITLE
                                   : mode_ == MODE_FRESH  ? MSG_FRESH_TITLE
                                   : mode_ == MODE_UPDATE ? MSG_UPDATE_TITLE
                                                          : int(MSG_COPY_TITLE_12));

    cipher_.set_up(s_.password.text()); // an empty password leaves the data in the clear
    source_cipher_.set_up(s_.password.text());
    bool ok = prepare() && collect() && check_duplicate_names(list_) && open_writer();
    if (ok) {
        compressor_.set_threads(s_.compression_threads());
        ok = compressor_.open(level_, bits_, solid_);
        compressor_.set_v20(s_.use_v20, s_.v20_delta, s_.v20_exe, s_.v20_sound, s_.v20_pic);
        if (!ok) report_codec_error(CODEC_NO_MEMORY);
        if (ok && !create_) ok = match_existing_entries();
        if (ok && solid_) sort_solid_order(list_);
        if (ok) ok = add_items();
    }
    compressor_.close();
    decoder_.close();
    source_.close();
    encrypting_sink_.reset();
    cipher_.wipe();
    source_cipher_.wipe();
    // A new archive into which no selected file could go is not left behind.
    bool nothing_added = create_ && list_.failure != 0 &&
                         std::none_of(list_.items.begin(), list_.items.end(),
                                      [](const AddItem& i) { return i.written; });
    bool saved = writer_ && writer_->finish_archive(ok && !has_error() && !nothing_added);
    if (saved && !has_error()) {
        if (create_ && writer_->options().multivolume && writer_->volumes_written() <= 1)
            writer_->set_main_flags(path_, MAIN_MULTIVOLUME, false);
        if (create_ && s_.sfx && !make_executable(path_)) {
            ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(path_, NAME_WIDTH_BOX));
            set_error(ERR_WRITE);
        }
        if (!has_error() && s_.test_after) test_failed_ = !test_archive();
    }
    // What went into a saved archive is reported, also when some selected file was left out.
    bool complete = saved && !has_error();
    if (complete) {
        totals_.files += added_.files;
        totals_.unpacked += added_.unpacked;
        totals_.packed += added_.packed;
    }
    if (mode_ == MODE_MOVE && (saved || has_error())) delete_moved_files();
    ui().operation_title = previous_title;
    // A selected file that could not be added makes the run fail, though the others are in.
    if ((complete || nothing_added) && list_.failure != 0 && !has_error()) set_error(list_.failure);
}

} // namespace

void add_files(const AddRequest& request, AddTotals& totals) {
    AddOperation op(request, totals);
    op.run();
}
