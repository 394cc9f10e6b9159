// The archive argument is resolved against its directory: an exact name is taken as it is
// (or as the one entry equal to it without regard to case), a pattern is matched by the same
// glob matcher that selects files inside archives, so "*.koz" and "*.KOZ" find the same
// archives and "*" means "*.*". Only regular files (symbolic links followed) count,
// so a directory or a device never reaches the archive search. probe_archive is the first
// step of each archive both programs process: the search, and the messages when it fails.
#include "extract/archive_matches.h"

#include "extract/selection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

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

std::string archive_argument_name(std::string_view argument) {
    std::string name = to_internal_path(full_path(to_internal_path(argument)));
    size_t last = name.find_last_of('\\');
    std::string_view element =
        std::string_view(name).substr(last == std::string::npos ? 0 : last + 1);
    if (element.find('.') == std::string_view::npos) name += ".koz";
    return name;
}

void for_each_archive(Interaction& ui, const std::string& pattern,
                      const std::function<bool(const std::string& name, bool exact)>& process) {
    ArchiveMatches matches = find_archive_matches(pattern);
    if (matches.names.empty()) {
        ui.error_box(message(MSG_NO_SUCH_ARCHIVE), visible_name(pattern));
        set_error(ERR_ARCHIVE_NOT_FOUND);
        return;
    }
    for (const std::string& name : matches.names) {
        if (!process(name, matches.exact)) break;
    }
}

bool probe_archive(Interaction& ui, ArchiveReader& probe, const std::string& name, bool exact,
                   bool& go_on) {
    go_on = false;
    if (probe.find_archive(to_system_path(name))) return true;
    if (probe.open_failed()) {
        // It exists (the archive argument found it) but cannot be read.
        ui.error_box(message(MSG_COULD_NOT_OPEN), shorten_name(visible_name(name), 26));
        set_error(ERR_OPEN);
        return false;
    }
    if (!exact) {
        go_on = !has_error() && !break_requested();
        return false;
    }
    ui.error_box(message(MSG_IS_NO_ARCHIVE), shown(name, 30));
    set_error(ERR_INVALID);
    return false;
}
