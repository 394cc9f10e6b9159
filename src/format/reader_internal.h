// What the reader's files share inside the format layer: opening an archive file by name and
// the warnings a found main header leads to. Not for use outside the reader.
#pragma once

#include "format/reader.h"

#include <string>

namespace reader_detail {

// Opens a file given in either separator form; tries the case-insensitive match when the
// exact name does not exist. The name opened goes to `opened`. A descriptor, or -1 (errno).
int open_archive_file(const std::string& name, std::string* opened = nullptr);

// The boxes for a broken authenticity value and a main header check that does not match.
void show_search_warnings(const ArchiveProperties& p);

} // namespace reader_detail
