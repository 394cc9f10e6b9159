// The archive reader's signature search, and the warnings it leads to.
//
// The search reads a 544-byte window at offset 0 and then moves it on by 512 bytes at a time,
// keeping the last 32 bytes, so every position is tested once; a candidate is the signature's
// offset less 7, and it counts only when a sound main header with a matching check starts
// there.
#include "format/reader.h"

#include "format/authenticity.h"
#include "format/reader_internal.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace reader_detail;

namespace {

constexpr size_t WINDOW_SIZE = 544;
constexpr size_t WINDOW_STEP = 512;
constexpr size_t WINDOW_KEEP = WINDOW_SIZE - WINDOW_STEP;

// Fills the properties from a verified, widened main header.
void fill_properties(const BlockHeader& h, uint64_t base, bool file_is_program, bool test_first,
                     ArchiveProperties& p) {
    uint16_t flags = h.flags();
    p.found = true;
    p.main_flags = flags;
    p.solid = flags & MAIN_SOLID;
    p.multivolume = flags & MAIN_MULTIVOLUME;
    p.has_comment = flags & FLAG_COMMENT;
    p.has_av = flags & MAIN_AV;
    p.locked = flags & MAIN_LOCKED;
    p.has_recovery = flags & MAIN_RECOVERY;
    p.sfx = (flags & MAIN_SFX) || file_is_program;
    p.version_extract_raw = h.version_extract();
    p.version_created_raw = h.version_created();
    p.version_extract = packed_version(h.version_extract());
    p.version_created = packed_version(h.version_created());
    p.host = h.host();
    p.volume_number = h.volume_number();
    p.creation_time = h.creation_time();
    p.base_offset = base;
    p.kind = KIND_KOZ;
    p.av_text = std::string(h.av_text());
    uint16_t first = authenticity_first(p.av_text, p.creation_time);
    uint16_t second = authenticity_second(first, p.creation_time);
    p.check_mismatch = first != h.av_check1();
    p.av_broken = p.has_av && ((test_first && p.check_mismatch) || second != h.av_check2());
}

} // namespace

// ---- Signature search ---------------------------------------------------------------------

bool ArchiveReader::search(int fd, const CommittedView& view, int max_windows,
                           const std::function<bool()>& interrupt, ArchiveProperties& props,
                           std::vector<uint8_t>* comment) {
    props = ArchiveProperties{};
    if (max_windows <= 0) return false;
    // The windows are cut from one buffer that slides over the file in pieces of 64 KiB (a
    // program file in front of an archive would otherwise cost a read per 512 bytes). Each
    // refill keeps the bytes from the current window's start on; behind the end of the file
    // (or of a failed read) the buffer is zero-padded, as each short window is. The first
    // read is short: an archive's main header normally starts at its first byte.
    constexpr size_t FIRST_PIECE = 4096;
    constexpr size_t SEARCH_PIECE = 65536;
    const uint64_t limit = uint64_t(max_windows) * WINDOW_STEP + WINDOW_KEEP;
    std::vector<uint8_t> data(FIRST_PIECE + WINDOW_SIZE);
    uint64_t base = 0;   // file offset of data[0]
    uint64_t loaded = 0; // file bytes read so far (data holds those from `base` on)
    bool at_end = false;
    // Makes the window starting at file offset `start` (>= base, <= loaded) available.
    auto ensure = [&](uint64_t start) {
        const uint64_t end = std::min(start + WINDOW_SIZE, limit);
        if (loaded >= end || at_end) return;
        const size_t keep = size_t(loaded - start);
        std::memmove(data.data(), data.data() + (start - base), keep);
        if (loaded > 0 && data.size() < SEARCH_PIECE + WINDOW_SIZE)
            data.resize(SEARCH_PIECE + WINDOW_SIZE); // past the first piece: full pieces
        base = start;
        const size_t want = size_t(std::min<uint64_t>(data.size() - keep, limit - loaded));
        ptrdiff_t got = view.read_at(fd, data.data() + keep, want, loaded);
        if (got < 0) got = 0; // a failed read counts as the end; its bytes are dropped
        loaded += uint64_t(got);
        if (size_t(got) < want) {
            at_end = true;
            std::memset(data.data() + keep + size_t(got), 0, data.size() - keep - size_t(got));
        }
    };
    ensure(0);
    if (loaded == 0) return false;
    const uint8_t* first = data.data();
    bool program = (first[0] == 'M' && first[1] == 'Z') ||
                   (first[0] == 0x7F && first[1] == 'E' && first[2] == 'L' && first[3] == 'F');
    auto candidate = std::make_unique<BlockHeader>();
    for (int w = 0; w < max_windows; w++) {
        uint64_t window_start = uint64_t(w) * WINDOW_STEP;
        if (w > 0) {
            // The next window's new bytes start behind the 32 kept ones; none means the end.
            ensure(window_start);
            if (loaded <= window_start + WINDOW_KEEP) break;
        }
        const uint8_t* window = data.data() + (window_start - base);
        for (size_t p = 0; p < WINDOW_STEP; p++) {
            const void* star = std::memchr(window + p, '*', WINDOW_STEP - p);
            if (!star) break;
            p = size_t(static_cast<const uint8_t*>(star) - window);
            if (!is_signature(window + p)) continue;
            if (window_start + p < OFS_MAIN_SIGNATURE) continue; // would start before the file
            uint64_t at = window_start + p - OFS_MAIN_SIGNATURE;
            BlockHeader& h = *candidate;
            if (read_block_header_at(view, fd, at, h) != HEADER_READ_OK) continue;
            if (h.type() != BLOCK_MAIN || verify_and_widen(h) != HEADER_OK) continue;
            fill_properties(h, at, program, options_.test_first_av_value, props);
            if (comment) {
                std::span<const uint8_t> c = h.comment();
                comment->assign(c.begin(), c.end());
            }
            return true;
        }
        if (interrupt && interrupt()) return false;
    }
    return false;
}

void reader_detail::show_search_warnings(const ArchiveProperties& p) {
    if (p.has_av && p.av_broken)
        ui().message_box(message(MSG_WARNING_TITLE), message(MSG_AV_BROKEN),
                         message(MSG_TOO_OLD_OR_NON_ORIGINAL));
    if (p.kind == KIND_KOZ && p.check_mismatch)
        ui().message_box(message(MSG_WARNING_TITLE), message(MSG_NOT_FULLY_COMPATIBLE),
                         message(MSG_DECOMPRESS_MIGHT_FAIL));
}

bool ArchiveReader::find_archive(const std::string& name, int max_windows,
                                 const std::function<bool()>& interrupt) {
    properties_ = ArchiveProperties{};
    std::string path;
    FileDescriptor fd(open_archive_file(name, &path));
    open_failed_ = !fd.valid();
    if (!fd.valid()) return false;
    CommittedView view;
    view.load(path, fd.get());
    ArchiveProperties props;
    bool found = search(fd.get(), view, max_windows, interrupt, props, nullptr);
    fd.close();
    properties_ = props;
    if (found) show_search_warnings(props);
    return found;
}
