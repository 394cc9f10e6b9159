// The archive summary: one pass over the block headers of one volume, read straight from the
// file without touching the data runs, for the entry table, the totals and the largest
// dictionary the selection needs before extraction, test or listing begins. A header whose
// layout cannot be trusted ends the pass; one with a bad check is taken and marks the summary
// broken.
#include "format/reader.h"

#include "format/reader_internal.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

#include <algorithm>
#include <memory>

using namespace reader_detail;

// The empty visitor selects the keeping mode, in which names and entries fill the summary's tables
// and count against the memory limit.
ArchiveSummary ArchiveReader::scan_archive(const std::string& name, bool report) {
    return scan_archive(name, report, {});
}

// Hops from header to header by adding each header's size and its data run's length to the
// position. It works on a descriptor of its own, so the volume the reader has open and its current
// block stay as they are; properties_, however, is replaced once the file could be opened.
ArchiveSummary ArchiveReader::scan_archive(const std::string& name, bool report,
                                           const SummaryVisitor& visit) {
    ArchiveSummary s;
    std::string path;
    FileDescriptor fd(open_archive_file(name, &path));
    if (!fd.valid()) {
        s.result = SUMMARY_OPEN_FAILED;
        if (report) {
            ui().error_box(message(MSG_COULD_NOT_OPEN), shown(to_system_path(name), 26));
            set_error(ERR_OPEN);
        }
        return s;
    }
    CommittedView view;
    view.load(path, fd.get());
    if (!search(fd.get(), view, options_.max_windows, {}, s.properties, nullptr)) {
        s.result = SUMMARY_NOT_ARCHIVE;
        // Stored on failure too: search resets its result first, so no facts of an earlier archive
        // stay behind.
        properties_ = s.properties;
        if (report) {
            ui().error_box(message(MSG_IS_NO_ARCHIVE), shown(to_system_path(name), 30));
            set_error(ERR_INVALID);
        }
        return s;
    }
    properties_ = s.properties;
    if (report) show_search_warnings(s.properties);

    uint64_t size = view.length();
    // A limit for the keeping mode only; nothing is allocated from the budget here, used is just a
    // running estimate compared with it.
    size_t capacity = memory_budget().class_size(2);
    size_t used = 0;
    auto h = std::make_unique<BlockHeader>();
    auto window = std::make_unique<HeaderWindow>(view, fd.get());
    // The pass starts on the main header itself, which is therefore read and checked again as the
    // first block.
    uint64_t pos = s.properties.base_offset;
    bool broken = false;
    s.result = SUMMARY_OK;
    for (;;) {
        HeaderReadStatus read = read_block_header_at(*window, pos, *h);
        if (read != HEADER_READ_OK) {
            if (read != HEADER_READ_END) broken = true; // bytes that cannot be a block
            break;
        }
        // Taken before the header is widened, so that the step to the next block uses the length
        // as read from the file.
        size_t header_size = h->header_size();
        HeaderStatus status = verify_and_widen(*h);
        if (status == HEADER_BAD_LAYOUT) {
            broken = true; // its fields cannot be trusted, nor its run length
            break;
        }
        if (status == HEADER_BAD_CHECK) broken = true;
        uint64_t next = pos + HEADER_PREFIX_SIZE + header_size;
        if (h->is_file()) {
            std::string_view stored = h->name();
            // The extra byte is charged per name: a 12-byte name costs the entry size plus 13.
            size_t cost = sizeof(FileListEntry) + stored.size() + 1;
            // Tested before anything is added, so the totals and tables cover just the entries
            // that fitted.
            if (!visit && used + cost > capacity) {
                s.result = SUMMARY_NO_MEMORY;
                if (report) {
                    ui().error_box(message(MSG_NO_MEMORY_NAMES), message(MSG_MAKE_MORE_MEMORY));
                    set_error(ERR_MEMORY);
                }
                return s;
            }
            used += cost;
            uint16_t flags = h->flags();
            FileListEntry e;
            e.time = h->file_time();
            e.unpacked_size = h->unpacked_size();
            e.packed_size = h->packed_size();
            e.attributes = uint16_t(h->attributes() & 0xFFFF);
            if (flags & FILE_CONT_PREV) e.attributes |= ENTRY_CONT_PREV;
            if (flags & FILE_CONT_NEXT) e.attributes |= ENTRY_CONT_NEXT;
            if (flags & FILE_ENCRYPTED) e.attributes |= ENTRY_ENCRYPTED;
            s.total_unpacked += e.unpacked_size;
            s.total_packed += e.packed_size;
            if (!h->is_directory()) s.file_count++;
            if (flags & FILE_ENCRYPTED) s.has_encrypted = true;
            if (flags & FLAG_COMMENT) s.has_file_comments = true;
            if (h->technique() == TECH_LZ77 || h->technique() == TECH_V20)
                s.largest_dictionary_exponent =
                    std::max(s.largest_dictionary_exponent, h->dictionary_exponent());
            if (visit) {
                // The totals already include this entry when the visitor ends the pass.
                if (!visit(stored, e)) return s;
            } else {
                s.entries.push_back(e);
                s.names.emplace_back(stored);
            }
        }
        uint64_t run = h->is_main() ? 0 : h->data_size();
        // Comparing run with size - next avoids a sum that could wrap, and testing next first
        // keeps the subtraction from going below zero. With size 1000 and next 900, a run of 100
        // moves on to 1000, while 101 stops here without marking the summary broken.
        if (next > size || run > size - next) break; // the run ends the volume
        pos = next + run;
    }
    if (broken) {
        // What was gathered before or despite the damage stays in the summary, so a caller can
        // still use it.
        s.result = SUMMARY_BROKEN;
        if (report) {
            ui().error_box(message(MSG_HEADER_BROKEN), message(MSG_USE_REPAIR));
            set_error(ERR_BROKEN);
        }
    }
    return s;
}
