// Collecting the files of an add operation: each mask is brought to a clean form (its "."
// components dropped and "x\.." pairs resolved, lexically), split into a directory part and a
// file part, and its directory is listed in name order. A mask without wildcards that names a
// directory stands for that directory's own entry followed by its contents ("dir\*.*"). Files
// that match are added; a matching directory is added with its whole tree only for "*.*"
// (or "*") with recursion on; with recursion and any other file part every subdirectory is
// searched again with the same file part, without adding directory entries.
//
// Only regular files and directories are taken. A symbolic link to a file counts as the file
// (its content is stored); a link to a directory, a FIFO, a socket or a device is skipped. A
// name that contains "\" cannot be told apart from a path in the program's form and is
// refused. The archive being written is recognised by its device and inode.
#include "writer/add_files.h"

#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"

#include <cerrno>
#include <unordered_set>

namespace {

// The front end's own line for a name that cannot be stored (no catalogue line says it).
constexpr const char* NAME_WITH_BACKSLASH_TEXT = "Name contains \"\\\" and cannot be stored:";
constexpr const char* DIRECTORY_UNREADABLE_TEXT = "Could not read directory:";
constexpr size_t SHOWN_NAME_WIDTH = 60;
constexpr size_t POLL_STEP = 64;

bool has_wildcards(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// "*" and "*.*" match every name (the glob matcher keeps "*.*" matching names without a dot).
bool matches_everything(std::string_view file_part) {
    return file_part == "*" || file_part == "*.*";
}

// A mask in its clean form: the root ("\" or ""), then the components with "." dropped and
// "x\.." pairs resolved; leading ".." components of a relative mask stay.
struct CleanMask {
    std::string root;
    std::vector<std::string> parts;
};

CleanMask clean_mask(std::string_view mask) {
    CleanMask m;
    std::string text = to_internal_path(mask);
    size_t i = 0;
    if (!text.empty() && text[0] == '\\') {
        m.root = "\\";
        i = 1;
    }
    while (i <= text.size()) {
        size_t j = text.find('\\', i);
        if (j == std::string::npos) j = text.size();
        std::string part = text.substr(i, j - i);
        if (part == "..") {
            if (!m.parts.empty() && m.parts.back() != "..")
                m.parts.pop_back();
            else if (m.root.empty())
                m.parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            m.parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    return m;
}

class Collector {
  public:
    Collector(const Selection& selection, const CollectOptions& options, AddList& list)
        : sel_(selection), opt_(options), list_(list) {}

    bool run();

  private:
    enum class Kind { NONE, FILE, DIRECTORY };

    void mask(std::string_view text);
    void search(const std::string& dir, const std::string& file_part, bool all);
    // What `path` (system form) is for collecting, with its status (links followed).
    Kind kind_of(const std::string& system_path, bool is_link, FileInfo& info) const;
    bool excluded(const std::string& path) const;
    bool never_added(const FileInfo& info) const;
    void add(const std::string& path, const FileInfo& info, bool directory);
    bool stop();

    const Selection& sel_;
    const CollectOptions& opt_;
    AddList& list_;
    std::unordered_set<std::string> seen_;
    size_t steps_ = 0;
};

bool Collector::stop() {
    if (has_error()) return true;
    if (++steps_ % POLL_STEP == 0 && ui().poll() != 0) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return true;
    }
    if (break_requested()) {
        set_error(ERR_USER_BREAK);
        return true;
    }
    return false;
}

Collector::Kind Collector::kind_of(const std::string& system_path, bool is_link,
                                   FileInfo& info) const {
    if (!stat_path(system_path, info, true)) return Kind::NONE;
    if (info.is_regular) return Kind::FILE;
    // A link to a directory is never descended.
    if (info.is_directory && !is_link) return Kind::DIRECTORY;
    return Kind::NONE;
}

bool Collector::excluded(const std::string& path) const {
    if (sel_.exclusions.empty()) return false;
    std::string_view name(path);
    name.remove_prefix(absolute_prefix_length(name));
    return sel_.is_excluded(name);
}

bool Collector::never_added(const FileInfo& info) const {
    for (const auto& id : opt_.never_add)
        if (id.first == info.device && id.second == info.inode) return true;
    return false;
}

void Collector::add(const std::string& path, const FileInfo& info, bool directory) {
    if (has_error()) return;
    // Only a second mask can name a path again: one mask's walk meets every path once, so
    // with one mask the paths are not remembered (they would take as much memory again as
    // the list itself).
    if (sel_.masks.size() > 1 && !seen_.insert(path).second) return; // named by an earlier mask
    AddItem item;
    item.set_path(path);
    item.directory = directory;
    item.device = info.device;
    item.inode = info.inode;
    item.mtime = info.mtime;
    item.mode = info.mode;
    item.entry.time = dos_time_from_unix(info.mtime);
    item.entry.unpacked_size = directory ? 0 : info.size;
    item.entry.attributes = attributes_from_mode(info.mode);
    list_.add(std::move(item));
}

void Collector::search(const std::string& dir, const std::string& file_part, bool all) {
    if (stop()) return;
    std::vector<DirectoryEntry> entries;
    std::string system_dir = dir.empty() ? std::string(".") : to_system_path(dir);
    if (!list_directory(system_dir, entries)) {
        // A directory that is not there names nothing; one that cannot be read hides files.
        if (errno != ENOENT && errno != ENOTDIR) {
            ui().error_box(DIRECTORY_UNREADABLE_TEXT,
                           shorten_name(visible_name(system_dir), SHOWN_NAME_WIDTH));
            list_.refuse(ERR_OPEN);
        }
        return;
    }
    std::vector<std::string> subdirectories;
    for (const DirectoryEntry& e : entries) {
        if (stop()) return;
        std::string path = dir + e.name;
        bool matches = match_pattern(file_part, e.name, false);
        // Without a match only a directory searched again for the file part is of interest.
        if (!matches && !(opt_.recurse && !all && e.is_directory)) continue;
        if (e.name.find('\\') != std::string::npos) {
            // The separators of the directory part as "/", the name's own "\" as it is.
            ui().error_box(
                NAME_WITH_BACKSLASH_TEXT,
                shorten_name(visible_name(dir) + visible_name(e.name, false), SHOWN_NAME_WIDTH));
            list_.refuse(ERR_INVALID);
            continue;
        }
        FileInfo info;
        Kind kind = kind_of(to_system_path(path), e.is_symlink, info);
        if (kind == Kind::NONE || excluded(path)) continue;
        if (kind == Kind::FILE) {
            if (matches && !never_added(info)) add(path, info, false);
            continue;
        }
        if (all) {
            // A directory with its whole tree (only with recursion).
            if (!opt_.recurse) continue;
            if (opt_.directories_first) add(path, info, true);
            search(path + "\\", file_part, true);
            if (!opt_.directories_first) add(path, info, true);
        } else if (opt_.recurse) {
            subdirectories.push_back(path);
        }
    }
    for (const std::string& sub : subdirectories) search(sub + "\\", file_part, false);
}

void Collector::mask(std::string_view text) {
    CleanMask m = clean_mask(text);
    std::string file_part = "*.*";
    std::string dir = m.root;
    if (!m.parts.empty()) {
        file_part = m.parts.back();
        m.parts.pop_back();
    }
    for (const std::string& p : m.parts) dir += p + "\\";
    if (file_part == "..") {
        // The mask names a directory above the current one.
        dir += "..\\";
        file_part = "*.*";
    }

    if (!has_wildcards(file_part)) {
        std::string path = dir + file_part;
        FileInfo link_info;
        stat_path(to_system_path(path), link_info, false);
        FileInfo info;
        if (link_info.exists && !link_info.is_symlink && stat_path(to_system_path(path), info) &&
            info.is_directory) {
            // The directory's own entry, then its contents.
            if (excluded(path)) return;
            if (opt_.directories_first) add(path, info, true);
            search(path + "\\", "*.*", true);
            if (!opt_.directories_first) add(path, info, true);
            return;
        }
    }
    search(dir, file_part, matches_everything(file_part));
}

bool Collector::run() {
    ui().notice(message(MSG_WORKING), message(MSG_CREATING_LISTFILE));
    if (sel_.masks.empty()) {
        mask("*.*");
    } else {
        for (size_t i = 0; i < sel_.masks.size() && !has_error(); i++) mask(sel_.masks.text(i));
    }
    return !has_error();
}

} // namespace

bool collect_files(const Selection& selection, const CollectOptions& options, AddList& list) {
    Collector c(selection, options, list);
    return c.run();
}
