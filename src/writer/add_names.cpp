// The add pipeline's name rules: the file list pool, stored names and the archive directory
// prefix, the duplicate-name check, the solid order, the "store archives" extensions, the
// attributes written for a file, and the check that refuses archives that must not change.
//
// Stored names are built component by component: a path is split on "\", empty, "." and
// ".." components are dropped, and the rest is joined with "\" again. So "..\b" gives "b"
// and ".\a\.\b" gives "a\b" (no stored name ever climbs), while "a..\b" (a directory
// called "a..") is kept as it is.
#include "platform/ascii_case.h"
#include "writer/add_files.h"

#include "format/reader.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// The front end's own line for a name that no archive can hold (no catalogue line says it).
constexpr const char* NAME_TOO_LONG_TEXT = "Name too long to be stored (over 272 bytes):";
constexpr size_t SHOWN_NAME_WIDTH = 60;
constexpr size_t DUPLICATE_POLL_STEP = 32;
// Packed version value above which an archive with authenticity verification is too new.
constexpr uint16_t NEWEST_MODIFIABLE_VERSION = 0x0200;

// The components of `text` (split on "\" and "/") without empty, "." and ".." ones.
std::vector<std::string_view> clean_components(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = i;
        while (j < text.size() && !is_path_separator(text[j])) j++;
        std::string_view part = text.substr(i, j - i);
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// The part after the last "\" (the whole name without one).
std::string_view last_component(std::string_view path) {
    size_t cut = path.find_last_of('\\');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Extension of a name's last component: the text after its last ".", "" when there is none.
std::string_view extension_of(std::string_view path) {
    std::string_view name = last_component(path);
    size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Compares two texts without regard to case, character by character.
int compare_ignoring_case(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = (unsigned char)ascii_upper(a[i]), cb = (unsigned char)ascii_upper(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace

// ---- The list -----------------------------------------------------------------------------

bool AddList::add(AddItem item) {
    size_t need = item.path().size() + 1;
    if (name_bytes + need > name_capacity) {
        ui().error_box(message(MSG_NO_MEMORY_NAMES), message(MSG_MAKE_MORE_MEMORY));
        set_error(ERR_MEMORY);
        return false;
    }
    name_bytes += need;
    total_size += item.entry.unpacked_size;
    items.push_back(std::move(item));
    return true;
}

void AddList::compact() {
    items.erase(
        std::remove_if(items.begin(), items.end(), [](const AddItem& i) { return i.removed; }),
        items.end());
    total_size = 0;
    name_bytes = 0;
    for (const AddItem& i : items) {
        total_size += i.entry.unpacked_size;
        name_bytes += i.path().size() + 1;
    }
}

// ---- Names --------------------------------------------------------------------------------

std::string stored_name(std::string_view path, const NameSwitches& switches) {
    if (switches.full_path || switches.full_path_drive) {
        // Made absolute (".." resolved against the real position), in the program's form.
        std::string absolute = to_internal_path(full_path(to_system_path(path)));
        std::string rest = join(clean_components(absolute));
        if (switches.full_path_drive) return rest.empty() ? rest : "\\" + rest;
        return rest;
    }
    // The root part goes; what is left loses its empty, "." and ".." components.
    size_t root = absolute_prefix_length(path);
    std::vector<std::string_view> parts = clean_components(path.substr(root));
    if (switches.exclude_paths) return parts.empty() ? std::string() : std::string(parts.back());
    return join(parts);
}

std::string archive_prefix(std::string_view base_dir) {
    std::string p = join(clean_components(base_dir));
    if (!p.empty()) p += '\\';
    return p;
}

void assign_stored_names(AddList& list, const NameSwitches& switches, const std::string& prefix) {
    for (AddItem& item : list.items) {
        if (item.removed) continue;
        if (item.directory && switches.exclude_paths) {
            item.removed = true; // directories are not stored with -ep
            continue;
        }
        std::string name = stored_name(item.path(), switches);
        if (name.empty()) {
            item.removed = true;
            continue;
        }
        name = prefix + name;
        if (name.size() > MAX_ADD_NAME) {
            ui().error_box(NAME_TOO_LONG_TEXT, shown(item.path(), SHOWN_NAME_WIDTH));
            item.removed = true;
            list.refuse(ERR_INVALID);
            continue;
        }
        item.set_stored(name);
    }
    list.compact();
}

// The items' numbers are put in the order of their stored names (the bytes), so that equal
// names are neighbours: four bytes per item instead of a copy of every name.
bool check_duplicate_names(const AddList& list) {
    std::vector<uint32_t> order;
    order.reserve(list.items.size());
    // The names taken once (views into the items, which stay in place).
    std::vector<std::string_view> names(list.items.size());
    for (size_t i = 0; i < list.items.size(); i++) {
        names[i] = list.items[i].stored();
        if (!list.items[i].removed) order.push_back(uint32_t(i));
    }
    std::sort(order.begin(), order.end(),
              [&names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    for (size_t n = 1; n < order.size(); n++) {
        if (n % DUPLICATE_POLL_STEP == 0 && ui().poll() != 0) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            return false;
        }
        // Names that differ only in case are two files on a case-sensitive file system.
        if (names[order[n - 1]] == names[order[n]]) {
            ui().message_box(message(MSG_EXCLUDE_PATHS), message(MSG_EXCLUDE_PATHS_ERROR),
                             message(MSG_SAME_NAME));
            set_error(ERR_INVALID);
            return false;
        }
    }
    return true;
}

// ---- Solid order --------------------------------------------------------------------------

namespace {

// What the solid order compares of an item, taken once per item rather than once per
// comparison.
struct SolidKey {
    bool directory;
    std::string_view extension; // as stored (compared ignoring case)
    uint32_t head;              // the first four characters up to a "." in upper case,
                                // big-endian, zeros behind a shorter name
    uint64_t size;
};

SolidKey solid_key(const AddItem& item) {
    SolidKey k{item.directory, {}, 0, item.entry.unpacked_size};
    if (k.directory) return k;
    k.extension = extension_of(item.stored());
    const std::string_view name = last_component(item.stored());
    for (size_t i = 0; i < 4 && i < name.size() && name[i] != '.'; i++)
        k.head |= uint32_t((unsigned char)ascii_upper(name[i])) << (24 - 8 * i);
    return k;
}

bool solid_key_less(const SolidKey& a, const SolidKey& b) {
    // 1. Directories before files; two directories are equal (the sort is stable).
    if (a.directory || b.directory) return a.directory && !b.directory;
    // 2. Extension, an empty one first.
    int c = compare_ignoring_case(a.extension, b.extension);
    if (c != 0) return c < 0;
    // 3. The first four characters of the names; a name that reaches its "." (or its end)
    // first sorts first (no character of a name is 0).
    if (a.head != b.head) return a.head < b.head;
    // 4. Larger files first.
    return a.size > b.size;
}

} // namespace

bool solid_order_less(const AddItem& a, const AddItem& b) {
    return solid_key_less(solid_key(a), solid_key(b));
}

// The items' numbers are sorted (stably) and the items then moved into that order along the
// permutation's cycles: the sort's scratch space is four bytes per item, not a whole item.
void sort_solid_order(AddList& list) {
    ui().notice(message(MSG_WORKING), message(MSG_SORTING_FILES));
    const size_t n = list.items.size();
    std::vector<uint32_t> order(n);
    std::vector<SolidKey> keys(n);
    for (size_t i = 0; i < n; i++) {
        order[i] = uint32_t(i);
        keys[i] = solid_key(list.items[i]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&keys](uint32_t a, uint32_t b) { return solid_key_less(keys[a], keys[b]); });
    keys = {};
    // Position i takes the item order[i]; a done position is marked with its own number.
    for (size_t start = 0; start < n; start++) {
        if (order[start] == start) continue;
        AddItem held = std::move(list.items[start]);
        size_t at = start;
        for (;;) {
            size_t from = order[at];
            order[at] = uint32_t(at);
            if (from == start) {
                list.items[at] = std::move(held);
                break;
            }
            list.items[at] = std::move(list.items[from]);
            at = from;
        }
    }
}

bool is_archive_extension(std::string_view name) {
    std::string ext = ascii_upper_copy(extension_of(name));
    for (const char* e : {"RAR", "ZIP", "ARJ", "KOZ", "LZH", "LHA"})
        if (ext == e) return true;
    return false;
}

uint16_t attributes_from_mode(mode_t mode) {
    if (S_ISDIR(mode)) return uint16_t(ATTR_DIRECTORY);
    uint16_t a = uint16_t(ATTR_ARCHIVE);
    if (!(mode & S_IWUSR)) a |= uint16_t(ATTR_READONLY);
    return a;
}

uint32_t stored_attributes(mode_t mode) {
    uint32_t unix_bits = uint32_t(mode) & uint32_t(S_IFMT | 07777);
    return (unix_bits << 16) | attributes_from_mode(mode);
}

// ---- Modifiable -----------------------------------------------------------------------------

bool check_archive_modifiable(const ArchiveProperties& p) {
    int line1 = 0, line2 = 0;
    if (p.multivolume) {
        line1 = MSG_MODIFY_VOLUMES_IMPOSSIBLE;
        line2 = MSG_CHANGE_ARCHIVE_OPTIONS_FIRST;
    } else if (p.locked) {
        line1 = MSG_MODIFY_LOCKED_IMPOSSIBLE;
        line2 = MSG_CREATE_NEW_ARCHIVE_TO_DO_SO;
    } else if (p.has_av && p.av_broken) {
        line1 = MSG_AV_CHECK_ERROR;
        line2 = MSG_AV_MANIPULATED;
    } else if (p.has_av && p.version_created > NEWEST_MODIFIABLE_VERSION) {
        line1 = MSG_MODIFY_NEEDS_HIGHER_VERSION;
        line2 = MSG_CALL_TECHNICAL_SUPPORT;
    } else {
        return true;
    }
    ui().error_box(message(line1), message(line2));
    set_error(ERR_INVALID);
    return false;
}
