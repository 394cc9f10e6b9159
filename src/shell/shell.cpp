// Shell main loop: start and end, the refresh at every turn with its flags (re-read, settings
// changed, screen mode), the key bars and the hot-key window, the key table for directories
// and archives, the drive table (Alt+F1), the help window (F1), and the operations that exist
// (extract, test, add) run through the full-screen interaction. Keys of operations this
// version does not have answer with a message box saying so.
#include "shell/shell.h"

#include "format/reader.h"
#include "frontend/koz_cmdline.h"
#include "frontend/koz_operations.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "shell/console.h"
#include "shell/dialogs.h"
#include "shell/info_panel.h"
#include "shell/mounts.h"
#include "shell/panel.h"
#include "shell/private_dir.h"
#include "shell/shell_interaction.h"
#include "texts/catalogue.h"
#include "texts/config.h"
#include "texts/format_text.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "texts/settings.h"

#include <algorithm>
#include <unistd.h>

namespace {

// The shell's own lines (no catalogue line says them).
constexpr const char* TOO_SMALL_TEXT =
    "The full-screen shell needs a terminal of at least 80 columns and 25 rows.";
constexpr const char* UNAVAILABLE_TEXT = "Operation not available in this version:";
constexpr const char* LATCH_HELP_1 =
    "Ctrl+A   shows the Alt key bar and the hot keys; then F1..F10 and";
constexpr const char* LATCH_HELP_2 =
    "         letters act as Alt keys. Ctrl+A again: the Ctrl key bar.";

// Points to the ShellInteraction on run_shell's stack and is null outside that call, so run_job,
// which uses it without a check, may only be reached from the main loop.
ShellInteraction* g_ui = nullptr;
// The slot that holds the screen as it was under the hot-key window, or -1 while the window is
// closed; show_hotkeys uses it as the open/closed state too.
int g_hotkey_slot = -1;

// A directory always counts as writable here, whatever its permissions; an archive counts only
// when it is of the KOZ kind.
bool second_writable() {
    const Location& l = shell().second();
    return !l.in_archive() || l.summary.properties.kind == KIND_KOZ;
}

// The bar texts lie in pairs, plain then Alt, one pair per set. The set is 0 for a directory, 2
// for a KOZ archive and 4 for another archive, plus 1 when the second location is not writable.
// With a KOZ archive here, another kind in the second location and Alt down, the set is 3 and the
// result is MSG_KEYS_A + 7.
int key_bar_message(bool alt) {
    const Location& l = shell().here();
    int set = !l.in_archive() ? 0 : l.summary.properties.kind == KIND_KOZ ? 2 : 4;
    if (!second_writable()) set++;
    return MSG_KEYS_A + 2 * set + (alt ? 1 : 0);
}

// Alt wins when Alt and Ctrl are both down. The text is read as ten fields of eight columns: the
// key's number, then a label of six characters. F10 has a two-digit number, so its field starts at
// column 72 and its label at 74, ending exactly at column 79.
void draw_key_bar(int shift) {
    int y = screen_rows - 1;
    std::string text = (shift & SHIFT_ALT)    ? message(key_bar_message(true))
                       : (shift & SHIFT_CTRL) ? message(MSG_KEYS_CTRL)
                                              : message(key_bar_message(false));
    // Padding to 80 keeps each substr below inside the text; with a shorter message, a start
    // position past the end would throw.
    text.resize(80, ' ');
    con_fill(0, y, 79, y, 0, 7, ' ');
    for (int f = 0; f < 10; f++) {
        int x = f * 8;
        int digits = f == 9 ? 2 : 1;
        con_write_attr(x, y, 0, 7, text.substr(size_t(x), size_t(digits)));
        int lx = x + digits, len = f == 9 ? 6 : 6;
        con_write_attr(lx, y, col(8), col(9), text.substr(size_t(lx), size_t(len)));
    }
}

void show_hotkeys(bool on) {
    if (!on) {
        if (g_hotkey_slot >= 0) con_restore_screen(g_hotkey_slot);
        g_hotkey_slot = -1;
        return;
    }
    // A second call while the window is open must not save again, or the saved screen would
    // contain the window itself and closing could not remove it.
    if (g_hotkey_slot >= 0) return;
    g_hotkey_slot = con_save_screen();
    // With 50 rows or more the nine lines go on every second row, 4 to 20; otherwise they are
    // packed on rows 3 to 11, inside a frame that ends on row 12.
    bool tall = screen_rows >= 50;
    int y1 = tall ? 2 : 1, y2 = tall ? 24 : 12;
    draw_dialog(40, y1, 77, y2, message(MSG_HOTKEYS_TITLE));
    for (int i = 0; i < 9; i++)
        con_write_attr(43, (tall ? 4 : 3) + i * (tall ? 2 : 1), col(10), col(15),
                       message(MSG_HOTKEY_COLOUR + i));
}

// The order matters because closing the window restores a whole saved screen, key bar included.
// The bar is therefore drawn after the restore, and the window is opened last so that its saved
// screen already holds the new bar.
void key_bar_hook(int shift) {
    show_hotkeys(false);
    draw_key_bar(shift);
    if (shift & SHIFT_ALT) show_hotkeys(true);
}

void unavailable(std::string_view what) {
    message_box(message(MSG_ERROR_TITLE), UNAVAILABLE_TEXT, what, false);
}

// Function key codes rise by 0x100 per key, so KEY_F1 + 0x200 gives "F3" and KEY_F1 + 0x900 gives
// "F10". An empty result means the key has no label, which dispatch uses to let the key go on to
// the quick search.
std::string key_label(int key) {
    auto fname = [](int n) { return "F" + std::to_string(n); };
    if (key >= KEY_F1 && key <= KEY_F1 + 0x900) return fname((key - KEY_F1) / 0x100 + 1);
    if (key >= KEY_ALT_F1 && key <= KEY_ALT_F1 + 0x900)
        return "Alt+" + fname((key - KEY_ALT_F1) / 0x100 + 1);
    if (key >= KEY_CTRL_F1 && key <= KEY_CTRL_F1 + 0x900)
        return "Ctrl+" + fname((key - KEY_CTRL_F1) / 0x100 + 1);
    static const struct {
        int code;
        char letter;
    } kAlt[] = {{0x2E00, 'C'}, {0x2000, 'D'}, {0x2400, 'J'}, {0x2600, 'L'}, {0x3200, 'M'},
                {0x1900, 'P'}, {0x1F00, 'S'}, {0x1400, 'T'}, {0x2D00, 'X'}};
    for (auto& a : kAlt)
        if (a.code == key) return std::string("Alt+") + a.letter;
    if (key == KEY_DEL) return "Del";
    return "";
}

// The key's label from the key bar in force ("3View").
std::string key_bar_label(int key) {
    std::string text;
    // Stays -1 for keys that are not on a key bar, such as Del or Alt+letter; those keep the bare
    // label.
    int f = -1;
    if (key >= KEY_F1 && key <= KEY_F1 + 0x900) {
        text = message(key_bar_message(false));
        f = (key - KEY_F1) / 0x100;
    } else if (key >= KEY_ALT_F1 && key <= KEY_ALT_F1 + 0x900) {
        text = message(key_bar_message(true));
        f = (key - KEY_ALT_F1) / 0x100;
    } else if (key >= KEY_CTRL_F1 && key <= KEY_CTRL_F1 + 0x900) {
        text = message(MSG_KEYS_CTRL);
        f = (key - KEY_CTRL_F1) / 0x100;
    }
    std::string label = key_label(key);
    if (f >= 0) {
        text.resize(80, ' ');
        // Cuts the same field that draw_key_bar paints: for F3, f is 2 and the six characters
        // start at 17; for F10 they start at 74.
        std::string l = text.substr(size_t(f * 8 + (f == 9 ? 2 : 1)), 6);
        while (!l.empty() && l.back() == ' ') l.pop_back();
        // The space is added only when the bar has text for the key. dispatch looks for that space
        // to tell a key with an action from a blank field.
        if (!l.empty()) label += " " + l;
    }
    return label;
}

// Moves the current location to a directory and out of any archive. Nothing is read here: the
// reread flag makes the next refresh do it, and cursor_name says which entry the cursor should
// return to.
void change_location_dir(const std::string& path, const std::string& cursor_name) {
    Location& l = shell().here();
    l.path = path;
    l.archive.clear();
    l.archive_dir.clear();
    l.cursor_name = cursor_name;
    l.first_visible = 0;
    // The process's working directory follows the current location, since add_to_archive passes
    // bare entry names as its masks.
    if (chdir(path.c_str()) != 0) {
        // read_location falls back to a parent that exists
    }
    shell().reread = true;
}

// Gives the directory above `path` and puts the component left behind in `last`: "/usr/local"
// gives "/usr" and "local". Trailing slashes are cut, but a lone "/" is kept, so the root never
// turns into an empty path.
std::string parent_of(const std::string& path, std::string& last) {
    SplitPath sp = split_path(path);
    last = sp.name;
    std::string up = sp.directory;
    while (up.size() > 1 && up.back() == '/') up.pop_back();
    return up.empty() ? "/" : up;
}

// Climbs one level: out of an archive directory, then out of the archive into the directory in
// l.path, then to the parent directory. Each step leaves cursor_name on the place just left, so
// the cursor lands on it after the re-read.
void go_up() {
    Location& l = shell().here();
    if (l.in_archive()) {
        if (!l.archive_dir.empty()) {
            size_t cut = l.archive_dir.rfind('\\');
            // The name is taken before archive_dir is cut. With "docs\img" the cursor goes to
            // "img" and the directory becomes "docs"; without a backslash the whole text is the
            // name and the archive's top follows.
            l.cursor_name =
                cut == std::string::npos ? l.archive_dir : l.archive_dir.substr(cut + 1);
            l.archive_dir = cut == std::string::npos ? "" : l.archive_dir.substr(0, cut);
        } else {
            l.cursor_name = split_path(l.archive).name;
            l.archive.clear();
        }
        l.first_visible = 0;
        shell().reread = true;
        return;
    }
    if (l.path == "/") return;
    std::string last;
    std::string up = parent_of(l.path, last);
    change_location_dir(up, last);
}

// Leaves an archive in one step however deep the location is, with the cursor on the archive file.
// In a plain directory it goes to the root.
void go_top() {
    Location& l = shell().here();
    if (l.in_archive()) {
        l.cursor_name = split_path(l.archive).name;
        l.archive.clear();
        l.archive_dir.clear();
        shell().reread = true;
        return;
    }
    change_location_dir("/", "");
}

void enter_entry() {
    ShellState& s = shell();
    Location& l = s.here();
    Entry* e = cursor_entry();
    if (!e) return;
    // Tested first because the parent entry appears in the list like any other, and go_up already
    // knows how to leave both archive levels and directories.
    if (e->attr & ENTRY_PARENT) {
        go_up();
        return;
    }
    if (l.in_archive()) {
        // A file inside an archive has no action on Enter.
        if (!e->is_directory()) return;
        l.archive_dir = l.archive_dir.empty() ? e->name : l.archive_dir + "\\" + e->name;
        l.cursor_name.clear();
        l.first_visible = 0;
        s.reread = true;
        return;
    }
    std::string full = join_path(l.path, e->name);
    if (e->is_directory()) {
        change_location_dir(full, "");
        return;
    }
    ReaderOptions o;
    ArchiveReader probe(o);
    // Whether a file can be entered is decided by searching it for an archive, not by its
    // extension. When none is found and no error is recorded, Enter does nothing.
    if (probe.find_archive(full, 1024)) {
        l.archive = full;
        l.archive_dir.clear();
        l.cursor_name.clear();
        l.first_visible = 0;
        s.reread = true;
    } else if (has_error()) {
        set_error(ERR_READ);
    }
}

// Names of the selection (or the cursor entry) for an operation.
std::vector<const Entry*> targets() {
    ShellState& s = shell();
    // The result follows the display order in s.order. The pointers refer into s.entries, so they
    // hold only until the entries change; the operations copy the names into masks before they run
    // a job.
    std::vector<const Entry*> out;
    for (int p : s.order)
        if (s.entries[size_t(p)].attr & ENTRY_SELECTED) out.push_back(&s.entries[size_t(p)]);
    if (out.empty()) {
        // With nothing selected the cursor entry stands in, except the parent entry, so the result
        // can be empty and callers have to test for that.
        Entry* e = cursor_entry();
        if (e && !(e->attr & ENTRY_PARENT)) out.push_back(e);
    }
    return out;
}

// Runs one operation of the command table on `job`, inside the progress box.
void run_job(KozJob& job, std::string_view title) {
    KozOperation op = koz_operation(job.command);
    if (!op) {
        unavailable(koz_command_word(job.command));
        return;
    }
    KozTotals totals;
    // The totals live on this stack frame, so job.totals must not be read once run_job has
    // returned.
    job.totals = &totals;
    // An error or break left by earlier work would otherwise be taken for the result of this
    // operation when `broke` is worked out below.
    clear_error();
    process().break_flag = 0;
    g_ui->begin_operation(title);
    op(job);
    // Taken before the flag is reset further down, because afterwards a break could no longer be
    // told from a normal end.
    bool broke = error_code() == ERR_USER_BREAK || break_requested();
    // Holds the finished progress box for a moment so it can be seen; it is skipped after a break
    // and when no progress was shown.
    if (g_ui->showed_progress() && !broke) g_ui->delay(500);
    g_ui->end_operation();
    process().break_flag = 0;
    if (broke && !con_quit_requested()) error_box(message(MSG_USER_BREAK), "");
    // Returns to the current location's directory in case the operation changed the working
    // directory.
    if (chdir(shell().here().path.c_str()) != 0) {
        // the next read falls back
    }
    process().break_flag = 0;
    shell().reread = true;
}

// The settings are copied, so what is overridden here or by a caller applies to this job only and
// never reaches the user's own settings.
KozJob base_job(int command) {
    KozJob job;
    job.command = command;
    job.settings = settings();
    job.settings.full_path_matching = true;
    job.settings.std_output = false;
    job.exact = true;
    return job;
}

// F2 (extract the selection into the second directory) and Alt+F10 (test the archive). At
// the archive's top the selection is extracted with its paths. Inside an archive directory the
// selected files are extracted without their paths, so that they land in the destination
// itself; selected directories keep their whole stored paths.
void extract_from_archive(bool test) {
    ShellState& s = shell();
    Location& l = s.here();
    KozJob job = base_job(test ? KOZ_CMD_TEST : KOZ_CMD_EXTRACT_PATHS);
    job.archive = to_internal_path(l.archive);
    job.system_archive = l.archive;
    job.settings.recurse = true;
    // Testing ignores the selection and covers the whole archive with one mask.
    if (test) {
        job.selection.masks.add("*.*");
        run_job(job, message(MSG_TEST_TITLE));
        return;
    }
    std::vector<const Entry*> t = targets();
    if (t.empty()) return;
    const Location& dest = s.second();
    // When the second location is itself inside an archive, there is no directory there to write
    // to, so the files go to the current location's directory.
    std::string base = dest.in_archive() ? l.path : dest.path;
    if (base.empty() || base.back() != '/') base += '/';
    job.output_base = base;
    std::string prefix = l.archive_dir.empty() ? "" : l.archive_dir + "\\";
    // Copied before any mask is added, so both jobs share archive, settings and destination but
    // start with empty selections. In "docs", selecting a.txt and the directory img gives `files`
    // the mask "docs\a.txt" and `job` the mask "docs\img\*.*". At the archive's top the prefix is
    // empty and everything goes to `job`.
    KozJob files = job;
    files.command = KOZ_CMD_EXTRACT;
    for (const Entry* e : t) {
        if (e->is_directory())
            job.selection.masks.add(prefix + e->name + "\\*.*");
        else if (prefix.empty())
            job.selection.masks.add(e->name);
        else
            files.selection.masks.add(prefix + e->name);
    }
    // Either half may have no masks, and a job without masks is not started.
    if (!files.selection.masks.empty()) run_job(files, message(MSG_EXTRACT_TITLE));
    if (!job.selection.masks.empty() && !break_requested())
        run_job(job, message(MSG_EXTRACT_TITLE));
    s.second().marks_crc = 0;
}

void add_to_archive() {
    ShellState& s = shell();
    Location& l = s.here();
    std::vector<const Entry*> t = targets();
    if (t.empty()) return;
    const Location& dest = s.second();
    std::string name;
    std::string base_dir;
    // With a KOZ archive in the second location, that archive is proposed and the files go into
    // the directory open in it. Otherwise a new archive beside the second location's files is
    // proposed.
    if (dest.in_archive() && dest.summary.properties.kind == KIND_KOZ) {
        name = dest.archive;
        base_dir = dest.archive_dir;
    } else {
        // One target gives the archive its own name, several give it the name of the current
        // directory.
        std::string stem = t.size() == 1 ? t[0]->name : split_path(l.path).name;
        size_t dot = stem.rfind('.');
        // Cuts the extension: "notes.txt" proposes "notes.koz". A dot in first place is kept, so
        // ".profile" gives ".profile.koz", and a single directory "v1.2" keeps its full name.
        if (dot != std::string::npos && dot > 0 && !t[0]->is_directory()) stem.resize(dot);
        // The root directory has no name of its own, so several targets there need a fallback.
        if (stem.empty()) stem = "archive";
        name = join_path(dest.path.empty() ? l.path : dest.path, stem + ".koz");
    }
    std::string shown = screen_text(name);
    if (!input_line(shown, 70, message(MSG_ADD_TO_ARCHIVE), message(MSG_ENTER_ARCHIVE_TO_ADD_TO),
                    false))
        return;
    // Text left as proposed keeps the original path rather than its screen form, which is made for
    // display.
    if (shown != screen_text(name)) name = shown; // typed: taken as given
    if (name.empty()) return;
    // A relative name is placed below the current location, even though the proposed name pointed
    // to the second one.
    if (name[0] != '/') name = join_path(l.path, name);
    KozJob job = base_job(KOZ_CMD_ADD);
    job.settings.recurse = true;
    job.archive = to_internal_path(name);
    job.system_archive = name;
    job.base_dir = base_dir;
    for (const Entry* e : t) job.selection.masks.add(e->name);
    run_job(job, message(MSG_ADD_TO_ARCHIVE));
}

// Runs `command` on the current archive (or, for a directory, on the cursor file) with the
// selection as its masks; a command without an operation in this version says so.
void archive_command(int command, std::string_view label, bool whole_archive) {
    ShellState& s = shell();
    Location& l = s.here();
    // Checked before the target is looked at, so the user gets the message even where the cursor
    // entry could not have been used.
    if (!koz_operation(command)) {
        unavailable(label);
        return;
    }
    KozJob job = base_job(command);
    if (l.in_archive()) {
        job.archive = to_internal_path(l.archive);
        job.system_archive = l.archive;
    } else {
        // Outside an archive the file under the cursor is itself the archive to work on; a
        // directory or an empty list ends the command quietly.
        Entry* e = cursor_entry();
        if (!e || e->is_directory()) return;
        job.system_archive = join_path(l.path, e->name);
        job.archive = to_internal_path(job.system_archive);
    }
    std::string prefix = l.archive_dir.empty() ? "" : l.archive_dir + "\\";
    // A plain file is always handled whole, whatever whole_archive says, because there is no
    // selection inside it.
    if (whole_archive || !l.in_archive()) {
        job.selection.masks.add("*.*");
    } else {
        std::vector<const Entry*> t = targets();
        if (t.empty()) return;
        // Masks are full stored paths. A directory is widened to everything below it by "\*.*".
        for (const Entry* e : t)
            job.selection.masks.add(e->is_directory() ? prefix + e->name + "\\*.*"
                                                      : prefix + e->name);
    }
    job.settings.recurse = true;
    run_job(job, label);
}

// Both ids are included, and `hot` is filled in step with the items so that one index serves both
// lists.
std::vector<std::string> menu_items(int first, int last, std::vector<int>& hot) {
    std::vector<std::string> items;
    hot.clear();
    for (int id = first; id <= last; id++) {
        items.push_back(message(id));
        hot.push_back(hot_key_position(id));
    }
    return items;
}

// Alt+F8 inside a KOZ archive.
void archive_operations_menu() {
    std::vector<int> hot;
    std::vector<std::string> items = menu_items(MSG_ARCOP_RECREATE, MSG_ARCOP_SFX, hot);
    int c = menu(message(MSG_ARCHIVE_OPERATIONS), 0, items, hot);
    if (last_key != KEY_ENTER) return;
    // Indexed by the menu row, so it needs one entry per message from MSG_ARCOP_RECREATE to
    // MSG_ARCOP_SFX, in the same order. KOZ_CMD_NONE marks a row that only answers with the
    // unavailable box.
    static const int kCommands[] = {KOZ_CMD_NONE,     KOZ_CMD_LOCK, KOZ_CMD_NONE,
                                    KOZ_CMD_RECOVERY, KOZ_CMD_NONE, KOZ_CMD_SFX};
    int command = kCommands[c];
    if (command == KOZ_CMD_NONE)
        unavailable(items[size_t(c)]);
    else
        archive_command(command, items[size_t(c)], true);
    shell().reread = true;
}

// Alt+F7 inside a KOZ archive.
void file_options_menu() {
    std::vector<int> hot;
    std::vector<std::string> items = menu_items(MSG_FILEOP_ENCRYPT, MSG_FILEOP_COMMENT, hot);
    int c = menu(message(MSG_FILE_OPTIONS_TITLE), 0, items, hot);
    if (last_key == KEY_ENTER) unavailable(items[size_t(c)]); // encryption, file comments
    shell().reread = true;
}

void drive_selection() {
    std::vector<std::string> drives = drive_table();
    std::vector<std::string> items;
    std::vector<int> hot;
    int current = 0;
    // A screen of 25 rows gives (25 - 4) / 2 = 10 entries. Further drives are left out at the end,
    // so a menu row is still a valid index into `drives`.
    size_t fit = size_t(std::max(1, (screen_rows - 4) / 2)); // the menu's rows on the screen
    for (size_t i = 0; i < drives.size() && i < fit; i++) {
        items.push_back(shorten_name(screen_text(drives[i]), 50));
        hot.push_back(0);
        // The focus starts on the longest entry the current directory lies in.
        const std::string& here = shell().here().path;
        // The prefix has to end at a path component: "/mnt" holds "/mnt/a" but not "/mntx". The
        // root needs its own case because it already ends in the slash that is looked for.
        bool inside =
            here.rfind(drives[i], 0) == 0 &&
            (here.size() == drives[i].size() || drives[i] == "/" || here[drives[i].size()] == '/');
        // The longest match wins: for "/home/ann" with "/" and "/home" in the table, the focus
        // starts on "/home".
        if (inside && drives[i].size() >= drives[size_t(current)].size()) current = int(i);
    }
    int chosen = menu(message(MSG_SELECT_DRIVE), current, items, hot);
    if (last_key != KEY_ENTER) return;
    std::string path = drives[size_t(chosen)];
    std::vector<DirectoryEntry> probe;
    // The directory is listed once as a trial, so a drive that cannot be read is refused before
    // the location changes.
    if (!list_directory(path, probe)) return; // the former location stays
    change_location_dir(path, "");
}

void help_window() {
    std::vector<std::string> lines;
    lines.push_back(LATCH_HELP_1);
    lines.push_back(LATCH_HELP_2);
    lines.push_back("");
    for (int i = MSG_HELP_FIRST; i <= MSG_HELP_PAGE_6_19; i++) lines.push_back(message(i));
    int slot = con_save_screen_hide_cursor();
    int top = 0;
    // On 25 rows this is 19 lines, drawn on rows 2 to 20 inside a frame that ends on row 22.
    int h = screen_rows - 6;
    for (;;) {
        draw_window(1, 1, 78, screen_rows - 3, message(MSG_HELP_PAGE_TITLE), col(10));
        for (int r = 0; r < h; r++) {
            size_t i = size_t(top + r);
            if (i >= lines.size()) break;
            std::string t = lines[i];
            // A leading "#" marks a heading; it is removed from the text and selects the other
            // colour.
            bool head = !t.empty() && t[0] == '#';
            if (head) t.erase(0, 1);
            con_write_attr(3, 2 + r, col(10), head ? col(18) : col(19), fit_text(t, 74));
        }
        wait_event(false, true, false);
        int k = last_key;
        // The last useful top line: 100 lines in a window of 19 give 81. It is 0 when everything
        // fits.
        int maxtop = std::max(0, int(lines.size()) - h);
        if (k == KEY_ESCAPE || k == KEY_F1 + 0x900 || k == KEY_ENTER || k == KEY_F1) break;
        if (k == 0 && (mouse.buttons & 2)) break;
        if (k == KEY_DOWN) top++;
        if (k == KEY_UP) top--;
        if (k == KEY_PGDN || k == ' ') top += h;
        if (k == KEY_PGUP) top -= h;
        if (k == KEY_HOME) top = 0;
        if (k == KEY_END) top = maxtop;
        // The keys above may overshoot freely because this brings the value back: a page down from
        // 75 with 19 rows gives 94, which becomes 81.
        top = std::clamp(top, 0, maxtop);
    }
    con_restore_screen(slot);
}

void set_password() {
    std::string first;
    if (!input_line(first, 50, message(MSG_PASSWORD_TITLE), message(MSG_ENTER_PASSWORD), true))
        return;
    // An empty entry needs no second prompt and clears the password further down. A cancelled or
    // different second entry returns before the settings are touched, so the former password stays
    // in force.
    if (!first.empty()) {
        std::string again;
        if (!input_line(again, 50, message(MSG_PASSWORD_TITLE), message(MSG_REENTER_PASSWORD),
                        true)) {
            std::fill(first.begin(), first.end(), '\0');
            return;
        }
        // The comparison has to come before `again` is overwritten with zeros.
        bool same = again == first;
        std::fill(again.begin(), again.end(), '\0');
        if (!same) {
            std::fill(first.begin(), first.end(), '\0');
            error_box(message(MSG_PASSWORDS_DO_NOT_MATCH), message(MSG_TRY_AGAIN));
            return;
        }
    }
    if (first.empty())
        settings().password.clear();
    else
        settings().password.set(first);
    std::fill(first.begin(), first.end(), '\0');
    shell().settings_changed = true;
}

void level_menu() {
    std::vector<std::string> items;
    std::vector<int> hot;
    for (int i = 0; i < 6; i++) {
        // The menu row is the compression level itself, 0 to 5, so the messages must stay in level
        // order.
        items.push_back(message(MSG_LEVEL_STORE + i));
        hot.push_back(hot_key_position(MSG_LEVEL_STORE + i));
    }
    int c = menu(message(MSG_SET_COMPRESSION_LEVEL), settings().level, items, hot);
    settings().level = c;
    shell().settings_changed = true;
}

void dictionary_menu() {
    std::vector<std::string> items;
    std::vector<int> hot;
    for (int i = 0; i < 8; i++) {
        items.push_back(message(MSG_DICTIONARY_32K + i));
        hot.push_back(0);
    }
    int c = menu(message(MSG_SELECT_DICTIONARY_SIZE), settings().dict_exponent - 15, items, hot);
    // The row is added to the exponent 15, and 2 to the power 15 is 32K. The fourth row gives 18,
    // which is 256K, and the last gives 22, which is 4M.
    settings().dict_exponent = 15 + c;
    shell().settings_changed = true;
}

// Alt+T and the options menu: the temporary directory, which must exist; it is kept as a
// full path ending in "/".
void set_temporary_directory() {
    std::string text = screen_text(settings().temp_dir);
    if (!input_line(text, 70, message(MSG_OPTIONS_TEMPORARY_DIRECTORY),
                    message(MSG_ENTER_TEMP_DIRECTORY), false))
        return;
    // As in add_to_archive, unchanged text keeps the stored directory instead of its screen form.
    std::string dir = text == screen_text(settings().temp_dir) ? settings().temp_dir : text;
    if (dir.empty()) return;
    if (dir[0] != '/') dir = join_path(shell().here().path, dir);
    if (!is_directory(dir)) {
        error_box(message(MSG_DIRECTORY_NOT_EXIST), screen_text(dir));
        return;
    }
    dir = full_path(dir);
    // The slash is added only where it is lacking, so the root stays "/" and does not become "//".
    if (dir.empty() || dir.back() != '/') dir += '/';
    settings().temp_dir = dir;
    shell().settings_changed = true;
}

void options_menu() {
    // Static, so the menu opens again on the row last confirmed with Enter; leaving the menu
    // another way does not move it.
    static int current = 0;
    std::vector<std::string> items;
    std::vector<int> hot;
    for (int id = MSG_OPTIONS_ARCHIVE; id <= MSG_OPTIONS_SAVE_SETUP; id++) {
        items.push_back(message(id));
        hot.push_back(hot_key_position(id));
    }
    int c = menu(message(MSG_OPTIONS_TITLE), current, items, hot);
    if (last_key != KEY_ENTER) return;
    current = c;
    int id = MSG_OPTIONS_ARCHIVE + c;
    if (id == MSG_OPTIONS_TEMPORARY_DIRECTORY)
        set_temporary_directory();
    else if (id == MSG_OPTIONS_SAVE_SETUP)
        save_setup();
    else
        unavailable(items[size_t(c)]);
}

// Two archives match only when they are the same file and the open directory in them has the same
// text. A directory and an archive are never the same, even when the archive lies in that
// directory.
bool same_as_second() {
    const Location& a = shell().here();
    const Location& b = shell().second();
    if (a.in_archive() || b.in_archive())
        return a.in_archive() && b.in_archive() && same_directory(a.archive, b.archive) &&
               a.archive_dir == b.archive_dir;
    return same_directory(a.path, b.path);
}

// The key table; false quits.
bool dispatch(int key) {
    ShellState& s = shell();
    Location& l = s.here();
    bool arch = l.in_archive();
    int n = int(s.order.size());
    int step = accel_step();
    int h = list_last_row();
    // Keys that work on entries (F2, F5, F6, F8, Del, Alt+F5 and Alt+F6) are swallowed when there
    // is nothing to work on. The result is still true, since false would end the shell.
    if (!has_target() && (key == KEY_F1 + 0x100 || key == KEY_F1 + 0x400 || key == KEY_F1 + 0x500 ||
                          key == KEY_F1 + 0x700 || key == KEY_DEL || key == KEY_ALT_F1 + 0x400 ||
                          key == KEY_ALT_F1 + 0x500))
        return true;
    // Remembered before the key is handled, so a re-read can find the entry again by name.
    // Handlers that change the location overwrite it with their own choice.
    if (Entry* e = cursor_entry()) l.cursor_name = e->name;
    switch (key) {
    case KEY_UP:
        move_cursor(s.cursor - step, -step);
        return true;
    case KEY_DOWN:
        move_cursor(s.cursor + step, step);
        return true;
    case KEY_PGUP:
        move_cursor(s.cursor - step * h, -1);
        return true;
    case KEY_PGDN:
        move_cursor(s.cursor + step * h, 1);
        return true;
    case KEY_HOME:
    case KEY_LEFT:
        move_cursor(0, -n);
        return true;
    case KEY_END:
    case KEY_RIGHT:
        move_cursor(n - 1, n);
        return true;
    case KEY_INS:
    case ' ':
        // An accelerated key covers several rows: with a step of 3 at row 5, rows 5, 6 and 7 are
        // toggled and the cursor moves to 8.
        for (int i = 0; i < step; i++) toggle_entry(s.cursor + i);
        move_cursor(s.cursor + step, step);
        return true;
    case '*':
        invert_selection();
        return true;
    case '+':
        select_by_mask(true);
        return true;
    case '-':
        select_by_mask(false);
        return true;
    case KEY_ENTER:
    case KEY_CTRL_PGDN:
        enter_entry();
        return true;
    case KEY_BACKSPACE:
    case KEY_CTRL_PGUP:
        go_up();
        return true;
    case KEY_ESCAPE:
        // Escape has two meanings: inside an archive it leaves the archive, in a directory it ends
        // the shell.
        if (!arch) return false;
        go_top();
        return true;
    case KEY_TAB:
        // Swaps between locations 0 and 1; the working directory has to follow, as in
        // change_location_dir.
        s.current = 1 - s.current;
        if (chdir(s.here().path.c_str()) != 0) {
        }
        s.reread = true;
        return true;
    case KEY_SHIFT_TAB:
        // The second location becomes a full copy of the current one, archive and archive
        // directory included. The list does not change, so redrawing the locations is enough and
        // no re-read is asked for.
        s.second() = s.here();
        s.settings_changed = true;
        return true;
    case KEY_F1 + 0x900:
    case 0x2D00: // Alt+X
        return false;
    case KEY_F1:
        help_window();
        return true;
    case KEY_F1 + 0x100: // F2
        if (arch)
            extract_from_archive(false);
        else
            add_to_archive();
        return true;
    case KEY_ALT_F1 + 0x900: // Alt+F10
        if (arch && l.summary.properties.kind == KIND_KOZ) extract_from_archive(true);
        return true;
    case KEY_ALT_F1:
        drive_selection();
        return true;
    case KEY_ALT_F1 + 0x800: // Alt+F9
        settings().ega_mode = !settings().ega_mode;
        s.screen_mode = true;
        return true;
    case 0x2E00: // Alt+C
        settings().colour = !settings().colour;
        s.screen_mode = true;
        return true;
    case 0x3200: // Alt+M
        level_menu();
        return true;
    case 0x2000: // Alt+D
        dictionary_menu();
        return true;
    case 0x1900: // Alt+P
        set_password();
        return true;
    case 0x1F00: // Alt+S
        save_setup();
        return true;
    case 0x1400: // Alt+T
        set_temporary_directory();
        return true;
    case KEY_F1 + 0x800: // F9
        options_menu();
        return true;
    case KEY_F1 + 0x700: // F8
    case KEY_DEL:
        if (arch)
            archive_command(KOZ_CMD_DELETE, key_bar_label(key), false);
        else
            unavailable(key_bar_label(key));
        return true;
    case KEY_ALT_F1 + 0x700: // Alt+F8
        if (arch && l.summary.properties.kind == KIND_KOZ)
            archive_operations_menu();
        else if (!arch)
            archive_command(KOZ_CMD_REPAIR, key_bar_label(key), true);
        return true;
    case KEY_ALT_F1 + 0x600: // Alt+F7
        // Alt+F7 is not among the keys filtered at the top, so the target is tested here.
        if (arch && l.summary.properties.kind == KIND_KOZ && has_target())
            file_options_menu();
        else if (!arch)
            unavailable(key_bar_label(key));
        return true;
    case KEY_F1 + 0x300: // F4
    case KEY_F1 + 0x400: // F5
    case KEY_F1 + 0x500: // F6
    case KEY_ALT_F1 + 0x300:
        // A second location that cannot be written to ends the key quietly; only after that is it
        // worth comparing the two places.
        if (!second_writable()) return true;
        if (same_as_second()) {
            error_box(message(MSG_DIRECTORIES_EQUAL), message(MSG_COPY_NOT_POSSIBLE));
            return true;
        }
        unavailable(key_bar_label(key));
        return true;
    default:
        break;
    }
    if (key >= KEY_CTRL_F1 + 0x200 && key <= KEY_CTRL_F1 + 0x600) {
        // Ctrl+F3 to Ctrl+F7 give the criteria 0 to 4. For Ctrl+F5 the difference is 0x200, which
        // gives 2.
        settings().sort_criterion = (key - (KEY_CTRL_F1 + 0x200)) / 0x100;
        sort_entries();
        return true;
    }
    // The second range takes in the Ctrl and Alt keys together, which relies on the Ctrl codes
    // lying below the Alt codes.
    bool function_key = (key >= KEY_F1 && key <= KEY_F1 + 0x900) ||
                        (key >= KEY_CTRL_F1 && key <= KEY_ALT_F1 + 0x900);
    if (function_key || !key_label(key).empty()) {
        std::string label = key_bar_label(key);
        // A function key whose field is blank here has no action.
        if (function_key && label.find(' ') == std::string::npos) return true;
        unavailable(label);
        return true;
    }
    // Space, "*", "+" and "-" were taken by the switch above and so cannot start a search.
    // quick_search may hand back a key, which is then treated as if it had been pressed here.
    if (key >= 32 && key <= 255) {
        int next = quick_search(key);
        if (next) return dispatch(next);
        return true;
    }
    return true;
}

// While the terminal is smaller than the layout, only a one-line note stands on it; keys are
// ignored until it is large enough again (or the shell is told to end).
void wait_for_room() {
    while (con_too_small() && !con_quit_requested()) {
        con_fill(0, 0, con_screen().width() - 1, con_screen().height() - 1, 0, 7, ' ');
        con_write_attr(0, 0, 0, 7, fit_text(TOO_SMALL_TEXT, size_t(con_terminal_cols())));
        con_hide_cursor();
        // The key read is dropped, which is what makes input ignored. run_shell has already set
        // screen_mode, so a full layout follows once there is room.
        con_read_key(200);
        con_take_redraw();
    }
}

// Brings the screen up to date before each wait. The flags set by the handlers choose what is read
// and drawn, so a handler only has to set the right flag.
void refresh() {
    ShellState& s = shell();
    show_hotkeys(false); // the screen under the hot-key window, before anything is drawn
    clear_error();
    process().break_flag = 0;
    for (int guard = 0; guard < 4; guard++) {
        if (s.screen_mode) {
            con_set_rows(settings().ega_mode);
            draw_screen();
            // A new screen mode redraws everything, so the information panel, which looks only at
            // the other two flags, has to be included this way.
            s.settings_changed = true;
        }
        if (s.reread) {
            read_location();
            draw_screen();
        }
        break;
    }
    if (s.reread || s.settings_changed) draw_info_panel();
    if (s.reread || s.screen_mode || s.settings_changed) draw_locations();
    if (s.reread || s.screen_mode) draw_list_header();
    key_bar_hook(con_shift_state());
    // Cleared only after every test above has used them. The list is drawn on each turn whatever
    // the flags, because cursor moves, selection and sorting set none.
    s.reread = s.settings_changed = s.screen_mode = false;
    draw_list(false);
}

} // namespace

const char* shell_too_small_text() {
    return TOO_SMALL_TEXT;
}

int run_shell(const std::string& archive) {
    // The console is opened before any shared state is changed, so the two early returns have
    // nothing to undo.
    int r = con_open(settings().ega_mode);
    if (r == CONSOLE_NO_TERMINAL) return SHELL_NO_TERMINAL;
    if (r == CONSOLE_TOO_SMALL) return SHELL_TOO_SMALL;
    ShellInteraction ui;
    g_ui = &ui;
    // The previous interaction is kept and put back at the end, because `ui` is a local object and
    // must not be reachable after the return.
    Interaction* before = process().ui;
    process().ui = &ui;

    ShellState& s = shell();
    // Discards the locations and entries of an earlier run in the same process.
    s = ShellState{};
    s.loc[0].path = current_directory();
    if (s.loc[0].path.empty()) s.loc[0].path = "/";
    if (!archive.empty()) {
        s.loc[0].archive = archive;
        // The location's path is the directory holding the archive, so leaving the archive leads
        // there. "/data/a.koz" gives "/data", while a bare "a.koz" has no directory part and gets
        // the current one.
        s.loc[0].path = split_path(archive).directory;
        while (s.loc[0].path.size() > 1 && s.loc[0].path.back() == '/') s.loc[0].path.pop_back();
        if (s.loc[0].path.empty()) s.loc[0].path = current_directory();
    }
    s.loc[1] = s.loc[0];
    // The second location starts in the same directory but outside the archive, so it can serve as
    // the destination for extraction.
    s.loc[1].archive.clear();
    s.loc[1].archive_dir.clear();
    // With all three flags set the first refresh reads the location and draws every part.
    s.reread = s.screen_mode = s.settings_changed = true;
    wait_hooks().key_bar = key_bar_hook;
    wait_hooks().idle = idle_work;

    for (;;) {
        refresh();
        if (con_quit_requested()) break;
        wait_event(true, true, true);
        if (con_quit_requested()) break;
        int key = last_key;
        if (key == KEY_HANDLED) {
            s.screen_mode = true; // a resize or a continue: lay out again
            if (con_too_small()) wait_for_room();
            continue;
        }
        if (key == 0) {
            // A key of 0 stands for a mouse press. Left of the edge it belongs to the list, right
            // of it to the panel, and presses on the edge or outside both areas are ignored.
            int edge = list_edge();
            if (mouse.col >= 1 && mouse.col < edge && mouse.row <= screen_rows - 2) {
                list_mouse_press();
                if (last_key == KEY_ENTER)
                    key = KEY_ENTER;
                else
                    continue;
            } else if (mouse.col > edge && mouse.row < screen_rows - 1) {
                // Cleared first so that whatever is found afterwards was set by panel_click; the
                // key it leaves is handled like one from the keyboard.
                last_key = 0;
                panel_click();
                key = last_key;
                if (!key) continue;
            } else {
                continue;
            }
        }
        if (!dispatch(key)) break;
        if (con_quit_requested()) break;
    }

    // The hooks draw on the console, so they are removed before it is closed.
    wait_hooks() = WaitHooks{};
    con_close();
    process().ui = before;
    g_ui = nullptr;
    bool ended = con_quit_requested();
    clear_error();
    process().break_flag = 0;
    // Set last, after clear_error, so that this error is the one the caller finds.
    if (ended) set_error(ERR_USER_BREAK); // SIGTERM, SIGHUP or the terminal gone
    return SHELL_DONE;
}

// Returns true whenever the shell ran, also when it was told to end from outside; the caller can
// tell that case only by the error run_shell leaves. `reason` is written only when the result is
// false.
bool koz_shell_entry(const std::string& archive, std::string& reason) {
    int r = run_shell(archive);
    if (r == SHELL_DONE) return true;
    reason = r == SHELL_TOO_SMALL ? TOO_SMALL_TEXT
                                  : "The full-screen shell needs a terminal; run \"koz -?\" for "
                                    "the command line.";
    return false;
}
