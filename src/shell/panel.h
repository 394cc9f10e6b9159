// The file panel: reading the current location (a directory, or a directory inside an archive)
// into the entry list, recognising archives by name, sorting, drawing the list with its header
// and status line, cursor movement with key acceleration, selection by key, mouse and mask,
// quick search and the idle work.
#pragma once

#include "shell/shell_state.h"

#include <string>

// Screen rows of the list: 2 .. screen_rows - 3; the cursor rules use the last row index.
int list_rows();
int list_last_row();

void read_location();
void sort_entries();
void draw_list(bool highlight_separator);
void draw_list_header();
void draw_status_line();

// Cursor movement to display position `pos` (clamped); `row_delta` moves the cursor row.
void move_cursor(int pos, int row_delta);
// Key acceleration step.
int accel_step();

void select_entry(int pos);
void unselect_entry(int pos);
void toggle_entry(int pos);
void invert_selection();
void select_by_mask(bool select);
// Selects (or unselects) every entry whose name matches one of the masks in `masks`.
void apply_mask(const std::string& masks, bool select);

// A press in the list area.
void list_mouse_press();
// The type-ahead search started by `first` (32..255); returns the key that ended it and that
// the main loop is to handle (0 for none).
int quick_search(int first);
void idle_work();
// Examines `path` for an archive without any message (the search gives way to a waiting key);
// the error code is left as it was. True with the archive's facts when one was found.
bool probe_archive(const std::string& path, ArchiveProperties& properties);

// The list line of entry `e` (code page 437, list_edge() - 1 cells).
std::string list_line(const Entry& e, bool in_archive, int list_width);
// Does the name's extension mark an archive ("KOZ", "ARJ", "ZIP", "RAR", or "A", "C", "R"
// followed by two digits; only the first three characters after the last "." count)?
bool archive_extension(const std::string& name);
