// Mask and exclusion lists, list files, the glob matcher and the file list.
//
// Matching: a pattern "D\F" is tried at every start position of the stored name that begins
// a component (only position 0 for a plain name with full path matching on). D's components
// must match the name's components there one for one, then any later component (only the
// next one for a plain name) must match F. A component matches a glob of its own: "*" stands
// for any run of characters (also none), "?" for exactly one, every other character for
// itself without regard to case. Two old habits stay: a glob ending in ".*" also matches what
// the part before ".*" matches, so "*.*" matches every name and "x.*" matches "x" as well.
// The glob walk remembers the last "*" only and moves its end on by one character when a
// later part fails, so a component costs at most (pattern length x name length) steps.
//
// Names are stored the way the system uses them; only comparison copies are upper-cased, since
// the Linux file system is case sensitive. File systems on Linux all keep long names, so output
// names are never adapted to a short-name form here.
#include "extract/selection.h"
#include "platform/ascii_case.h"

#include "format/reader.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

namespace {

bool has_wildcards(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

bool glob_walk(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos; // position of the last "*" seen
    size_t resume = 0;                    // name position that "*" is tried to swallow up to
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
            p++;
            n++;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    return p == pattern.size();
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view name) {
    if (glob_walk(pattern, name)) return true;
    // "x.*" also matches "x" (and "*.*" every name, dot or not).
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           glob_walk(pattern.substr(0, pattern.size() - 2), name);
}

bool match_pattern(std::string_view pattern, std::string_view name, bool full_path) {
    size_t cut = pattern.rfind('\\');
    std::string_view dir =
        cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut);
    std::string_view file = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
    if (file.empty()) return false;
    bool wild = has_wildcards(pattern);

    size_t last_start = (!wild && full_path) ? 0 : name.size();
    for (size_t i = 0; i <= last_start && i <= name.size(); i++) {
        if (i > 0 && name[i - 1] != '\\') continue;
        size_t pos = i;
        if (!dir.empty()) {
            // D's components against the name's, one for one.
            bool fits = true;
            size_t d = 0;
            for (;;) {
                size_t d_end = dir.find('\\', d);
                std::string_view d_comp = dir.substr(
                    d, d_end == std::string_view::npos ? std::string_view::npos : d_end - d);
                size_t end = name.find('\\', pos);
                if (end == std::string_view::npos) {
                    fits = false; // no component left after D
                    break;
                }
                if (!glob_match(d_comp, name.substr(pos, end - pos))) {
                    fits = false;
                    break;
                }
                pos = end + 1;
                if (d_end == std::string_view::npos) break;
                d = d_end + 1;
            }
            if (!fits) continue;
        }
        // The components after D, one by one.
        for (;;) {
            size_t end = name.find('\\', pos);
            std::string_view comp = name.substr(
                pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            if (glob_match(file, comp)) return true;
            if (!wild || end == std::string_view::npos) break;
            pos = end + 1;
        }
    }
    return false;
}

// ---- NameList ------------------------------------------------------------------------------

bool NameList::add(std::string_view name) {
    if (used_ + name.size() + 1 > capacity_) {
        ui().error_box(message(MSG_NO_MEMORY_NAMES), message(MSG_MAKE_MORE_MEMORY));
        set_error(ERR_MEMORY);
        return false;
    }
    std::string text = to_internal_path(name);
    key_.push_back(ascii_upper_copy(text));
    text_.push_back(std::move(text));
    used_ += name.size() + 1;
    return true;
}

void NameList::clear() {
    text_.clear();
    key_.clear();
    used_ = 0;
}

// ---- FileList ------------------------------------------------------------------------------

void FileList::clear() {
    names.clear();
    selected_names = 0;
    entries.clear();
    literal_keys.clear();
    patterns.clear();
    progress_total = 0;
    archive_unpacked = 0;
    largest_dictionary_exponent = 0;
    holds_masks = false;
    used = 0;
}

// ---- Selection -----------------------------------------------------------------------------

bool Selection::add_name(std::string_view text, NameList& list) {
    std::string arg = to_internal_path(text);
    if (arg.empty()) return true;
    if (arg[0] != '@') return list.add(arg);

    std::string file = arg.substr(1);
    FileDescriptor fd(open_read(to_system_path(file)));
    if (!fd.valid()) {
        ui().print_line(std::string(message(MSG_LIST_FILE_MISSING)) + ": " + visible_name(file));
        ui().print_line("");
        process().usage_error = true;
        return false;
    }
    // Names end at ";", CR or LF; what a chunk leaves unfinished is carried to the next one.
    char chunk[LIST_CHUNK];
    std::string pending;
    for (;;) {
        if (has_error()) return false;
        ptrdiff_t n = read_fully(fd.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        for (ptrdiff_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (c == ';' || c == '\r' || c == '\n') {
                if (!pending.empty() && !list.add(pending)) return false;
                pending.clear();
            } else {
                pending += c;
            }
        }
        if (size_t(n) < sizeof chunk) break;
    }
    if (!pending.empty() && !list.add(pending)) return false;
    return !has_error();
}

void Selection::default_masks() {
    if (masks.empty()) masks_defaulted = masks.add("*.*");
}

bool Selection::is_excluded(std::string_view name) const {
    for (size_t i = 0; i < exclusions.size(); i++) {
        std::string_view p = exclusions.key(i);
        p.remove_prefix(absolute_prefix_length(p));
        if (::match_pattern(p, name, full_path)) return true;
    }
    return false;
}

bool Selection::masks_select_stored(std::string_view name) const {
    if (!starts_with_ignoring_case(name, archive_prefix)) return false;
    std::string_view rest = name.substr(archive_prefix.size());
    for (size_t m = 0; m < masks.size(); m++) {
        if (!match_pattern(masks.key(m), rest)) continue;
        return !is_excluded(name);
    }
    return false;
}

bool Selection::is_selected(std::string_view name) const {
    if (!starts_with_ignoring_case(name, archive_prefix)) return false;
    if (files.selected_names && masks_select_stored(name)) return true;
    if (!files.literal_keys.empty() && files.literal_keys.count(ascii_upper_copy(name)))
        return true;
    for (const std::string& p : files.patterns)
        if (::match_pattern(p, name, full_path)) return true;
    return false;
}

bool Selection::add_entry(std::string_view name, const FileListEntry& entry,
                          uint64_t skipped_before, bool literal) {
    if (is_excluded(name)) return true;
    if (files.used + name.size() + 1 > files.capacity) {
        ui().error_box(message(MSG_NO_MEMORY_NAMES), message(MSG_MAKE_MORE_MEMORY));
        set_error(ERR_MEMORY);
        return false;
    }
    files.used += name.size() + 1;
    files.names.emplace_back(name);
    if (files.with_entries) files.entries.push_back(entry);
    // The test of is_selected: stored names taken from the archive are compared whole; a
    // mask (a listing's, or a multi-volume archive's file list) after its absolute prefix is
    // matched as the masks are, so a plain name finds the file in any directory there too.
    std::string_view key = name;
    if (literal) {
        files.literal_keys.insert(ascii_upper_copy(key));
    } else {
        key.remove_prefix(absolute_prefix_length(key));
        files.patterns.push_back(ascii_upper_copy(key));
    }
    files.progress_total += entry.unpacked_size + skipped_before;
    return true;
}

bool Selection::build_selection(ArchiveReader& reader, const std::string& archive_name,
                                bool report) {
    ui().notice(message(MSG_WORKING), message(MSG_CREATING_LISTFILE));
    files.clear();
    files.capacity = memory_budget().class_size(2);
    default_masks();

    // The stored names stream past: each one is judged and counted, none is kept.
    bool failed = false;
    uint64_t skipped = 0; // unselected bytes a solid archive decodes before the next entry
    ArchiveSummary summary = reader.scan_archive(
        archive_name, true, [&](std::string_view name, const FileListEntry& entry) {
            if (starts_with_ignoring_case(name, archive_prefix) && ui().poll()) {
                failed = true;
                return false;
            }
            if (!masks_select_stored(name)) {
                skipped += entry.unpacked_size;
                return true;
            }
            // The properties are read before the first entry is.
            bool solid = reader.properties().solid;
            files.selected_names++;
            files.progress_total += entry.unpacked_size + (solid ? skipped : 0);
            skipped = 0;
            return true;
        });
    if (failed) {
        files.clear();
        return false;
    }
    if (summary.result != SUMMARY_OK) return false;
    files.archive_unpacked = summary.total_unpacked;
    files.largest_dictionary_exponent = summary.largest_dictionary_exponent;

    if (summary.properties.multivolume) {
        // The archive goes on in other volumes, which this scan did not see: the masks
        // themselves are the file list.
        files.selected_names = 0;
        files.progress_total = 0;
        files.holds_masks = true;
        for (size_t i = 0; i < masks.size(); i++) {
            if (!add_entry(archive_prefix + masks.text(i), FileListEntry{}, 0)) return false;
        }
    }
    if (files.count() == 0 && report) {
        ui().error_box(message(MSG_NO_FILES_SPECIFIED), message(MSG_OPERATION_ABORTED));
        set_error(ERR_NO_FILES);
        return false;
    }
    return !has_error();
}
