// The message catalogue: every text the programs show is a numbered line of it. A built-in
// English catalogue is carried in the program; "KOZ.MSG" in the program directory replaces it
// when present and valid.
#pragma once

#include "texts/message_ids.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A built-in catalogue image (the same layout as a "KOZ.MSG" file).
struct CatalogueImage {
    const unsigned char* data;
    size_t size;
};

// The extractor's built-in image (lines 0 to 127).
CatalogueImage builtin_dekoz_catalogue();

// Fills the message table from "<program_dir>/KOZ.MSG" when that file is valid for
// `last_index` and `end_marker`, else from `builtin`. Removes the "&" hot-key marks of
// messages 0 to 3 and notes their hot keys.
void load_catalogue(const std::string& program_dir, CatalogueImage builtin, int last_index,
                    std::string_view end_marker);

// Catalogue line i ("" when the table has no such line). Before loading, the few texts needed
// for a memory failure ("Error" and messages 23, 24) are still available.
const char* message(int i);

// Replaces a line at run time (the extractor's banner line 76 and its usage line 79).
void set_message(int i, std::string text);

// Upper-cased hot-key character of answer 0..3 ("Yes", "Always", "No", "Cancel").
char answer_hot_key(int answer);

// Removes the "&" hot-key mark from each of the given lines (menu items and buttons) and notes
// the position of its hot-key character; the archiver does this right after loading.
void prepare_hot_key_lines(const int* ids, size_t count);

// Position of the hot-key character in line i as noted by prepare_hot_key_lines (where the "&"
// stood; 0 for a line without a mark or one that was not prepared).
int hot_key_position(int i);

// ---- Catalogue files -------------------------------------------------------------------

// Layout constants of a catalogue file (all fields little-endian).
inline constexpr uint16_t CATALOGUE_HEADER_SIZE = 98; // header size of the built-in images
inline constexpr uint8_t CATALOGUE_VERSION = 20;
inline constexpr uint8_t CATALOGUE_PART_DEKOZ = 0;
inline constexpr uint8_t CATALOGUE_PART_KOZ = 1;
inline constexpr int DEKOZ_LAST_MESSAGE = 127;
inline constexpr int KOZ_LAST_MESSAGE = 717;
inline constexpr std::string_view DEKOZ_END_MARKER = "END OF DEKOZ PART";
inline constexpr std::string_view KOZ_END_MARKER = "END OF KOZ PART";
// The catalogue file in the program directory and the directory of language files.
inline constexpr std::string_view CATALOGUE_FILE_NAME = "KOZ.MSG";
inline constexpr std::string_view LANGUAGE_DIRECTORY_NAME = "MSGfiles";

// The header fields of a catalogue file or image.
struct CatalogueHeader {
    uint16_t header_size = CATALOGUE_HEADER_SIZE;
    uint8_t part_flag = 0;
    uint8_t version = CATALOGUE_VERSION;
    uint16_t dialog_value = 0; // handed to the shell's file dialogs
    uint32_t text_crc = 0;
    uint32_t text_size = 0;
    std::string short_name;   // e.g. "English" (at most 7 characters)
    std::string description;  // e.g. "English language" (at most 21 characters)
    std::string description2; // e.g. "English language" (at most 43 characters)
};

// Builds a catalogue image of `text` (lines separated by LF) with header size 98, the text's
// CRC and the given names. Used for the built-in images; tests build "KOZ.MSG" files with it.
std::vector<unsigned char> make_catalogue_image(std::string_view text, uint8_t part_flag,
                                                std::string_view short_name = "English",
                                                std::string_view description = "English language",
                                                std::string_view description2 = "English language");

// Reads the header of a catalogue file (the language list of the shell). Empty when the file
// cannot be read, is too short or its magic is not "MSGF".
std::optional<CatalogueHeader> read_catalogue_header(const std::string& path);

// Finds `name` in `dir`: the exact name when it exists, else the first entry (in name order)
// equal to it without regard to case. Returns the full path, empty when nothing matches.
std::string find_catalogue_file(const std::string& dir, std::string_view name);

// Facts about the catalogue now in use.
struct CatalogueInfo {
    bool from_file = false; // "KOZ.MSG" was accepted (else the built-in image is in use)
    int last_index = DEKOZ_LAST_MESSAGE;
    uint16_t dialog_value = 0; // the value at offset 12 of the catalogue in use
    std::string short_name;
};
const CatalogueInfo& catalogue_info();

// ---- Helpers on catalogue lines ----------------------------------------------------------

// Removes the "&" hot-key mark from `text` and returns the upper-cased hot-key character
// (the character after the mark; the first character when there is no mark; 0 for an empty
// text). The shell uses this for its menu and button lines.
char strip_hot_key(std::string& text);

// Upper-cases a code page 437 character (ASCII letters and the accented letters that have an
// upper-case form in the code page).
char upper_cp437(char c);

// The printf conversions of `text` in order ("%s", "%-8s", "%2d", ...; "%%" is
// a literal and not listed). A loaded line whose list differs from the built-in line's is
// replaced by the built-in one, so a format call never meets unexpected conversions.
std::vector<std::string_view> format_conversions(std::string_view text);
bool same_conversions(std::string_view a, std::string_view b);
