// File panel. Directories are read with the sorted listing of the platform layer and a status
// query per entry; archives with the reader's summary scan, whose stored paths are cut below
// the archive directory into one level of entries (deeper paths become directory entries).
// Sorting orders the display positions by a group key (".." first, then directories, then
// archives when ArangeArcs is on, then files) and the criterion of SortCrit. Selection marks
// are kept per location with the CRC of the list's names and survive a re-read exactly when
// the names are unchanged.
#include "shell/panel.h"

#include "common/crc.h"
#include "extract/selection.h"
#include "platform/ascii_case.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "shell/console.h"
#include "shell/dialogs.h"
#include "shell/info_panel.h"
#include "texts/catalogue.h"
#include "texts/format_text.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "texts/settings.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <unordered_set>

namespace {

// Twenty characters leave one free cell for the text cursor: quick_search fills columns 14 to 34,
// and after 20 characters the cursor stands at 14 + 20 = 34.
constexpr size_t QUICK_SEARCH_MAX = 20;

// Folds only A to Z; bytes above 127 pass through unchanged, so multi-byte names keep their length
// and content.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Name part and extension, split at the last "." (".." and names beginning with their only
// "." have no extension).
void split_name(const std::string& name, std::string& base, std::string& ext) {
    // The last dot decides: "a.tar.gz" gives "a.tar" and "gz", while "name." gives "name" and an
    // empty extension.
    size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0) {
        base = name;
        ext.clear();
        return;
    }
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
}

// entry_less compares this number before the sort criterion, so the groups never mix. With
// arrange_archives off, archives fall into group 3 and are sorted among the plain files.
int group_of(const Entry& e) {
    if (e.attr & ENTRY_PARENT) return 0;
    if (e.is_directory()) return 1;
    if (settings().arrange_archives && (e.attr & ENTRY_ARCHIVE)) return 2;
    return 3;
}

// The lower-case keys are stored in the entry so that the comparisons of a sort need not build
// strings. They must be set before sort_entries runs; "Readme.TXT" gets the keys "readme" and
// "txt".
void make_sort_keys(Entry& e) {
    split_name(e.name, e.key_base, e.key_ext);
    e.key_base = lower_ascii(e.key_base);
    e.key_ext = lower_ascii(e.key_ext);
}

// Returns negative, zero or positive like std::string::compare. The raw name decides last, so
// names with equal keys, such as "A.txt" and "a.txt" or "a" and "a.", still get a fixed order.
int compare_names(const Entry& a, const Entry& b, bool ext_first) {
    int c = ext_first ? a.key_ext.compare(b.key_ext) : a.key_base.compare(b.key_base);
    if (c) return c;
    c = ext_first ? a.key_base.compare(b.key_base) : a.key_ext.compare(b.key_ext);
    if (c) return c;
    return a.name.compare(b.name);
}

// Must stay a strict weak ordering because std::stable_sort relies on it: every criterion ends in
// compare_names, and both sides of a test use the same truncated or full value.
bool entry_less(const Entry& a, const Entry& b, int criterion) {
    int ga = group_of(a), gb = group_of(b);
    if (ga != gb) return ga < gb;
    switch (criterion) {
    case 1:
        return compare_names(a, b, true) < 0;
    case 2:
        // Newest first. The shift drops the four lowest bits, so times in the same block of 16 raw
        // units count as equal and the name decides.
        if ((a.info.time >> 4) != (b.info.time >> 4))
            return (a.info.time >> 4) > (b.info.time >> 4);
        return compare_names(a, b, false) < 0;
    case 3:
        // Largest first; directories carry size 0 and are therefore ordered by name within their
        // group.
        if (a.info.unpacked_size != b.info.unpacked_size)
            return a.info.unpacked_size > b.info.unpacked_size;
        return compare_names(a, b, false) < 0;
    default:
        return compare_names(a, b, false) < 0;
    }
}

// The CRC covers the names in reading order, before any sorting. Each name goes in with its
// terminating zero byte, so that "ab", "c" and "a", "bc" feed different bytes.
uint32_t names_crc(const std::vector<Entry>& entries) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const Entry& e : entries) crc = crc_update(crc, e.name.data(), e.name.size() + 1);
    return crc;
}

// read_location calls this on an empty list, so ".." gets index 0 and takes part in the names CRC
// and in the index positions of the marks.
void add_parent(std::vector<Entry>& entries) {
    entries.emplace_back();
    Entry& e = entries.back();
    e.name.assign(2, '.');
    e.shown = e.name;
    e.attr = 0x0910;
}

// Appends behind whatever `entries` holds. Only a failed listing returns false; an entry whose
// status query fails stays in the list with its default time and size.
bool read_directory(const std::string& path, std::vector<Entry>& entries) {
    std::vector<DirectoryEntry> list;
    if (!list_directory(path, list)) return false;
    entries.reserve(entries.size() + list.size());
    int detect = settings().detect_archives;
    for (const DirectoryEntry& d : list) {
        Entry e;
        e.name = d.name;
        e.shown = screen_text(d.name);
        FileInfo info;
        std::string full = join_path(path, d.name);
        bool ok = stat_path(full, info, true);
        // Without a status the type reported by the listing has to do.
        bool dir = ok ? info.is_directory : d.is_directory;
        e.attr = dir ? ATTR_DIRECTORY : 0x20;
        if (ok) {
            e.info.time = dos_time_from_unix(info.mtime);
            if (!dir) e.info.unpacked_size = info.size;
            // A file lacking the owner's write permission gets the lowest attribute bit: mode 0444
            // sets it, 0644 does not.
            if (!dir && !(info.mode & 0200)) e.attr |= 0x01;
        }
        // This looks at the name alone. Content is examined later by detect_one, which skips
        // entries already flagged here.
        if (!dir && detect != 0 && archive_extension(d.name)) e.attr |= ENTRY_ARCHIVE;
        e.info.attributes = uint16_t(e.attr);
        entries.push_back(std::move(e));
    }
    return true;
}

// Fills one level of the archive and stores the summary in `loc` only on success. Results other
// than "not an archive" and "open failed" still give a list, so an archive with some other trouble
// can be entered.
bool read_archive(Location& loc, std::vector<Entry>& entries) {
    ReaderOptions o;
    ArchiveReader reader(o);
    ArchiveSummary s = reader.scan_archive(loc.archive, true);
    if (s.result == SUMMARY_NOT_ARCHIVE || s.result == SUMMARY_OPEN_FAILED) return false;
    // The closing backslash keeps directory "doc" from also matching stored paths such as
    // "docs\a.txt".
    std::string prefix = loc.archive_dir.empty() ? "" : loc.archive_dir + "\\";
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < s.names.size(); i++) {
        std::string path = s.names[i];
        // Both separators are brought to one form first, because the prefix test and the cut below
        // look only for the backslash.
        std::replace(path.begin(), path.end(), '/', '\\');
        if (!prefix.empty()) {
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            path.erase(0, prefix.size());
        }
        // Nothing is left when the stored path was the prefix itself, that is, the current
        // directory written with a closing separator.
        if (path.empty()) continue;
        Entry e;
        e.info = s.entries[i];
        e.attr = e.info.attributes;
        size_t sep = path.find('\\');
        // A separator left over means the item lies deeper. In directory "src" the path
        // "src\lib\a.c" has become "lib\a.c" and is listed as directory "lib"; the sizes belong to
        // a.c and are dropped.
        if (sep != std::string::npos) {
            path.resize(sep);
            e.attr = (e.attr | ATTR_DIRECTORY) & ~0x7004u;
            e.info.unpacked_size = e.info.packed_size = 0;
        }
        // A path that began with a separator has an empty first component and cannot be listed.
        if (path.empty()) continue;
        // The first stored item with a name supplies its time and attributes; "lib\a.c" and
        // "lib\b.c" together yield a single "lib". The comparison is case-sensitive.
        if (!seen.insert(path).second) continue; // one entry per name
        e.name = path;
        e.shown = screen_text(path);
        if (e.is_directory()) e.info.unpacked_size = e.info.packed_size = 0;
        entries.push_back(std::move(e));
    }
    // The per-item lists are emptied before the move, so the location keeps the remaining summary
    // facts without a second copy of the names.
    s.entries.clear();
    s.names.clear();
    loc.summary = std::move(s);
    return true;
}

// Two-digit date and time fields with blanks turned into "0" from the month on.
std::string date_time_text(uint32_t t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d.%2d.%2d\xB3%2d:%2d", dos_day(t), dos_month(t),
                  (dos_year(t) - 1900) % 100, dos_hour(t), dos_minute(t));
    // For 5 March 2003, 7:04 the buffer reads " 5. 3. 3", the bar and " 7: 4". Starting at index 1
    // leaves the blank before the day alone and gives " 5.03.03", the bar and "07:04".
    std::string s = buf;
    for (size_t i = 1; i < s.size(); i++)
        if (s[i] == ' ') s[i] = '0';
    return s;
}

// A setting outside 12 to 37 is brought into range here. list_line depends on the lower bound: it
// subtracts up to 4 from the width and converts to an unsigned size.
int list_width() {
    return std::clamp(settings().list_width, 12, 37);
}

} // namespace

// The single state is built on the first call and lives until the program ends; the panel
// functions reach it through this reference.
ShellState& shell() {
    static ShellState state;
    return state;
}

// Column of the right frame; text may fill columns 1 to edge - 1. The 12 extra columns for
// archives hold two continuation marks, the nine-cell packed size and one more bar.
int list_edge() {
    return shell().here().in_archive() ? 51 : 39;
}

// The cursor is a display position, which `order` translates into an index of `entries`. Returns
// null for an empty list or a cursor out of range; the pointer is valid only until read_location
// replaces the list.
Entry* cursor_entry() {
    ShellState& s = shell();
    if (s.cursor < 0 || s.cursor >= int(s.order.size())) return nullptr;
    return &s.entries[size_t(s.order[size_t(s.cursor)])];
}

// Commands have something to act on when entries are selected or the cursor stands on anything but
// "..".
bool has_target() {
    ShellState& s = shell();
    if (s.selected_count) return true;
    Entry* e = cursor_entry();
    return e && !(e->attr & ENTRY_PARENT);
}

int list_rows() {
    return screen_rows - 4;
}
// An index counted from 0, not a screen row: with 25 screen rows the list has 21 rows and this is
// 20.
int list_last_row() {
    return screen_rows - 5;
}

bool archive_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    // Only three characters are taken, so "a.zipx" is judged as "ZIP". A name ending in a dot
    // gives an empty string here and fails the tests below.
    std::string ext = name.substr(dot + 1, 3);
    for (char& c : ext) c = ascii_upper(c);
    if (ext == "KOZ" || ext == "ARJ" || ext == "ZIP" || ext == "RAR") return true;
    return ext.size() == 3 && (ext[0] == 'A' || ext[0] == 'C' || ext[0] == 'R') && ext[1] >= '0' &&
           ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9';
}

// Rebuilds the list in a fixed order: read, make sort keys, restore marks, reset the order, sort,
// then find the cursor name. If the location cannot be read it moves outwards, from archive to
// directory to parent, and `loc` is changed to the place actually shown. Drawing is left to the
// caller.
void read_location() {
    ShellState& s = shell();
    Location& loc = s.here();
    // The totals start at zero because the marks restored below are added to them again.
    s.selected_count = 0;
    s.selected_size = 0;
    std::vector<Entry> entries;
    // The limit ends the search even when "/" itself cannot be read, since its parent is "/"
    // again; the list is then empty or holds only what the last attempt left.
    for (int attempt = 0; attempt < 64; attempt++) {
        entries.clear();
        if (loc.in_archive()) {
            if (!is_regular_file(loc.archive)) {
                loc.archive.clear();
                loc.archive_dir.clear();
                continue;
            }
            add_parent(entries);
            clear_error();
            if (read_archive(loc, entries)) break;
            // Not readable as an archive any more: back to its directory.
            loc.cursor_name = split_path(loc.archive).name;
            // The file name was taken for the cursor first, since clearing `archive` would lose
            // it; the next round then lists loc.path with the cursor on that file.
            loc.archive.clear();
            loc.archive_dir.clear();
            continue;
        }
        // The root has no parent, so a list may come without ".." and may even be empty.
        if (loc.path != "/") add_parent(entries);
        // The working directory of the process follows the panel; a directory that can be listed
        // but not entered is treated as unreadable.
        if (chdir(loc.path.c_str()) == 0 && read_directory(loc.path, entries)) break;
        // The directory vanished or cannot be read: one level up.
        std::string up = split_path(loc.path).directory;
        while (up.size() > 1 && up.back() == '/') up.pop_back();
        // Taken before the path is shortened, so the cursor lands on the directory just left: from
        // "/a/b/c" the panel goes to "/a/b" with the cursor on "c".
        loc.cursor_name = split_path(loc.path).name;
        loc.path = up.empty() ? "/" : up;
    }
    for (Entry& e : entries) make_sort_keys(e);
    s.entries = std::move(entries);
    uint32_t crc = names_crc(s.entries);
    // Marks are stored by entry index, which means the same entry only while names and reading
    // order are the same. The size test guards the indexing that follows.
    if (crc == loc.marks_crc && loc.marks.size() == s.entries.size()) {
        for (size_t i = 0; i < s.entries.size(); i++)
            if (loc.marks[i] && !(s.entries[i].attr & ENTRY_PARENT)) {
                s.entries[i].attr |= ENTRY_SELECTED;
                s.selected_count++;
                s.selected_size += s.entries[i].info.unpacked_size;
            }
    } else {
        // The marks are sized to the new list even when none is set, because select_entry and
        // unselect_entry write only within this size.
        loc.marks.assign(s.entries.size(), 0);
        loc.marks_crc = crc;
    }
    s.order.resize(s.entries.size());
    for (size_t i = 0; i < s.order.size(); i++) s.order[i] = int(i);
    s.cursor = s.entries.empty() ? -1 : 0;
    s.row = 0;
    sort_entries();
    // The first row shown at the last draw; sort_entries does not touch it.
    int first = loc.first_visible;
    if (!loc.cursor_name.empty()) {
        s.cursor = 0;
        s.row = 0;
        // The comparison ignores ASCII case. Without a match the cursor stays at position 0; with
        // several the last one wins, as the loop runs to its end.
        std::string want = lower_ascii(loc.cursor_name);
        for (size_t p = 0; p < s.order.size(); p++)
            if (lower_ascii(s.entries[size_t(s.order[p])].name) == want) s.cursor = int(p);
        // Keeps the previous scroll position if it can: with first row 10 and the cursor found at
        // 14 the row is 4. At position 3 it would be -7, so the row becomes 3 and the list starts
        // at the top.
        s.row = s.cursor - first;
        if (s.row < 0 || s.row > list_last_row()) s.row = std::min(s.cursor, list_last_row());
    }
    s.cursor_info_due = true;
    // A new list means new indexes, so content detection starts again from the first entry.
    s.detect_position = 0;
}

// Only `order` is rearranged. The entries stay in reading order, which marks, detect_position and
// references to entries depend on.
void sort_entries() {
    ShellState& s = shell();
    int crit = settings().sort_criterion;
    // Remembers the entry under the cursor rather than its position, so the cursor follows it to
    // its new place. The row is left alone and put into range by draw_list.
    int keep = s.cursor >= 0 && s.cursor < int(s.order.size()) ? s.order[size_t(s.cursor)] : -1;
    // Starting from reading order makes the result independent of the previous sort and gives
    // criterion 4 its unsorted list.
    for (size_t i = 0; i < s.order.size(); i++) s.order[i] = int(i);
    if (crit != 4) {
        std::stable_sort(s.order.begin(), s.order.end(), [&](int a, int b) {
            return entry_less(s.entries[size_t(a)], s.entries[size_t(b)], crit);
        });
    } else {
        // Only ".." is moved to the front; all others compare equal, and the stable sort leaves
        // them as read.
        std::stable_sort(s.order.begin(), s.order.end(), [&](int a, int b) {
            return (s.entries[size_t(a)].attr & ENTRY_PARENT) >
                   (s.entries[size_t(b)].attr & ENTRY_PARENT);
        });
    }
    if (keep >= 0)
        for (size_t p = 0; p < s.order.size(); p++)
            if (s.order[p] == keep) {
                s.cursor = int(p);
                break;
            }
}

// Builds cells of fixed width so that the bars line up in every row: one mark cell and `lw` cells
// for the name, then size, the archive columns if wanted, and date and time. `lw` must be at least
// 12, as list_width ensures.
std::string list_line(const Entry& e, bool in_archive, int lw) {
    std::string col(size_t(lw + 1), ' ');
    if (e.attr & ENTRY_ENCRYPTED) col[0] = '*';
    std::string base, ext;
    split_name(e.shown, base, ext);
    bool short_ext = !ext.empty() && ext.size() <= 3;
    // With width 12 a name with a short extension has 8 cells, and the extension starts at cell
    // 10. Longer or missing extensions stay part of the name, which then has 11 cells.
    size_t room = short_ext ? size_t(lw - 4) : size_t(lw - 1);
    std::string part = short_ext ? base : e.shown;
    // The last cell shows that the name was cut: "documentation.txt" at width 12 becomes
    // "documen`" with "txt" in its own column.
    if (part.size() > room) {
        part.resize(room);
        part[room - 1] = '\x60';
    }
    col.replace(1, part.size(), part);
    if (short_ext) col.replace(size_t(lw - 2), ext.size(), ext);
    std::string line = col;
    line += '\xB3';
    line += format_size_column(e.info.unpacked_size, e.attr & 0x1FF);
    line += '\xB3';
    if (in_archive) {
        line += (e.attr & ENTRY_CONT_PREV) ? '\x11' : ' ';
        line += (e.attr & ENTRY_CONT_NEXT) ? '\x10' : ' ';
        if (e.is_directory())
            line += std::string(9, ' ');
        else
            line += format_size_column(e.info.packed_size, 0);
        line += '\xB3';
    }
    // Eight blanks, a bar and five blanks take the same 14 cells as date_time_text.
    if (e.attr & ENTRY_PARENT)
        line += std::string(8, ' ') + '\xB3' + std::string(5, ' ');
    else
        line += date_time_text(e.info.time);
    return line;
}

void draw_list_header() {
    int edge = list_edge();
    int lw = list_width();
    std::string h(size_t(lw), ' ');
    std::string name = message(MSG_NAME);
    size_t at = size_t(std::max(0, (lw - 3) / 2));
    // A heading word that does not fit is left out, because a longer string would shift the column
    // headings behind it.
    if (at + name.size() <= h.size()) h.replace(at, name.size(), name);
    h += message(shell().here().in_archive() ? MSG_HEADING_ARCHIVE : MSG_HEADING_DIRECTORY);
    h += "    ";
    con_fill(1, 1, edge - 1, 1, col(1), col(5), ' ');
    con_write_attr(1, 1, col(1), col(5), fit_text(h, size_t(edge - 1)));
}

void draw_status_line() {
    ShellState& s = shell();
    int edge = list_edge();
    int y = screen_rows - 2;
    con_fill(1, y, edge - 1, y, col(1), col(2), 0xCD);
    std::string text;
    if (s.selected_count) {
        text = format_text(" %s %s %d %s ", format_size(s.selected_size).c_str(),
                           message(MSG_BYTES_IN), int(s.selected_count),
                           message(s.selected_count == 1 ? MSG_FILE : MSG_FILES));
        text = fit_text(text, size_t(edge - 1));
        // Centred between the frames: with edge 39 a text of 20 cells starts at column 1 + (38 -
        // 20) / 2 = 10.
        con_write_attr(1 + (edge - 1 - int(text.size())) / 2, y, col(1), col(5), text);
    } else {
        uint64_t free_bytes = free_space(s.here().path);
        text = format_text(" %s: %s ", message(MSG_FREE), format_size(free_bytes).c_str());
        con_write_attr_right(edge - 1, y, col(1), col(5), fit_text(text, size_t(edge - 1)));
    }
}

// Also the place where cursor and row are put in order: callers may leave `row` out of range. It
// advances the key acceleration and records the first visible row, so each call changes state as
// well as the screen.
void draw_list(bool highlight_separator) {
    ShellState& s = shell();
    int n = int(s.order.size());
    int h = list_last_row();
    // The cursor into range.
    if (n == 0) {
        s.cursor = -1;
        s.row = 0;
    } else {
        if (s.cursor < 0) {
            s.cursor = 0;
            s.accel = 0;
        }
        if (s.cursor >= n) {
            s.cursor = n - 1;
            s.accel = 0;
        }
        // The row may not exceed the cursor position, otherwise the first visible position would
        // be negative.
        s.row = std::clamp(s.row, 0, std::min(h, s.cursor));
        // Fill the view when entries below would fit.
        int first = s.cursor - s.row;
        if (first > 0 && first + h > n - 1) {
            // With 30 entries, last row index 20, cursor 29 and row 5 the view would start at 24
            // and be mostly empty. It starts at 9 instead, and the row becomes 20.
            int want_first = std::max(0, n - 1 - h);
            s.row = s.cursor - want_first;
            s.row = std::clamp(s.row, 0, std::min(h, s.cursor));
        }
    }
    // Each draw raises the value: 0, 1, 2 and so on to 16, then 33, then the limit of 60.
    // idle_work resets it after a short rest.
    s.accel = std::min(60, (s.accel / 16 + 1) * s.accel + 1);
    int first = s.cursor < 0 ? 0 : s.cursor - s.row;
    s.here().first_visible = first;
    int edge = list_edge();
    bool arch = s.here().in_archive();
    int lw = list_width();
    static const Entry kBlank;
    // An empty row takes its bars from a real line, so it follows any change of the layout in
    // list_line.
    std::string blank_line = list_line(kBlank, arch, lw); // layout of an empty row
    for (char& c : blank_line)
        if (c != '\xB3') c = ' ';
    for (int r = 0; r <= h; r++) {
        int y = 2 + r, p = first + r;
        std::string line;
        int bg = col(1), fg = col(2);
        if (p < n) {
            const Entry& e = s.entries[size_t(s.order[size_t(p)])];
            line = list_line(e, arch, lw);
            // Later tests override earlier ones: selection beats the archive colour, and the
            // cursor replaces both colours but keeps the selection colour for a selected entry.
            if ((e.attr & ENTRY_ARCHIVE) && settings().highlight_archives) fg = col(0);
            if (e.attr & ENTRY_SELECTED) fg = col(5);
            if (p == s.cursor) bg = col(3), fg = (e.attr & ENTRY_SELECTED) ? col(5) : col(4);
        } else {
            line = blank_line;
        }
        con_fill(1, y, edge - 1, y, bg, fg, ' ');
        con_write_attr(1, y, bg, fg, fit_text(line, size_t(edge - 1)));
        if (highlight_separator && lw + 2 < edge)
            con_fill(lw + 2, y, lw + 2, y, col(1), col(5), 0xB3);
    }
    draw_status_line();
    s.cursor_info_due = true;
}

// Does not draw. `row` may leave its range here and is corrected by the next draw_list; reaching
// either end stops the acceleration.
void move_cursor(int pos, int row_delta) {
    ShellState& s = shell();
    int n = int(s.order.size());
    if (n == 0) return;
    if (pos <= 0 || pos >= n - 1) s.accel = 0;
    s.cursor = std::clamp(pos, 0, n - 1);
    s.row += row_delta;
}

// Gives steps of 1 to 7 entries: acceleration 0 yields 1, 33 yields 4 and the limit of 60 yields
// 7.
int accel_step() {
    return shell().accel / 10 + 1;
}

void select_entry(int pos) {
    ShellState& s = shell();
    if (pos < 0 || pos >= int(s.order.size())) return;
    int idx = s.order[size_t(pos)];
    Entry& e = s.entries[size_t(idx)];
    // An entry already selected must not be counted twice, and ".." is never selected.
    if (e.attr & (ENTRY_SELECTED | ENTRY_PARENT)) return;
    e.attr |= ENTRY_SELECTED;
    // The copy in the location, written by entry index, is what read_location restores after a
    // re-read.
    if (size_t(idx) < s.here().marks.size()) s.here().marks[size_t(idx)] = 1;
    s.selected_count++;
    s.selected_size += e.info.unpacked_size;
}

// Undoes exactly what select_entry added; the early return keeps count and size from falling below
// their true values.
void unselect_entry(int pos) {
    ShellState& s = shell();
    if (pos < 0 || pos >= int(s.order.size())) return;
    int idx = s.order[size_t(pos)];
    Entry& e = s.entries[size_t(idx)];
    if (!(e.attr & ENTRY_SELECTED)) return;
    e.attr &= ~ENTRY_SELECTED;
    if (size_t(idx) < s.here().marks.size()) s.here().marks[size_t(idx)] = 0;
    s.selected_count--;
    s.selected_size -= e.info.unpacked_size;
}

void toggle_entry(int pos) {
    ShellState& s = shell();
    if (pos < 0 || pos >= int(s.order.size())) return;
    if (s.entries[size_t(s.order[size_t(pos)])].attr & ENTRY_SELECTED)
        unselect_entry(pos);
    else
        select_entry(pos);
}

// ".." stays unselected, since select_entry refuses it.
void invert_selection() {
    for (int p = 0; p < int(shell().order.size()); p++) toggle_entry(p);
}

void apply_mask(const std::string& masks, bool select) {
    ShellState& s = shell();
    std::vector<std::string> list;
    std::string cur;
    for (char c : masks) {
        // Blanks and semicolons both separate, and runs of them produce no empty masks: "*.c; *.h"
        // gives two. A mask can therefore not contain a blank.
        if (c == ';' || c == ' ') {
            if (!cur.empty()) list.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) list.push_back(cur);
    for (int p = 0; p < int(s.order.size()); p++) {
        const Entry& e = s.entries[size_t(s.order[size_t(p)])];
        if (e.attr & ENTRY_PARENT) continue;
        for (const std::string& m : list)
            if (match_pattern(m, e.name, false)) {
                if (select)
                    select_entry(p);
                else
                    unselect_entry(p);
                // One matching mask is enough.
                break;
            }
    }
}

void select_by_mask(bool select) {
    ShellState& s = shell();
    std::string text = s.select_mask;
    if (!input_line(text, 70, message(select ? MSG_SELECT_FILES : MSG_UNSELECT_FILES),
                    message(MSG_ENTER_FILE_MASK), false))
        return;
    // Kept only after the dialog was confirmed, and offered as the starting text next time for
    // selecting and unselecting alike.
    s.select_mask = text;
    apply_mask(text, select);
}

// Runs its own loop until the button is released or the drag is given up, then reports through
// last_key: Enter for a double click, otherwise a value saying the event is dealt with.
void list_mouse_press() {
    ShellState& s = shell();
    if (double_click) {
        last_key = KEY_ENTER;
        return;
    }
    int lw = list_width();
    int first = s.cursor < 0 ? 0 : s.cursor - s.row;
    bool right = (mouse.buttons & 2) != 0;
    int start = -1;
    bool unmark = false;
    int idle = 0;
    // The separator can be gripped one column to either side, and from the heading row as well.
    if ((mouse.buttons & 1) && std::abs(mouse.col - (lw + 2)) <= 1 && mouse.row >= 1) {
        // Dragging the column separator.
        int offset = (lw + 2) - mouse.col;
        while (mouse.buttons) {
            // The offset keeps the grip steady: with width 20 the bar is at column 22; a press at
            // 23 gives offset -1, and moving to 26 gives width 23.
            int w = std::clamp(mouse.col - 2 + offset, 12, 37);
            if (w != settings().list_width) {
                settings().list_width = w;
                draw_list_header();
                draw_list(true);
            }
            int k = con_read_key(50);
            if (k == KEY_ESCAPE || con_quit_requested()) break;
            idle = k == KEY_NONE ? idle + 1 : 0;
            if (idle > 60) break;
        }
        last_key = KEY_HANDLED;
        return;
    }
    for (;;) {
        int r = mouse.row - 2;
        int n = int(s.order.size());
        if (n > 0) {
            if (r < 0) {
                // Above the list the cursor moves on each turn by a growing step, as draw_list
                // raises the acceleration; row 0 makes the view scroll along.
                move_cursor(s.cursor - (s.accel + 1), 0);
                s.row = 0;
            } else if (r > list_last_row()) {
                move_cursor(s.cursor + (s.accel + 1), 0);
                s.row = list_last_row();
            } else {
                int p = first + r;
                if (p < n) {
                    s.cursor = p;
                    s.row = r;
                    s.accel = 0;
                }
            }
            if (right) {
                // The entry where a right-button drag starts decides for the whole drag whether
                // entries are marked or unmarked.
                if (start < 0) {
                    start = s.cursor;
                    unmark = s.entries[size_t(s.order[size_t(start)])].attr & ENTRY_SELECTED;
                }
                // The whole range is applied each turn, so entries the pointer jumped over are
                // included. Moving back does not undo those already covered.
                int a = std::min(start, s.cursor), b = std::max(start, s.cursor);
                for (int p = a; p <= b; p++) {
                    if (unmark)
                        unselect_entry(p);
                    else
                        select_entry(p);
                }
            }
            draw_list(false);
            // draw_list may have shifted the view, and the next pointer row must be translated
            // with the new first position.
            first = s.cursor - s.row;
        }
        if (!mouse.buttons) break;
        bool outside = mouse.row < 2 || mouse.row > list_last_row() + 2;
        // The short wait outside the list keeps scrolling going while the pointer rests there.
        int k = con_read_key(outside ? 5 : 100);
        // Keys typed meanwhile are dropped; Esc, or three seconds without any report while
        // the pointer rests on the list, ends the drag (a release the terminal never sent).
        if (k == KEY_ESCAPE || con_quit_requested()) break;
        idle = k == KEY_NONE && !outside ? idle + 1 : 0;
        if (idle > 30) break;
        if (!mouse.buttons) break;
    }
    last_key = KEY_HANDLED;
}

int quick_search(int first) {
    ShellState& s = shell();
    std::string text;
    int k = first;
    int slot = -1;
    int result = 0;
    for (;;) {
        bool changed = false;
        if (k == KEY_BACKSPACE) {
            if (!text.empty()) {
                // Shortening the text leaves the cursor where it is.
                text.pop_back();
                changed = true;
            }
        } else if (k >= 32 && k <= 255) {
            // A character is accepted only if some shown name begins with the longer text;
            // otherwise text and cursor stay as they were.
            if (text.size() < QUICK_SEARCH_MAX) {
                std::string t = text + char(k);
                std::string want = t;
                for (char& c : want) c = upper_cp437(c);
                int n = int(s.order.size());
                for (int i = 0; i < n; i++) {
                    // The search starts at the cursor and wraps, so the current entry is kept
                    // while it still matches: with 40 entries and cursor 38 the order is 38, 39,
                    // 0, 1. An empty list never reaches the division.
                    int p = (std::max(s.cursor, 0) + i) % n;
                    std::string name = s.entries[size_t(s.order[size_t(p)])].shown;
                    if (name.size() < want.size()) continue;
                    bool match = true;
                    for (size_t c = 0; c < want.size() && match; c++)
                        if (upper_cp437(name[c]) != want[c]) match = false;
                    if (match) {
                        int firstv = s.cursor - s.row;
                        s.cursor = p;
                        // Aims to keep the view still and move only the cursor row; a row outside
                        // the view is corrected by draw_list.
                        s.row = p - firstv;
                        text = t;
                        changed = true;
                        break;
                    }
                }
            }
        } else if (k == KEY_ESCAPE) {
            break;
        } else if (k == 0 || k == KEY_ENTER || k == KEY_TAB || k >= 255) {
            result = k == 0 ? 0 : k;
            break;
        }
        if (changed || slot < 0) {
            // The old box is removed first and the screen saved only after the list is redrawn, so
            // the saved image shows the current cursor and no box.
            if (slot >= 0) con_restore_screen(slot);
            draw_list(false);
            slot = con_save_screen();
            int y = screen_rows - 7;
            draw_dialog(12, y, 36, y + 2, message(MSG_SEARCH_TITLE));
            con_fill(14, y + 1, 34, y + 1, col(16), col(17), ' ');
            con_write_attr(14, y + 1, col(16), col(17), text);
            con_set_cursor(14 + int(text.size()), y + 1);
        }
        wait_event(false, true, false);
        k = last_key;
        if (k == 0) {
            result = 0;
            break;
        }
    }
    if (slot >= 0) con_restore_screen(slot);
    con_hide_cursor();
    return result;
}

namespace {

// Takes every message of a probe and answers every question with Cancel.
class QuietInteraction : public Interaction {
  public:
    int query(std::string_view, std::string_view, std::string_view) override {
        return ANSWER_CANCEL;
    }
    bool input_line(std::string&, size_t, std::string_view, std::string_view, bool) override {
        return false;
    }
    void message_box(std::string_view, std::string_view, std::string_view) override {}
    void error_box(std::string_view, std::string_view) override {}
    void notice(std::string_view, std::string_view) override {}
    void status(std::string_view, std::string_view, bool) override {}
    void progress(uint64_t, uint64_t, uint64_t, uint64_t, bool) override {}
    void result_mark(bool) override {}
    void print_line(std::string_view) override {}
    void print_line_paged(std::string_view) override {}
    void error_line(std::string_view) override {}
    void pause() override {}
    int poll() override { return 0; }
    void delay(int) override {}
};

bool ends_with_exe(const std::string& name) {
    // A name that is nothing but ".exe" does not count.
    if (name.size() <= 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = ascii_upper(c);
    return ext == ".EXE";
}

// Content detection (DetectArcs 2): one ".exe" file per idle turn is searched for an archive
// (a self-extractor); a key that arrives stops the search, which is tried again later.
void detect_one() {
    ShellState& s = shell();
    if (s.here().in_archive()) return;
    // Skips unsuitable entries without cost and probes at most one per call. The position is an
    // index of `entries`, so sorting between two calls does not disturb it.
    while (s.detect_position < s.entries.size()) {
        Entry& e = s.entries[s.detect_position];
        if (e.is_directory() || !ends_with_exe(e.name) || (e.attr & ENTRY_ARCHIVE)) {
            s.detect_position++;
            continue;
        }
        ArchiveProperties p;
        bool found = probe_archive(join_path(s.here().path, e.name), p);
        if (con_key_pending()) return; // interrupted: the same entry next time
        s.detect_position++;
        if (found) {
            e.attr |= ENTRY_ARCHIVE;
            // The new flag can change the entry's group, so the order is rebuilt before drawing.
            sort_entries();
            draw_list(false);
            con_flush();
        }
        return;
    }
}

} // namespace

// False can also mean that a key interrupted the search, which is why detect_one checks for a
// waiting key before it moves on. `properties` is written only when an archive was found.
bool probe_archive(const std::string& path, ArchiveProperties& properties) {
    ReaderOptions o;
    o.max_windows = 1024;
    ArchiveReader probe(o);
    int saved = error_code();
    Interaction* ui = process().ui;
    QuietInteraction quiet;
    // The process-wide interface points to a local object during the search and must be put back
    // before this function returns.
    process().ui = &quiet;
    bool found = probe.find_archive(path, 1024, [] { return con_key_pending(); });
    process().ui = ui;
    // Errors raised by the search are discarded before the earlier code, if there was one, is set
    // again.
    clear_error();
    if (saved) set_error(saved);
    if (found) properties = probe.properties();
    return found;
}

void idle_work() {
    ShellState& s = shell();
    // Measured in tenths of a second: after 0.2 the acceleration ends, and from 0.4 on the slower
    // work may start. Until then rapid key presses are not held up by file access.
    long quiet = time_tenths() - last_event_time;
    if (quiet >= 2 && !con_key_pending()) s.accel = 0; // the key acceleration ends
    if (quiet < 4) return;
    if (settings().detect_archives == 2) detect_one();
    // Runs after detection because a redraw there sets the flag again. Putting off the information
    // also means that running through the list does not read every entry passed.
    if (s.cursor_info_due) {
        s.cursor_info_due = false;
        show_cursor_file_info();
        con_flush();
    }
}
