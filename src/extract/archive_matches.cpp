// The archive argument is resolved against its directory: an exact name is taken as it is
// (or as the one entry equal to it without regard to case), a pattern is matched by the same
// glob matcher that selects files inside archives, so "*.koz" and "*.KOZ" find the same
// archives and "*" means "*.*". Only regular files (symbolic links followed) count,
// so a directory or a device never reaches the archive search.
#include "extract/archive_matches.h"

#include "extract/selection.h"
#include "platform/files.h"
#include "platform/paths.h"

bool has_wildcards(const std::string& pattern) {
    size_t last = pattern.find_last_of('\\');
    size_t start = last == std::string::npos ? 0 : last + 1;
    return pattern.find_first_of("*?", start) != std::string::npos;
}

ArchiveMatches find_archive_matches(const std::string& pattern) {
    ArchiveMatches result;
    if (!has_wildcards(pattern)) {
        result.exact = true;
        std::string found;
        if (lookup_case_insensitive(to_system_path(pattern), found) && is_regular_file(found))
            result.names.push_back(to_internal_path(found));
        return result;
    }

    size_t last = pattern.find_last_of('\\');
    std::string dir = last == std::string::npos ? std::string() : pattern.substr(0, last + 1);
    std::string mask = pattern.substr(dir.size());
    std::string system_dir = to_system_path(dir.empty() ? std::string(".\\") : dir);
    std::vector<DirectoryEntry> entries;
    if (!list_directory(system_dir, entries)) return result;
    for (const DirectoryEntry& e : entries) {
        if (e.name.empty() || e.name[0] == '.' || e.is_directory) continue;
        // A name holding "\" cannot be told apart from a path in the program's form.
        if (e.name.find('\\') != std::string::npos) continue;
        if (!match_pattern(mask, e.name, false)) continue;
        if (!is_regular_file(join_path(system_dir, e.name))) continue;
        result.names.push_back(dir + e.name);
    }
    return result;
}
