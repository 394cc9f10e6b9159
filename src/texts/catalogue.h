// The message catalogue: every text the programs show is a numbered line of it. A built-in
// English catalogue is carried in the program; "KOZ.MSG" in the program directory replaces it
// when present and valid.
#pragma once

#include "texts/message_ids.h"

#include <cstddef>
#include <string>
#include <string_view>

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
