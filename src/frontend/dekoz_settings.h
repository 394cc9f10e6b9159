// The extractor's settings record: what the command line and the environment variable DEKOZ
// ask for (commands, switches, archive pattern, base directory, masks and exclusions). The
// front end owns one record per run and hands each archive a copy of it.
#pragma once

#include "platform/password_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The commands, numbered as in the command table.
enum DekozCommand : int {
    CMD_NONE = -1,
    CMD_EXTRACT = 0,       // "E": extract without paths
    CMD_LIST = 1,          // "L"
    CMD_TEST = 2,          // "T"
    CMD_VERBOSE_LIST = 3,  // "V"
    CMD_EXTRACT_PATHS = 4, // "X": extract with full paths
};

struct DekozSettings {
    bool show_comments = true; // c
    bool full_paths = false;   // f
    bool overwrite = false;    // o
    bool assume_yes = false;   // y
    PasswordBuffer password;   // p

    int command = CMD_NONE;
    // A self-extractor started without a command (it then asks before extracting).
    bool default_command = false;

    // Names below use "\" as separator.
    std::string archive;                 // archive name pattern, a full path
    std::string base_dir;                // output base; empty: the current directory
    std::vector<std::string> masks;      // command-line masks and "@" list files, in order
    std::vector<std::string> exclusions; // names and "@" list files of the x switch
};
