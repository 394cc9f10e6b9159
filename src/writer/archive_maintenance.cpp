// The common part of the maintenance operations: the modifiable check made before an archive
// is opened for writing, a header's comment replaced, and the shared helpers of
// maintenance_support.h.
#include "writer/archive_maintenance.h"

#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "writer/add_files.h"
#include "writer/maintenance_support.h"

#include <cstring>

namespace {

constexpr int SEARCH_WINDOWS = 1024;
constexpr size_t NAME_WIDTH_NO_ARCHIVE = 30;

} // namespace

bool check_modifiable(const std::string& path, ArchiveProperties& properties) {
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader probe(ro);
    if (!probe.find_archive(path, SEARCH_WINDOWS)) {
        // find_archive also fails with an error already pending. Only a plain "not found" gets the
        // message here, so the earlier error code is kept.
        if (!has_error()) {
            ui().error_box(message(MSG_IS_NO_ARCHIVE), shown(path, NAME_WIDTH_NO_ARCHIVE));
            set_error(ERR_INVALID);
        }
        return false;
    }
    properties = probe.properties();
    return check_archive_modifiable(properties);
}

bool header_with_comment(const BlockHeader& old, const std::vector<uint8_t>& coded,
                         BlockHeader& out) {
    size_t at;
    // `at` is where the comment begins: behind the authenticity text in a main header, behind the
    // name in a file header. Everything before it is copied, everything from it on is replaced.
    if (old.is_main())
        at = OFS_MAIN_AV_TEXT + old.av_length();
    else if (old.is_file())
        at = OFS_FILE_NAME + size_t(old.name_length());
    else
        return false;
    size_t m = coded.size();
    if (m > MAX_CODED_COMMENT) return false;
    // The stored size leaves out the prefix and counts a 2-byte length before the comment. If `at`
    // lies 40 bytes behind the prefix, a 10-byte comment gives 40 + 2 + 10 = 52, and an empty one
    // gives 40.
    size_t size = at - HEADER_PREFIX_SIZE + (m ? 2 + m : 0);
    // The first test keeps the copy below within the old header.
    if (at > old.total_size() || size > MAX_HEADER_SIZE) return false;
    out = BlockHeader{};
    std::memcpy(out.bytes, old.bytes, at);
    uint16_t flags = uint16_t(old.flags() & ~FLAG_COMMENT);
    if (m) {
        flags |= FLAG_COMMENT;
        out.set_u16(at, uint16_t(m));
        std::memcpy(out.bytes + at + 2, coded.data(), m);
    }
    out.set_u16(OFS_FLAGS, flags);
    out.set_u16(OFS_HEADER_SIZE, uint16_t(size));
    // The check is computed from the header bytes, so it comes after the flags, size and comment
    // are final.
    out.set_u16(OFS_CHECK, compute_header_check(out.bytes, size));
    return true;
}

namespace maintenance {

// Null when the archive cannot be opened; otherwise the caller owns the open writer and ends the
// change with finish_archive.
std::unique_ptr<ArchiveWriter> open_existing(const std::string& path, const Settings& s) {
    WriterOptions o;
    o.temp_dir = s.temp_dir;
    o.keep_time = s.keep_time;
    o.latest_time = s.latest_time;
    auto w = std::make_unique<ArchiveWriter>(std::move(o));
    if (!w->open_archive_for_write(path, false, true)) return nullptr;
    return w;
}

bool replace_block(ArchiveWriter& writer, const SourceBlock& block, const BlockHeader& header) {
    if (!writer.drop_block(block.position)) return false;
    if (!writer.write_block_header(header)) {
        // An error the writer has already set is more exact and is kept.
        if (!has_error()) set_error(ERR_WRITE);
        return false;
    }
    if (!header.is_file()) return true;
    // The data is found by the old header's size, as `block` describes the source archive; the new
    // header may be longer or shorter.
    return writer.copy_source_data(block.position + block.header_size, block.data_size);
}

bool open_source(const ArchiveWriter& writer, SourceArchive& source) {
    return source.open(writer.archive_fd(), writer.archive_path());
}

// Null when the list holds no main block, so callers test the result before using it.
const SourceBlock* main_block(const ArchiveWriter& writer) {
    for (const SourceBlock& b : writer.source_blocks())
        if (b.type == BLOCK_MAIN) return &b;
    return nullptr;
}

} // namespace maintenance
