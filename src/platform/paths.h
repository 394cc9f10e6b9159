// Path names between the program's own form and the system's. Inside the program and inside
// archives the separator is "\"; arguments may use "/" or "\"; at the system boundary "\"
// becomes "/". Drive letters and network names have no Linux meaning: "absolute" is a path
// beginning with "/". Also: the program's own file and directory (from /proc/self/exe), the
// temporary directory (TMPDIR, TEMP, TMP, else /tmp) and the command processor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "/" -> "\" (the program's form).
std::string to_internal_path(std::string_view path);
// "\" -> "/" (the system's form, also the form shown to the user).
std::string to_system_path(std::string_view path);

inline bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

// Length of the absolute prefix of a path in the program's form ("\" or "/" count alike):
// 0 relative; 1 for one leading separator; 2 for a drive letter and colon; 3 for a drive
// letter, colon and separator; for "\\server\share\" the length up to and including the
// separator after the share (the whole text when that separator is missing).
size_t absolute_prefix_length(std::string_view path);
// True when the system path begins with "/".
inline bool is_absolute_system_path(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

// A directory part (up to and including the last separator, "/" or "\") and the name after it.
struct SplitPath {
    std::string directory;
    std::string name;
};
SplitPath split_path(std::string_view path);

// Joins a directory and a name with one "/" (none added when the directory is empty or
// already ends in a separator).
std::string join_path(std::string_view directory, std::string_view name);

// The current directory (system form, no trailing "/" except for the root); "" on failure.
std::string current_directory();
// Makes a path absolute against the current directory and removes "." components, empty
// components and, lexically, ".." components (never above the root). Accepts "/" and "\"
// as separators; the result uses "/".
std::string full_path(std::string_view path);

// The program's own file, from /proc/self/exe ("" when unreadable).
std::string program_path();
// Its directory with a trailing "/".
std::string program_directory();
// The first of TMPDIR, TEMP, TMP that names an existing directory, else "/tmp"; with a
// trailing "/".
std::string temp_directory();
// COMSPEC, else SHELL, else "/bin/sh".
std::string command_processor();
