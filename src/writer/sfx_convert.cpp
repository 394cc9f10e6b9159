// Converting an archive into a self-extractor (command s).
//
// The new file is the module, then the archive's bytes from its main header on with MAIN_SFX
// set in the main header (its check recomputed), without a recovery record at the end: the
// record covers the archive's old layout, so a new one is computed over the new file. The
// archive is locked while it is copied; the copy is flushed, given the archive's mode plus
// execute bits, renamed to the ".exe" name with RENAME_NOREPLACE, and only then is the old
// name removed. Any failure before that removes the copy and leaves everything as it was.
#include "writer/sfx_convert.h"

#include "format/blocks.h"
#include "format/reader.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "writer/add_files.h"
#include "writer/archive_writer.h"
#include "writer/sfx_module.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SEARCH_WINDOWS = 1024;
constexpr size_t COPY_PIECE = 1 << 20;
constexpr size_t NAME_WIDTH = 40;

std::string shown(const std::string& name) {
    return shorten_name(visible_name(name), NAME_WIDTH);
}

std::string exe_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ".exe";
    return path.substr(0, dot) + ".exe";
}

std::string directory_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// What the walk of the archive found.
struct ArchiveFacts {
    uint64_t base = 0;         // main header position
    uint64_t end = 0;          // end of the bytes copied (a final recovery record left out)
    bool had_recovery = false; // a recovery record was left out
    uint32_t newest_time = 0;  // newest file time (-tl)
};

bool walk_archive(const std::string& path, uint64_t length, ArchiveFacts& facts) {
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader reader(ro);
    reader.set_forbid_volume_switch(true);
    if (!reader.open_archive(path, true, false, false)) return false;
    facts.base = reader.properties().base_offset;
    facts.end = length;
    while (reader.read_next_block()) {
        const BlockHeader& h = reader.header();
        if (h.is_file() && !h.is_directory())
            facts.newest_time = std::max(facts.newest_time, h.file_time());
        bool recovery = h.type() == BLOCK_RECOVERY64 || h.type() == BLOCK_RECOVERY2;
        if (recovery) {
            facts.had_recovery = true;
            facts.end = reader.block_position();
        }
    }
    if (reader.last_result() != BLOCK_END) {
        if (!has_error()) set_error(reader.last_result() == BLOCK_BROKEN ? ERR_BROKEN : ERR_READ);
        return false;
    }
    return true;
}

void write_error(const std::string& name, int err) {
    if (is_disk_full_error(err)) {
        ui().error_box(message(MSG_NO_SPACE_TO_SAVE), shown(name));
        set_error(ERR_DISK_FULL);
    } else {
        ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(name));
        set_error(ERR_WRITE);
    }
}

bool put_all(int fd, const uint8_t* p, size_t n, const std::string& name) {
    if (write_fully(fd, p, n)) return true;
    write_error(name, errno);
    return false;
}

// Copies [from, to) of `in` to `out`.
bool copy_range(int in, uint64_t from, uint64_t to, int out, const std::string& src,
                const std::string& dst) {
    std::vector<uint8_t> buffer(COPY_PIECE);
    while (from < to) {
        if (break_requested() || ui().poll() != 0) {
            if (!has_error()) set_error(ERR_USER_BREAK);
            return false;
        }
        size_t n = size_t(std::min<uint64_t>(COPY_PIECE, to - from));
        if (!seek_to(in, from) || read_fully(in, buffer.data(), n) != ptrdiff_t(n)) {
            ui().error_box(message(MSG_ERROR_WHILE_READING), shown(src));
            set_error(ERR_READ);
            return false;
        }
        if (!put_all(out, buffer.data(), n, dst)) return false;
        from += n;
    }
    return true;
}

// Gives the temporary copy the ".exe" name: never over a file that appeared meanwhile unless
// the user agrees to replace it.
bool move_into_place(const std::string& temp, const std::string& exe, const Settings& s) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, exe.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EEXIST) {
        write_error(exe, errno);
        return false;
    }
    int a = ANSWER_ALWAYS;
    if (!s.assume_yes)
        a = ui().query(message(MSG_CREATE_NEW_ARCHIVE_TITLE),
                       message(MSG_EXISTING_ARCHIVE_OVERWRITE), shown(exe));
    if (a == ANSWER_CANCEL) {
        set_error(ERR_USER_BREAK);
        return false;
    }
    if (a != ANSWER_YES && a != ANSWER_ALWAYS) {
        set_error(ERR_OPEN);
        return false;
    }
    struct stat st {};
    if (::lstat(exe.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        write_error(exe, EISDIR);
        return false;
    }
    if (::rename(temp.c_str(), exe.c_str()) != 0) {
        write_error(exe, errno);
        return false;
    }
    return true;
}

} // namespace

bool convert_to_sfx(const std::string& path, const Settings& s, std::string& exe,
                    const std::function<void()>& before_rename) {
    std::string module_name = s.sfx_module.empty() ? "default" : s.sfx_module;

    // 3 to 6. The refusals, before anything is written.
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader probe(ro);
    if (!probe.find_archive(path, SEARCH_WINDOWS)) {
        if (!has_error()) {
            ui().error_box(message(MSG_IS_NO_ARCHIVE), shown(path));
            set_error(ERR_INVALID);
        }
        return false;
    }
    const ArchiveProperties& p = probe.properties();
    if (p.sfx || p.base_offset != 0) {
        ui().error_box(message(MSG_ALREADY_SELF_EXTRACTING), shown(path));
        set_error(ERR_INVALID);
        return false;
    }
    if (p.multivolume) {
        ui().error_box(message(MSG_SFX_TO_VOLUMES_IMPOSSIBLE), message(MSG_USE_RECREATE));
        set_error(ERR_INVALID);
        return false;
    }
    if (!check_archive_modifiable(p)) return false;
    exe = exe_name(path);
    struct stat st {};
    if (::lstat(exe.c_str(), &st) == 0) {
        ui().error_box(message(MSG_FILE_ALREADY_EXISTS), shown(exe));
        set_error(ERR_INVALID);
        return false;
    }
    std::vector<uint8_t> module;
    if (!load_sfx_module(module_name, module)) return false;

    // The archive stays locked while it is read.
    FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat ist {};
    if (!in.valid() || ::fstat(in.get(), &ist) != 0 || !S_ISREG(ist.st_mode) ||
        ::flock(in.get(), LOCK_EX | LOCK_NB) != 0) {
        ui().error_box(message(MSG_CANNOT_OPEN_FOR_UPDATE), shown(path));
        set_error(ERR_OPEN);
        return false;
    }
    ArchiveFacts facts;
    if (!walk_archive(path, uint64_t(ist.st_size), facts)) return false;

    // The main header with MAIN_SFX.
    uint8_t prefix[HEADER_PREFIX_SIZE];
    if (!seek_to(in.get(), facts.base) ||
        read_fully(in.get(), prefix, sizeof prefix) != ptrdiff_t(sizeof prefix)) {
        ui().error_box(message(MSG_ERROR_WHILE_READING), shown(path));
        set_error(ERR_READ);
        return false;
    }
    size_t header_size = get_u16(prefix + OFS_HEADER_SIZE);
    std::vector<uint8_t> main(HEADER_PREFIX_SIZE + header_size);
    if (!seek_to(in.get(), facts.base) ||
        read_fully(in.get(), main.data(), main.size()) != ptrdiff_t(main.size()) ||
        main.size() < OFS_FLAGS + 2) {
        ui().error_box(message(MSG_ERROR_WHILE_READING), shown(path));
        set_error(ERR_READ);
        return false;
    }
    put_u16(main.data() + OFS_FLAGS, uint16_t(get_u16(main.data() + OFS_FLAGS) | MAIN_SFX));
    put_u16(main.data() + OFS_CHECK, compute_header_check(main.data(), header_size));

    // 7. The copy, beside the archive.
    std::string temp = ArchiveWriter::temporary_archive_name(directory_part(path));
    FileDescriptor out(temp.empty() ? -1 : create_new_file(temp, 0600));
    if (!out.valid()) {
        ui().error_box(message(MSG_TEMP_FILE_FAILED), message(MSG_TEMP_WRITE_PROTECTED));
        set_error(ERR_OPEN);
        return false;
    }
    bool ok = put_all(out.get(), module.data(), module.size(), temp) &&
              put_all(out.get(), main.data(), main.size(), temp) &&
              copy_range(in.get(), facts.base + main.size(), facts.end, out.get(), path, temp);
    if (ok) {
        mode_t mode = ist.st_mode & 0777;
        ok = ::fchmod(out.get(), mode | ((mode & 0444) >> 2)) == 0;
        timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[0].tv_sec = 0;
        times[1].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = 0;
        time_t t = 0;
        if (s.keep_time) {
            times[1] = ist.st_mtim;
        } else if (s.latest_time && facts.newest_time != 0 &&
                   unix_from_dos_time(facts.newest_time, t)) {
            times[1].tv_sec = t;
            times[1].tv_nsec = 0;
        }
        if (ok) ok = ::futimens(out.get(), times) == 0;
        if (ok) ok = ::fsync(out.get()) == 0;
        if (!ok) write_error(temp, errno);
    }
    int fd = out.release();
    if (ok && ::close(fd) != 0) {
        write_error(temp, errno);
        ok = false;
    } else if (!ok) {
        ::close(fd);
    }
    // 8. The ".exe" name, then the old name goes.
    if (ok && before_rename) before_rename();
    if (ok) ok = move_into_place(temp, exe, s);
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    FileDescriptor dir(::open(directory_part(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == ist.st_dev && now.st_ino == ist.st_ino)
        ::unlink(path.c_str());
    in = FileDescriptor();

    // 10. A recovery record that was left out is computed again over the new file.
    if (facts.had_recovery) {
        WriterOptions o;
        o.temp_dir = s.temp_dir;
        o.keep_time = s.keep_time;
        ArchiveWriter w(o);
        if (w.open_archive_for_write(exe, false, true)) {
            w.request_recovery_record();
            w.finish_archive(true);
        }
    }
    return true;
}
