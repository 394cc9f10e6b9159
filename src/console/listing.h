// Listing an archive on the console ("l" and "v"): a heading, one line per selected file with
// date, time, continuation marks, packed and unpacked size columns, ratio, encryption mark and
// name, and the comment and authenticity displays used when archives are opened.
#pragma once

#include "format/reader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Totals kept across archives for the front end's summary.
struct ListTotals {
    uint64_t files = 0;
    uint64_t unpacked = 0;
    uint64_t packed = 0;
};

// Decides whether a stored name (separators "\") is listed (the selection layer's is_selected).
using NamePredicate = std::function<bool(std::string_view stored_name)>;

// One listing line (without its line feed) for the widened file header `h`: the
// "%2d.%2d.%2d\xB3%2d:%2d\xB3%c%c%s\xB3%s\xB3%4d%%\xB3%c%s" form with blanks among the first 15
// characters turned into "0". `shown_name` is printed as given.
std::string listing_line(const BlockHeader& h, std::string_view shown_name);

// Lists the archive `archive_name` through `reader` (which it opens and closes, with
// show_open_displays as its open hook): volume switching is forbidden, the archive comment is
// shown when `show_comments`, directories and
// files that `selected` rejects are skipped, "v" (`verbose`) shows whole paths and every
// file comment, "l" only the part after the last "\". Adds each listed file to `totals`.
// False when the archive could not be opened or an error is pending at the end.
bool list_archive(ArchiveReader& reader, const std::string& archive_name, bool verbose,
                  bool show_comments, const NamePredicate& selected, ListTotals& totals);

// Shows a coded comment: "File comment" or "Main comment", the decoded text (ESC "[0m" added
// after a text with an ESC; other control sequences than colours and cursor moves removed),
// then the pause.
void show_comment(const uint8_t* coded, size_t size, bool is_file_comment);
// The same for a text already decoded.
void show_comment_text(std::string_view text, bool is_file_comment);

// For an archive with MAIN_AV: "created on d.m.yyyy with ver x.y by", then the authenticity
// text (at most 50 characters) on a status line, then half a second's wait.
void show_authenticity(const ArchiveProperties& properties);

// The reader's open hook (ArchiveReader::set_open_hook): the archive comment when
// `show_comments` and the archive has one, then the authenticity display when the reader's
// options ask for it.
void show_open_displays(const ArchiveReader& reader, bool show_comments);
