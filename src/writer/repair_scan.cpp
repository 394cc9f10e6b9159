// The second repair stage: scanning the damaged file for block headers and copying every
// block that can be found into a new archive.
//
// The file is read window by window; in a full window offsets are tested up to 64 KiB before
// its end and the next window starts there, so every header (at most 32783 bytes) is tested
// whole. An offset is a candidate when its type byte, flags, name length, sizes and header
// size agree with a main or file header; its check then decides how far it is trusted: a
// file header with a sound check is copied with its data run and the scan resumes after the
// run; one with a wrong check is offered to the user and the scan resumes one byte further.
// The new archive is written through the archive writer (it appears at its name only when
// complete), and every file of it is tested before the repair counts as complete.
#include "writer/repair_internal.h"

#include "format/blocks.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "writer/writer_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace writer_detail;
using namespace repair_detail;

namespace {

constexpr size_t SCAN_WINDOW = 1 << 20;
constexpr size_t SCAN_TAIL = 0x10000; // a header always lies whole before the window's end
constexpr size_t MAX_SCAN_NAME = 273;

// The header size the fields at `p` give for a candidate (0: not a candidate). `avail` bytes
// are there.
size_t candidate_size(const uint8_t* p, size_t avail) {
    if (avail < HEADER_PREFIX_SIZE + 1) return 0;
    uint8_t type = p[OFS_TYPE];
    size_t given = get_u16(p + OFS_HEADER_SIZE);
    if (given > MAX_HEADER_SIZE || avail < HEADER_PREFIX_SIZE + given) return 0;
    uint16_t flags = avail >= 7 ? get_u16(p + OFS_FLAGS) : 0;
    size_t want = 0;
    if (type == BLOCK_MAIN) {
        if (given < MAIN_FIXED_SIZE) return 0;
        if (!is_signature(p + OFS_MAIN_SIGNATURE)) return 0;
        size_t n = p[OFS_MAIN_AV_LENGTH];
        want = MAIN_FIXED_SIZE + n;
        if (flags & FLAG_COMMENT) {
            if (given < want + 2) return 0;
            want += 2 + get_u16(p + HEADER_PREFIX_SIZE + want);
        }
    } else if (type == BLOCK_FILE32 || type == BLOCK_FILE64) {
        bool wide = type == BLOCK_FILE64;
        size_t fixed = wide ? FILE64_FIXED_SIZE : FILE32_FIXED_SIZE;
        if (!(flags & FLAG_ADDSIZE) || given < fixed) return 0;
        uint64_t packed = wide ? get_u64(p + 7) : get_u32(p + 7);
        uint64_t unpacked = wide ? get_u64(p + 15) : get_u32(p + 11);
        if (unpacked < packed / 12 * 10 && unpacked < 1024) return 0;
        size_t k = get_u16(p + (wide ? OFS_FILE_NAME_LENGTH : OFS_FILE_NAME_LENGTH - 8));
        if (k > MAX_SCAN_NAME) return 0;
        want = fixed + k;
        if (flags & FLAG_COMMENT) {
            if (given < want + 2) return 0;
            want += 2 + get_u16(p + HEADER_PREFIX_SIZE + want);
        }
    } else {
        return 0;
    }
    return want == given ? HEADER_PREFIX_SIZE + given : 0;
}

std::string size_text(uint64_t v) {
    return format_size(v);
}

// Yes/No: true for Yes (or Always); Cancel sets ERR_USER_BREAK.
bool ask(int title, const std::string& line1, const std::string& line2, bool& yes) {
    int a = ui().query(message(title), line1, line2);
    if (a == ANSWER_CANCEL) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return false;
    }
    yes = a == ANSWER_YES || a == ANSWER_ALWAYS;
    return true;
}

} // namespace

RepairStage repair_by_scanning(const RepairRequest& r, RepairSource& src,
                               OutputPermission& permission) {
    action(MSG_SCANNING_FOR_HEADERS, "", false);
    std::vector<uint8_t> win(SCAN_WINDOW);
    std::unique_ptr<ArchiveWriter> out;
    bool solid = false;
    bool solid_asked = false;
    int files = 0;
    BlockHeader h;

    // Creates the output with the found main header's facts (`main` may be null).
    auto create = [&](const BlockHeader* main) {
        if (!may_write_output(r, src, permission)) return false;
        WriterOptions o = r.writer;
        o.solid = solid;
        o.multivolume = main && main->has_flag(MAIN_MULTIVOLUME);
        o.locked = o.recovery_record = o.authenticity = false;
        o.sfx_module.clear();
        o.main_comment.clear();
        o.v20 = main && main->version_extract() >= 20;
        o.overwrite = permission.exists;
        out = std::make_unique<ArchiveWriter>(std::move(o));
        // Created with its main header.
        if (!out->open_archive_for_write(r.output, true, true)) {
            out.reset();
            return false;
        }
        return true;
    };
    auto ask_solid = [&]() {
        if (solid_asked) return true;
        solid_asked = true;
        return ask(MSG_ARCHIVE_HEADER_BROKEN, message(MSG_MARK_ARCHIVE_SOLID), "", solid);
    };

    uint64_t pos = 0;
    bool failed = false;
    while (pos < src.size && !failed) {
        if (!repair_may_go_on()) {
            failed = true;
            break;
        }
        ptrdiff_t got = src.read_at(win.data(), win.size(), pos);
        if (got < 0) {
            ui().error_box(message(MSG_ERROR_READING_ARCHIVE), shown(src.path, NAME_WIDTH_READ));
            set_error(ERR_READ);
            failed = true;
            break;
        }
        size_t len = size_t(got);
        bool last = pos + len >= src.size;
        size_t limit = last ? len : len - SCAN_TAIL;
        size_t i = 0;
        uint64_t next = pos + limit; // where the next window starts
        while (i < limit) {
            size_t total = candidate_size(win.data() + i, len - i);
            if (total == 0) {
                i++;
                continue;
            }
            std::memset(h.bytes, 0, sizeof h.bytes);
            std::memcpy(h.bytes, win.data() + i, total);
            HeaderStatus st = verify_and_widen(h);
            if (st == HEADER_BAD_LAYOUT) {
                i++;
                continue;
            }
            bool sound = st == HEADER_OK;
            uint64_t at = pos + i;
            if (h.is_main()) {
                if (!out && (sound || !solid_asked)) {
                    if (!sound && !ask_solid()) {
                        failed = true;
                        break;
                    }
                    if (sound) solid = h.has_flag(MAIN_SOLID);
                    action(MSG_FOUND, message(MSG_ARCHIVE_HEADER_WORD), false);
                    if (!create(&h)) {
                        failed = true;
                        break;
                    }
                }
                i += sound ? total : 1;
                continue;
            }
            // A file header.
            if (!out && !ask_solid()) {
                failed = true;
                break;
            }
            uint16_t flags = uint16_t(h.flags() & ~FILE_SOLID);
            if (solid && h.packed_size() > 0) flags |= FILE_SOLID;
            h.set_u16(OFS_FLAGS, flags);
            if (!sound) {
                std::string line =
                    std::string(message(MSG_REPAIR_ADD)) + " " + visible_name(h.name()) + " " +
                    message(MSG_REPAIR_TO_ARCHIVE_SIZE) + " " + size_text(h.unpacked_size()) + " " +
                    message(MSG_REPAIR_PACKED) + " " + size_text(h.packed_size()) + ")";
                bool yes = false;
                if (!ask(MSG_FILE_HEADER_BROKEN, line, "", yes)) {
                    failed = true;
                    break;
                }
                if (!yes) {
                    i++;
                    continue;
                }
            }
            if (!out && !create(nullptr)) {
                failed = true;
                break;
            }
            action(MSG_FOUND, std::string(h.name()), false);
            if (!out->write_block_header(h)) {
                failed = true;
                break;
            }
            // The data run as far as the file has it.
            uint64_t from = at + total;
            uint64_t left =
                std::min<uint64_t>(h.packed_size(), src.size - std::min(src.size, from));
            std::vector<uint8_t> piece(std::min<uint64_t>(left, 1 << 20));
            while (left > 0) {
                size_t n = size_t(std::min<uint64_t>(piece.size(), left));
                if (!src.read_all(piece.data(), n, from)) {
                    ui().error_box(message(MSG_ERROR_READING_ARCHIVE),
                                   shown(src.path, NAME_WIDTH_READ));
                    set_error(ERR_READ);
                    failed = true;
                    break;
                }
                if (!out->write(piece.data(), n)) {
                    failed = true;
                    break;
                }
                from += n;
                left -= n;
            }
            if (failed) break;
            files++;
            if (sound) {
                // On after the data run (which may lie beyond this window).
                uint64_t resume = at + total + h.packed_size();
                if (resume >= pos + limit || resume < at) {
                    next = std::max<uint64_t>(resume, at + 1);
                    break;
                }
                i = size_t(resume - pos);
            } else {
                i++;
            }
        }
        if (failed || last) break;
        pos = std::max(next, pos + 1);
    }

    if (!out) {
        if (!has_error()) {
            // Not one header in the whole file.
            ui().error_box(message(MSG_IS_NO_ARCHIVE), shown(src.path, 30));
            set_error(ERR_BROKEN);
        }
        return STAGE_FAILED;
    }
    bool saved = out->finish_archive(!failed && !has_error());
    out.reset();
    if (!saved) {
        if (!has_error()) set_error(ERR_BROKEN);
        return STAGE_FAILED;
    }
    // Every file recovered must pass its test; what did not is reported by the test.
    if (!test_output(r.output)) return STAGE_FAILED;
    if (files == 0) {
        set_error(ERR_BROKEN);
        return STAGE_FAILED;
    }
    return STAGE_REPAIRED;
}
