// The archiver's built-in catalogue (lines 0 to 717; lines 0 to 127 are the extractor's part).
// Only the archiver links it.
#pragma once

#include "texts/catalogue.h"

// The archiver's built-in image, loaded with KOZ_LAST_MESSAGE and KOZ_END_MARKER.
CatalogueImage builtin_koz_catalogue();

// The archiver's start-up load: "<program_dir>/KOZ.MSG" when it is valid for lines 0 to 717,
// else the built-in image; then the "&" marks of the menu and button lines are removed and
// their hot-key positions noted (hot_key_position).
void load_koz_catalogue(const std::string& program_dir);
