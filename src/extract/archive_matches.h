// Finding the archives an archive argument names: the exact file (looked up without regard to
// case when the exact name does not exist), or, for a pattern with "*" or "?" in its last
// element, every regular file of the pattern's directory that the wildcard matcher accepts,
// in listing order, names beginning with "." left out.
#pragma once

#include <string>
#include <vector>

struct ArchiveMatches {
    // Full names of the files found, in the program's "\" form.
    std::vector<std::string> names;
    // No wildcard was involved: the name given is the one found.
    bool exact = false;
};

// True when the last element of `pattern` holds "*" or "?".
bool has_wildcards(const std::string& pattern);

// The files `pattern` (a full name in "\" form) names.
ArchiveMatches find_archive_matches(const std::string& pattern);
