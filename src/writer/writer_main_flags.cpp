// Main header flags changed within a writer operation, and set_main_flags for an archive
// with a recovery record. The record covers the main header, so a flag changed after it was
// computed would make it stale (its first sector would look damaged, and a repair would put
// the old flags back): the flags are changed first and the record is computed afterwards by
// finish_archive, in one operation that the roll-back undoes as a whole.
#include "writer/archive_writer.h"

#include "platform/process_state.h"
#include "texts/message_ids_koz.h"
#include "writer/writer_internal.h"

using namespace writer_detail;

bool ArchiveWriter::change_main_flags(uint16_t bits, bool set) {
    if (has_error()) return false;
    if (!open_ || finished_ || out_main_pos_ < 0) {
        misuse();
        return false;
    }
    uint64_t pos = uint64_t(out_main_pos_);
    uint8_t raw[HEADER_BUFFER_SIZE];
    if (!read_output(pos, raw, HEADER_PREFIX_SIZE)) return false;
    size_t size = get_u16(raw + OFS_HEADER_SIZE);
    if (size < MAIN_FIXED_SIZE || size > MAX_HEADER_SIZE ||
        !read_output(pos + HEADER_PREFIX_SIZE, raw + HEADER_PREFIX_SIZE, size) ||
        raw[OFS_TYPE] != BLOCK_MAIN) {
        if (!has_error()) read_failed(archive_path_);
        return false;
    }
    uint16_t flags = get_u16(raw + OFS_FLAGS);
    uint16_t changed = set ? uint16_t(flags | bits) : uint16_t(flags & ~bits);
    if (changed != flags) {
        // The header as it was goes back on roll-back (kept once: the first change wins).
        if (in_place_ && main_raw_.empty()) main_raw_.assign(raw, raw + HEADER_PREFIX_SIZE + size);
        if (!begin_in_place_change()) return false;
        put_u16(raw + OFS_FLAGS, changed);
        put_u16(raw + OFS_CHECK, compute_header_check(raw, size));
        if (!patch_output(pos, raw, HEADER_PREFIX_SIZE + size)) return false;
        if (in_place_) version_raised_ = true;
    }
    main_flags_ = set ? uint16_t(main_flags_ | bits) : uint16_t(main_flags_ & ~bits);
    main_.set_u16(OFS_FLAGS, main_flags_);
    return true;
}

bool ArchiveWriter::set_main_flags_with_record(const std::string& path, uint16_t bits, bool set) {
    WriterOptions o = opt_;
    o.recovery_record = false; // only the archive's own flag decides
    ArchiveWriter op(std::move(o));
    op.faults_ = faults_;
    if (!op.open_archive_for_write(path, false, true)) return false;
    bool ok = op.change_main_flags(bits, set);
    if (ok && op.has_recovery_record()) op.request_recovery_record();
    ok = op.finish_archive(ok && !has_error());
    faults_.calls = op.faults_.calls;
    faults_.hit = faults_.hit || op.faults_.hit;
    return ok;
}
