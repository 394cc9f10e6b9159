// Comments: getting one (from the comment file or typed), the main comment (cm), file
// comments (cf) and writing the main comment to a file (cw).
//
// cm and cf rewrite headers through the temporary archive: the old header is dropped, the
// new one written with the same fields and the new coded comment, and (for a file) the data
// run copied unchanged. Nothing is decoded or compressed again.
#include "writer/archive_maintenance.h"

#include "codec/decode/comment_decoder.h"
#include "codec/encode/comment_encoder.h"
#include "extract/selection.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/add_source.h"
#include "writer/maintenance_support.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using maintenance::action;

namespace {

// Longest comment in bytes, for both sources: a comment file is read up to this length and the
// rest ignored, and the same limit goes to the typed entry.
constexpr size_t COMMENT_MAX = 32767;
constexpr int SEARCH_WINDOWS = 1024;
constexpr size_t NAME_WIDTH_FILE = 26;

// The comment file named for this operation wins over the default one. An empty result means
// neither is set, and get_comment() then asks the user.
std::string comment_file_setting(const Settings& s) {
    return !s.comment_file.empty() ? s.comment_file : s.default_comment_file;
}

// The header of `block`, read from the archive the writer changes.
bool read_block_header(const ArchiveWriter& writer, const SourceBlock& block, BlockHeader& h) {
    SourceArchive source;
    if (!maintenance::open_source(writer, source)) return false;
    return source.read_header(block, h);
}

} // namespace

// Returns true with the comment in `text`, which may be empty, or false with an error code set, so
// a caller can go straight to finish_archive() and have the operation rolled back.
bool get_comment(int title_message, const Settings& settings, std::string& text) {
    text.clear();
    std::string file = comment_file_setting(settings);
    if (!file.empty()) {
        FileDescriptor fd(open_read(to_system_path(file)));
        if (fd.valid()) {
            // The buffer is sized to the limit first and then cut to the bytes read: a 100-byte
            // file leaves 100 characters, an empty file an empty comment. Either way the file
            // counts as the answer and nothing is asked.
            text.assign(COMMENT_MAX, '\0');
            ptrdiff_t n = read_fully(fd.get(), text.data(), text.size());
            text.resize(n > 0 ? size_t(n) : 0);
            // The text ends at its first zero byte.
            size_t zero = text.find('\0');
            // For example, the seven bytes "abc", zero, "def" become the comment "abc".
            if (zero != std::string::npos) text.resize(zero);
            return true;
        }
        // The file cannot be read: the comment is asked for instead.
    }
    if (!ui().enter_comment(message(title_message), message(MSG_ENTER_COMMENT), text,
                            COMMENT_MAX)) {
        text.clear();
        // An error already set by the entry itself is kept. ERR_INVALID only fills the gap, so
        // that a refused entry never ends without an error code.
        if (!has_error()) set_error(ERR_INVALID);
        return false;
    }
    return true;
}

// Once the writer is open, every path runs through finish_archive(): `ok` carries the first
// failure past the remaining steps. Reading the header, getting the text and building the new
// header all come before the block is replaced, so a cancelled question finds no block dropped
// yet.
void add_main_comment(const MaintenanceRequest& request) {
    ArchiveProperties properties;
    if (!check_modifiable(request.archive, properties)) return;
    std::unique_ptr<ArchiveWriter> writer =
        maintenance::open_existing(request.archive, request.settings);
    if (!writer) return;
    const SourceBlock* main = maintenance::main_block(*writer);
    BlockHeader old, changed;
    bool ok = main && read_block_header(*writer, *main, old);
    std::string text;
    if (ok) {
        // The present comment, for an editor that starts from it.
        auto coded = old.comment();
        text = expand_comment(coded.data(), coded.size());
        ok = get_comment(MSG_MAIN_COMMENT, request.settings, text);
    }
    if (ok) {
        std::vector<uint8_t> coded = compress_comment(text);
        ok = header_with_comment(old, coded, changed);
        if (!ok) {
            ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(request.archive, 38));
            set_error(ERR_WRITE);
        }
    }
    if (ok) ok = maintenance::replace_block(*writer, *main, changed);
    // The process-wide error is asked as well as `ok`, since a called function may have set it.
    // Either one turns the save into a roll-back.
    writer->finish_archive(ok && !has_error());
}

// Gives one comment to all selected files. The selection is built with a separate reader whose
// scope ends before the writer opens the archive, so an operation that fails to select returns
// without having taken the lock.
void add_file_comments(const MaintenanceRequest& request) {
    ArchiveProperties properties;
    if (!check_modifiable(request.archive, properties)) return;
    Selection selection = request.selection;
    selection.full_path = request.settings.full_path_matching;
    {
        ReaderOptions ro;
        ro.max_windows = SEARCH_WINDOWS;
        ArchiveReader reader(ro);
        if (!selection.build_selection(reader, request.archive, true)) return;
    }
    std::unique_ptr<ArchiveWriter> writer =
        maintenance::open_existing(request.archive, request.settings);
    if (!writer) return;
    SourceArchive source;
    bool ok = maintenance::open_source(*writer, source);
    bool asked = false;
    std::vector<uint8_t> coded;
    // The blocks are walked in a copy: the writer's list stays as it is while blocks go.
    std::vector<SourceBlock> blocks = writer->source_blocks();
    for (const SourceBlock& b : blocks) {
        // A break or an earlier failure gives up the whole operation: files already given their
        // comment in this run are rolled back too, not saved halfway.
        if (!ok || maintenance::stop_requested()) {
            ok = false;
            break;
        }
        // Skipped blocks need no call here. The writer carries them over when a later block is
        // dropped, and finish_archive() keeps those after the last replaced one.
        if (!b.is_file() || (b.attributes & ATTR_DIRECTORY) || !selection.is_selected(b.name))
            continue;
        // The question waits for the first matching file, so it is not put when nothing matches.
        // With three matching files the text is asked for and coded once, and the same coded bytes
        // go into three headers.
        if (!asked) {
            std::string text;
            if (!get_comment(MSG_FILE_COMMENT, request.settings, text)) {
                ok = false;
                break;
            }
            coded = compress_comment(text);
            asked = true;
        }
        BlockHeader old, changed;
        if (!source.read_header(b, old)) {
            ok = false;
            break;
        }
        action(MSG_ADDING_COMMENT_TO, b.name, false);
        if (!header_with_comment(old, coded, changed)) {
            ui().error_box(message(MSG_ERROR_WRITING_ARCHIVE), shown(request.archive, 38));
            set_error(ERR_WRITE);
            ok = false;
            break;
        }
        // No break is needed after a failure: the test at the top of the loop ends the walk, and
        // after the last block `ok` is already false for finish_archive().
        if (!maintenance::replace_block(*writer, b, changed)) ok = false;
    }
    source.close();
    writer->finish_archive(ok && !has_error());
}

// Only reads the archive, so no writer or lock is involved. The text is expanded before the reader
// closes, and the destination is checked only after the archive has opened.
void write_main_comment(const MaintenanceRequest& request, const std::string& destination) {
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ArchiveReader reader(ro);
    if (!reader.open_archive(request.archive, true, false, false)) return;
    const std::vector<uint8_t>& coded = reader.archive_comment();
    std::string text = expand_comment(coded.data(), coded.size());
    reader.close_archive();

    if (destination.empty() || destination.find_first_of("*?") != std::string::npos) {
        ui().error_box(message(MSG_COMMENT_DESTINATION_WILDCARDS),
                       message(MSG_SPECIFY_VALID_FILE_NAME));
        set_error(ERR_COMMENT_DEST);
        return;
    }
    std::string path = to_system_path(destination);
    // A relative destination goes below the output directory: "/out" and "c.txt" give
    // "/out/c.txt". An absolute one ignores that directory.
    if (!request.output_directory.empty() && path.front() != '/') {
        std::string dir = request.output_directory;
        if (dir.back() != '/') dir += '/';
        path = dir + path;
    }
    const Settings& s = request.settings;
    FileInfo info;
    stat_path(path, info, false); // a symbolic link is looked at itself
    if (info.exists) {
        // Only a real directory is refused. A symbolic link to a directory goes on to the
        // questions below, and the link itself is then replaced.
        if (info.is_directory && !info.is_symlink) {
            ui().message_box("",
                             std::string(message(MSG_CANNOT_CREATE_FILE)) + " " +
                                 shown(destination, NAME_WIDTH_FILE),
                             message(MSG_NAME_USED_BY_FILE));
            set_error(ERR_OPEN);
            return;
        }
        if (!s.overwrite && !s.assume_yes) {
            int a = ui().query(message(MSG_MAIN_COMMENT),
                               std::string(message(MSG_FILE_ALREADY_EXISTS)) + " " +
                                   shown(destination, 30),
                               message(MSG_OVERWRITE));
            if (a == ANSWER_CANCEL) {
                if (!has_error()) set_error(ERR_USER_BREAK);
                return;
            }
            // Declining leaves the old file and sets no error, unlike cancelling, which ends as a
            // user break.
            if (a != ANSWER_YES && a != ANSWER_ALWAYS) return;
        }
        // Removing a name depends on the directory's permissions, not the file's, so a file of
        // mode 0444 would go without resistance. Hence this second question, which the overwrite
        // setting alone does not skip; only assume_yes does.
        bool read_only = info.is_regular && !info.is_symlink && (info.mode & S_IWUSR) == 0;
        if (read_only && !s.assume_yes) {
            int a = ui().query(message(MSG_MAIN_COMMENT),
                               shown(destination, 26) + " " +
                                   std::string(message(MSG_IS_PROTECTED_FILE)),
                               message(MSG_OVERWRITE_ANYWAY));
            if (a == ANSWER_CANCEL) {
                if (!has_error()) set_error(ERR_USER_BREAK);
                return;
            }
            if (a != ANSWER_YES && a != ANSWER_ALWAYS) return;
        }
        // The name itself goes (a symbolic link, never its target); the file is then created
        // anew, so nothing is ever written through a link.
        if (::unlink(path.c_str()) != 0) {
            ui().message_box(message(MSG_DELETE_TITLE), message(MSG_CANNOT_DELETE),
                             message(MSG_ACCESS_DENIED));
            set_error(ERR_OPEN);
            return;
        }
    }
    FileDescriptor fd(create_new_file(path, 0666));
    if (!fd.valid()) {
        // Saved at once, because the message calls below may change errno.
        int err = errno;
        ui().message_box("",
                         std::string(message(MSG_CANNOT_CREATE_FILE)) + " " +
                             shown(destination, NAME_WIDTH_FILE),
                         message(err == EIO ? MSG_DISK_ACCESS_ERROR : MSG_WRITE_PROTECTED));
        set_error(ERR_OPEN);
        return;
    }
    // The close is checked because some file systems report a failed write only there. release()
    // gives up ownership first, so the descriptor is not closed twice. If the write fails, the
    // close is skipped and `fd` closes the file on return. On either failure the incomplete file
    // is removed.
    if (!write_fully(fd.get(), text.data(), text.size()) || ::close(fd.release()) != 0) {
        int err = errno;
        ui().error_box(message(MSG_ERROR_WHILE_WRITING), shown(destination, NAME_WIDTH_FILE));
        set_error(is_disk_full_error(err) ? ERR_DISK_FULL : ERR_WRITE);
        ::unlink(path.c_str());
        return;
    }
}
