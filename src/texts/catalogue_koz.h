// The archiver's built-in catalogue (lines 0 to 717; lines 0 to 127 are the extractor's part).
// Only the archiver links it.
#pragma once

#include "texts/catalogue.h"

// The archiver's built-in image, loaded with KOZ_LAST_MESSAGE and KOZ_END_MARKER.
CatalogueImage builtin_koz_catalogue();
