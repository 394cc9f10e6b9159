// Finding the archives an archive argument names: the exact file (looked up without regard to
// case when the exact name does not exist), or, for a pattern with "*" or "?" in its last
// element, every regular file of the pattern's directory that the wildcard matcher accepts,
// in listing order, names beginning with "." left out.
#pragma once

#include "format/reader.h"
#include "platform/interaction.h"

#include <functional>
#include <string>
#include <string_view>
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

// The archive argument of a command line as a full name in the program's "\" form ("/" ->
// "\"), with ".koz" appended when its last element has no ".".
std::string archive_argument_name(std::string_view argument);

// Calls `process(name, exact)` for every archive `pattern` names, in order, until it returns
// false; when there is none, tells `ui` that the archive does not exist (ERR_ARCHIVE_NOT_FOUND).
void for_each_archive(Interaction& ui, const std::string& pattern,
                      const std::function<bool(const std::string& name, bool exact)>& process);

// The first step of `process`: searches `name` (as for_each_archive gave it) for an archive
// with `probe` (within its options' max_windows); true when one was found. Otherwise `go_on` is
// what `process` returns: a file a wildcard matched is passed over quietly (true unless an error or
// a break is pending); a file named exactly tells `ui` "Is no KOZ archive:" (ERR_INVALID), and one
// that exists but cannot be read "Could not open file:" (ERR_OPEN); both end the loop.
bool probe_archive(Interaction& ui, ArchiveReader& probe, const std::string& name, bool exact,
                   bool& go_on);
