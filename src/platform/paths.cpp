// Path conversions, lexical full paths and the program's own places (program file,
// temporary directory, command processor).
#include "platform/paths.h"

#include "platform/files.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

std::string to_internal_path(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string to_system_path(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

size_t absolute_prefix_length(std::string_view p) {
    if (p.size() >= 2 && is_path_separator(p[0]) && is_path_separator(p[1])) {
        // "\\server\share\": up to and including the separator after the share.
        size_t i = 2;
        while (i < p.size() && !is_path_separator(p[i])) i++;
        // No separator after the server name: the whole text is prefix.
        if (i >= p.size()) return p.size();
        i++;
        while (i < p.size() && !is_path_separator(p[i])) i++;
        if (i >= p.size()) return p.size();
        // For "\\srv\pub\a" `i` stops at 9, the separator after "pub", so the prefix is 10 long
        // and the rest is "a".
        return i + 1;
    }
    if (!p.empty() && is_path_separator(p[0])) return 1;
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        return (p.size() >= 3 && is_path_separator(p[2])) ? 3 : 2;
    }
    return 0;
}

SplitPath split_path(std::string_view path) {
    SplitPath r;
    // Whichever separator comes last splits the path: "a/b\c" gives "a/b\" and "c". Without one
    // the directory stays empty.
    size_t i = path.find_last_of("/\\");
    if (i == std::string_view::npos) {
        r.name = std::string(path);
    } else {
        r.directory = std::string(path.substr(0, i + 1));
        r.name = std::string(path.substr(i + 1));
    }
    return r;
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string s(directory);
    if (!s.empty() && !is_path_separator(s.back())) s += '/';
    s += name;
    return s;
}

std::string current_directory() {
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) return "";
    return std::string(buf.data());
}

// Works on the text alone, so nothing has to exist and symbolic links are not followed. From
// "/home/u", "../x/./y/" becomes "/home/x/y/".
std::string full_path(std::string_view path) {
    std::string whole;
    if (path.empty() || !is_path_separator(path[0])) {
        // If the current directory can't be read this is empty, and the path is then resolved
        // against the root.
        whole = current_directory();
        whole += '/';
    }
    whole += path;
    // Noted now because splitting drops empty parts, and with them the final separator.
    bool trailing = !path.empty() && is_path_separator(path.back());

    std::vector<std::string> parts;
    size_t i = 0;
    // When `i` equals the size, the part is empty and skipped; `j + 1` then passes the end and
    // stops the loop.
    while (i <= whole.size()) {
        size_t j = i;
        while (j < whole.size() && !is_path_separator(whole[j])) j++;
        std::string part = whole.substr(i, j - i);
        if (part == "..") {
            // At the root there is nothing to remove, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty()) return "/";
    if (trailing) out += '/';
    return out;
}

std::string program_path() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    return std::string(buf.data(), size_t(n));
}

std::string program_directory() {
    std::string p = program_path();
    size_t i = p.find_last_of('/');
    // Also taken when `program_path` returned "", which makes the current directory the fallback.
    if (i == std::string::npos) return "./";
    return p.substr(0, i + 1);
}

std::string temp_directory() {
    for (const char* var : {"TMPDIR", "TEMP", "TMP"}) {
        const char* v = std::getenv(var);
        // An unset, empty or unusable value moves on to the next variable rather than ending the
        // search.
        if (v && *v && is_directory(v)) {
            std::string s = v;
            if (s.back() != '/') s += '/';
            return s;
        }
    }
    return "/tmp/";
}

std::string command_processor() {
    for (const char* var : {"COMSPEC", "SHELL"}) {
        const char* v = std::getenv(var);
        // Returned as it stands; unlike in `temp_directory`, existence isn't checked here.
        if (v && *v) return v;
    }
    return "/bin/sh";
}
