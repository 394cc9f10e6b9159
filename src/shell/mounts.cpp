// Mount table parsing. A line is "device mount-point type options dump pass"; fields with
// blanks, tabs, newlines or backslashes carry them as three-digit octal escapes.
#include "shell/mounts.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdlib>

namespace {

// File system types that hold no user files.
constexpr std::string_view kPseudo[] = {"proc",      "sysfs",   "devtmpfs",        "devpts",
                                        "cgroup",    "cgroup2", "securityfs",      "pstore",
                                        "debugfs",   "tracefs", "mqueue",          "hugetlbfs",
                                        "configfs",  "fusectl", "binfmt_misc",     "autofs",
                                        "bpf",       "nsfs",    "rpc_pipefs",      "efivarfs",
                                        "selinuxfs", "ramfs",   "fuse.gvfsd-fuse", "fuse.portal"};

// Mount points below these hold system state only.
constexpr std::string_view kSystemTrees[] = {"/proc", "/sys", "/dev", "/run"};

// "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits after it
// is copied unchanged.
std::string unescape(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        auto oct = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && oct(field[i + 1]) && oct(field[i + 2]) &&
            oct(field[i + 3])) {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// The match ends at a path separator, so "/dev/shm" is under "/dev" but "/devel" is not.
bool under(std::string_view path, std::string_view tree) {
    return path == tree || (path.size() > tree.size() && path.substr(0, tree.size()) == tree &&
                            path[tree.size()] == '/');
}

} // namespace

// Keeps the order of the table and lists a point mounted several times once, at its first place.
std::vector<std::string> parse_mount_points(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline is still parsed; pos then lies past the end and stops the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::string_view fields[3];
        size_t f = 0, i = 0;
        while (f < 3 && i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
            size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
            // Runs of blanks count as one separator, and trailing blanks yield no empty field.
            if (i > start) fields[f++] = line.substr(start, i - start);
        }
        if (f < 3) continue;
        std::string_view type = fields[2];
        if (std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo)) continue;
        // Unescaping must follow the split, or a blank inside a mount point would break it into
        // two fields.
        std::string point = unescape(fields[1]);
        // Drops entries whose mount point is not an absolute path.
        if (point.empty() || point[0] != '/') continue;
        bool system = false;
        for (std::string_view t : kSystemTrees)
            if (under(point, t)) system = true;
        if (system) continue;
        if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
    }
    return out;
}

// The home directory comes first when HOME is an absolute path to a directory, then the mount
// points. The result has at least one entry, because "/" stands in when nothing else was found.
std::vector<std::string> drive_table() {
    std::vector<std::string> out;
    const char* home = std::getenv("HOME");
    if (home && *home == '/' && is_directory(home)) out.emplace_back(home);
    FileDescriptor fd(open_read("/proc/self/mounts"));
    std::string text;
    if (fd.valid()) {
        char buf[8192];
        for (;;) {
            // The table may be longer than the buffer, so full blocks are appended until a short
            // one marks the end. It is parsed afterwards as a whole, since a line can cross two
            // blocks.
            ptrdiff_t n = read_fully(fd.get(), buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
            if (size_t(n) < sizeof buf) break;
        }
    }
    // A home directory that is itself a mount point is not listed twice, and mounts on plain files
    // are passed over.
    for (std::string& p : parse_mount_points(text))
        if (std::find(out.begin(), out.end(), p) == out.end() && is_directory(p))
            out.push_back(std::move(p));
    if (out.empty()) out.emplace_back("/");
    return out;
}
