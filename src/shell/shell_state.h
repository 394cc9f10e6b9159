// The shell's state shared by the file panel, the information panel and the main loop: the two
// locations (the current one and the second directory), the entry list of the current
// location with its display order, cursor and selection, and the redraw flags of the main loop.
#pragma once

#include "format/file_list_entry.h"
#include "format/reader.h"

#include <cstdint>
#include <string>
#include <vector>

// High bits of an entry's attribute word (the low byte holds the file attributes).
inline constexpr uint32_t ENTRY_PARENT = 0x0100;
inline constexpr uint32_t ENTRY_SELECTED = 0x0200;
inline constexpr uint32_t ENTRY_ARCHIVE = 0x0400;

struct Location {
    std::string path;        // directory (system form, full, no trailing "/" except "/")
    std::string cursor_name; // entry under the cursor when the location was left
    int first_visible = 0;
    std::string archive;        // full system path of the archive open here ("" for none)
    std::string archive_dir;    // directory inside the archive ("\" separated, no outer "\")
    ArchiveSummary summary;     // facts of the open archive (entries not kept)
    std::vector<uint8_t> marks; // selection marks by entry number
    uint32_t marks_crc = 0;     // CRC of the names the marks belong to
    bool in_archive() const { return !archive.empty(); }
};

struct Entry {
    std::string name;  // as stored (file system bytes, or the archive's component)
    std::string shown; // screen_text(name)
    // Sort keys: name part and extension (split at the last "."), ASCII letters in lower case.
    std::string key_base, key_ext;
    FileListEntry info;
    uint32_t attr = 0; // low 16 bits of the header's attributes plus ENTRY_* bits
    bool is_directory() const { return (attr & ATTR_DIRECTORY) != 0; }
};

struct ShellState {
    Location loc[2];
    int current = 0;
    std::vector<Entry> entries;
    std::vector<int> order; // display position -> entry number
    int cursor = -1;        // display position, -1 for an empty list
    int row = 0;            // cursor row in the list
    int accel = 0;          // key acceleration counter
    uint64_t selected_count = 0;
    uint64_t selected_size = 0;
    bool reread = true;
    bool settings_changed = true;
    bool screen_mode = true;
    bool cursor_info_due = false;
    size_t detect_position = 0; // content detection's next entry (DetectArcs 2)
    std::string select_mask = "*.*";

    Location& here() { return loc[current]; }
    Location& second() { return loc[1 - current]; }
};

ShellState& shell();

// Column of the divider between list and information panel.
int list_edge();
// The entry under the cursor, or nullptr.
Entry* cursor_entry();
// Entries are selected, or the cursor is on an entry other than "..".
bool has_target();
