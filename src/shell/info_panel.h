// The screen frame, the location lines and the information panel right of the file list: in a
// directory the program title, memory figures with the largest dictionaries they allow, the
// temporary directory, the cursor file's archive type and the archive-creation settings; inside
// an archive the archive's facts (kind, creation date, solid, comments, passwords, recovery
// record, lock, authenticity, dictionary, file count, lengths, ratio, version, host).
#pragma once

#include <cstdint>
#include <string>

// Frame, divider, list header and the whole panel.
void draw_screen();
void draw_info_panel();
// The top frame line with the current location and the second directory line.
void draw_locations();
// The cursor-file line (idle work).
void show_cursor_file_info();
// A press right of the list edge.
void panel_click();

// Display path of a location ("/" form; archive name and directory appended).
std::string location_text(int which);
// Free bytes of the file system holding `path` (0 when unknown).
uint64_t free_space(const std::string& path);
// Available memory as the system reports it.
uint64_t free_memory();
// Largest dictionary exponent (15..22) whose need fits into `free_bytes`, 0 below 15.
int largest_dictionary(uint64_t free_bytes, bool adding);
// Dictionary name ("32K" .. "4096K"; "0K" for 0).
std::string dictionary_name(int exponent);
