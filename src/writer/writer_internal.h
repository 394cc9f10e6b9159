// Helpers shared by the files of the archive writer (not part of its interface): limits,
// widths of names in its messages, path pieces, the action line and the test for a user break.
#pragma once

#include "format/blocks.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>

namespace writer_detail {

constexpr size_t OUTPUT_BUFFER_SIZE = 0x10000;
constexpr size_t MIN_COPY_BUFFER = 4096;
constexpr int TEMP_NAMES = 99; // $$$KOZ0.TMP .. $$$KOZ98.TMP
// A file header whose unpacked size is at most this goes out in the 32-bit form; a file read
// past it would outgrow its placeholder.
constexpr uint64_t NARROW_FILE_LIMIT = 0xF0000000u;
constexpr uint64_t NARROW_RECOVERY_LIMIT = 0xFFF00000u;

// Widths of names in the writer's messages.
constexpr size_t NAME_WIDTH_OPEN = 26;
constexpr size_t NAME_WIDTH_WRITE = 38;
constexpr size_t NAME_WIDTH_READ = 36;
constexpr size_t NAME_WIDTH_COPY = 26;
constexpr size_t TEMP_DIR_INPUT_WIDTH = 70;
constexpr size_t DESTINATION_INPUT_WIDTH = 68;
constexpr size_t TEMP_DIR_WARN_LENGTH = 17;

// The front end's own line for an archive that another writer holds (its flock is taken).
constexpr const char* ARCHIVE_BUSY_TEXT = "Archive is being changed by another process:";

// Takes the writer's exclusive lock without waiting; `busy` tells a lock held by another
// process from other failures.
inline bool take_lock(int fd, bool& busy) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    busy = errno == EWOULDBLOCK;
    return false;
}

// A question for another path, asked because writing failed for the reason `cause` (an error
// code: ERR_DISK_FULL for a full disk). A question that cannot be answered (end of input, no
// one at the terminal) ends with that reason rather than a time-out; Escape is a user break.
inline bool ask_path_after_failure(std::string& entry, size_t width, std::string_view title,
                                   std::string_view prompt, int cause) {
    int before = error_code();
    if (ui().input_line(entry, width, title, prompt, false)) return true;
    if (before == ERR_NONE && error_code() == ERR_INVALID) {
        clear_error(); // the time-out's code gives way to the reason for the question
        set_error(cause);
    } else if (!has_error()) {
        set_error(ERR_USER_BREAK);
    }
    return false;
}

inline std::string with_slash(std::string dir) {
    if (dir.empty()) return "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Directory part of a system path ("./" for a bare name).
inline std::string directory_of(const std::string& path) {
    SplitPath s = split_path(path);
    return s.directory.empty() ? std::string("./") : s.directory;
}

inline std::string name_of(const std::string& path) {
    return split_path(path).name;
}

inline mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The narrowed length of a widened header (file header with an unpacked size, or type 4
// recovery header with a protected length, small enough for the 32-bit form).
inline bool narrows(const BlockHeader& h) {
    if (!h.has_flag(FLAG_ADDSIZE)) return false;
    if (h.type() == BLOCK_FILE64) return h.unpacked_size() <= NARROW_FILE_LIMIT;
    if (h.type() == BLOCK_RECOVERY64) return h.protected_length() <= NARROW_RECOVERY_LIMIT;
    return false;
}

// An action line: the word and the name shortened to fit 50 characters minus the word.
inline void action(int word, std::string_view name, bool headline) {
    std::string_view w = message(word);
    size_t width = w.size() < 40 ? 50 - w.size() : 10;
    ui().status(w, name.empty() ? std::string() : shown(name, width), headline);
}

// True (and ERR_USER_BREAK set unless an error is pending) when a walk over the archive must
// stop: a key or a break arrived, or an error is pending.
inline bool stop_requested() {
    if (ui().poll() != 0 || break_requested()) {
        if (!has_error()) set_error(ERR_USER_BREAK);
        return true;
    }
    return has_error();
}

} // namespace writer_detail
