// File selection and names: the mask and exclusion lists filled from the command line and list
// files, the glob matcher over "\"-separated stored names, and the file list an extraction,
// test or listing works on.
//
// Masks are shell globs matched per name component without regard to case (ASCII letters
// only): "*" is any run of characters within a component (also none), "?" exactly one
// character, so "*bak" matches only names ending in "bak". Two habits of the original
// matching stay: "*.*" matches every name, also one without a dot, and "x.*" also matches "x".
// A mask without wildcards matches a stored name of that name in any directory unless full
// path matching is on.
//
// Names are compared in upper case, but only copies are upper-cased: the text of each name is
// kept as given (with "/" turned into "\") for anything that opens or lists files.
#pragma once

#include "format/file_list_entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class ArchiveReader;

// Size of the chunks list files are read in.
inline constexpr size_t LIST_CHUNK = 546;

// One list of names: masks or exclusions.
class NameList {
  public:
    // Appends `name` ("/" turned into "\"); false when the pool is full ("Not enough memory to
    // handle file names." / "Make more memory available. Then try again.", ERR_MEMORY).
    bool add(std::string_view name);
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    void clear();
    // The name as given (separators "\"), for opening and listing.
    const std::string& text(size_t i) const { return text_[i]; }
    // Its upper-cased comparison copy.
    const std::string& key(size_t i) const { return key_[i]; }
    // Bytes the names may take in all (the pool's capacity; set from the memory budget).
    void set_capacity(size_t bytes) { capacity_ = bytes; }

  private:
    std::vector<std::string> text_;
    std::vector<std::string> key_;
    size_t used_ = 0;
    size_t capacity_ = size_t(8) << 20;
};

// The names an operation works on: masks (a listing's, a multi-volume archive's) or names
// given one by one, and the stored names of the archive that the masks select. The stored
// names are only counted, never kept: whether a name is one of them is the masks' and the
// exclusions' own verdict, asked again when the walk meets it (Selection::is_selected), so
// the list takes the same few bytes for a hundred entries as for a hundred thousand.
struct FileList {
    std::vector<std::string> names;
    std::vector<FileListEntry> entries; // parallel to names when `with_entries`
    bool with_entries = true;
    // Stored names that build_selection found selected (counted, not kept).
    size_t selected_names = 0;
    // Bytes the operation decodes: selected files, plus in a solid archive the unselected
    // files before them.
    uint64_t progress_total = 0;
    // True when `names` holds masks (multi-volume archive) rather than stored names.
    bool holds_masks = false;
    // From the archive summary: all unpacked bytes, and the largest dictionary exponent of
    // techniques 1 and 2 (0 when none).
    uint64_t archive_unpacked = 0;
    int largest_dictionary_exponent = 0;

    // The per-entry test's index: upper-cased entries compared whole, and wildcard entries.
    std::unordered_set<std::string> literal_keys;
    std::vector<std::string> patterns;
    // Pool accounting: bytes of names held, and the most they may take.
    size_t used = 0;
    size_t capacity = size_t(8) << 20;

    size_t count() const { return names.size() + selected_names; }
    void clear();
};

// One name component against one glob ("*", "?", other characters without regard to case;
// a glob ending in ".*" also matches what the part before it matches).
bool glob_match(std::string_view pattern, std::string_view name);

// Wildcard matcher: does `pattern` (a mask, possibly with a directory part) match the stored
// name `name`? `full_path` demands that a pattern without wildcards match the whole path.
bool match_pattern(std::string_view pattern, std::string_view name, bool full_path);

// The path operations (absolute_prefix_length, full_path, split_path) are those of
// platform/paths.h.

// The selection state of the operations: lists, flags and the file list.
class Selection {
  public:
    NameList masks;
    NameList exclusions;
    bool full_path = false;       // switch f
    bool masks_defaulted = false; // the mask list is the "*.*" that default_masks put in
    std::string archive_prefix; // path inside the archive (separators "\"), "" on the command line
    FileList files;

    // Adds one command-line argument to `list`; "@name" adds the names of list file `name`
    // (chunks of LIST_CHUNK bytes, names ending at ";", CR or LF, empty names skipped). A list
    // file that cannot be opened prints "\n%s: %s\n" with "List file does not exist" and the
    // name and sets the usage-error flag. False on any failure.
    bool add_name(std::string_view text, NameList& list);
    // The mask list, or "*.*" when it is empty.
    void default_masks();
    // The user named masks (an empty result is then "no files", also for a test).
    bool explicit_masks() const { return !masks.empty() && !masks_defaulted; }

    bool match_pattern(std::string_view pattern, std::string_view name) const {
        return ::match_pattern(pattern, name, full_path);
    }
    // Excluded when some exclusion, after its absolute prefix, matches `name`.
    bool is_excluded(std::string_view name) const;
    // Selected when `name` begins with the archive prefix and some file-list entry equals it
    // (ignoring case; a stored name given one by one) or, as a mask after its absolute
    // prefix, matches it (a plain mask then also finds the name in any directory), or, once
    // build_selection has counted stored names, when it is a name build_selection selects
    // (masks_select_stored).
    bool is_selected(std::string_view name) const;
    // build_selection's verdict on one stored name: it begins with the archive prefix, some
    // mask matches the rest of it and no exclusion removes it. Case is ignored throughout, so
    // two names that differ only in case get the same verdict.
    bool masks_select_stored(std::string_view name) const;

    // Builds the file list for the reader's current archive (`archive_name`): the masks
    // themselves for a multi-volume archive, else every stored name of the archive summary
    // that a mask matches and no exclusion removes. With `report`, an empty result shows
    // "No files specified." / "Operation aborted." and sets ERR_NO_FILES. False on failure.
    bool build_selection(ArchiveReader& reader, const std::string& archive_name, bool report);

    // Adds one entry to the file list unless it is excluded; `skipped_before` is the bytes of
    // unselected files a solid archive decodes before it (progress total). A `literal` entry
    // (a stored name) is only ever compared whole; any other entry is a mask, matched as the
    // masks of the walk are. False when the pool is full (message shown, ERR_MEMORY).
    bool add_entry(std::string_view name, const FileListEntry& entry, uint64_t skipped_before,
                   bool literal = false);
};
