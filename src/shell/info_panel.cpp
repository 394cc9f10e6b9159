// Information panel and screen frame. The panel is drawn in the 25-row geometry; in a layout
// of 50 rows or more a panel row r stands on screen row 2r (clicks are mapped back by halving).
// Memory figures: free memory is MemAvailable of /proc/meminfo; extracting with a dictionary
// of 2^b bytes needs 2^b + 98304 bytes, adding 6 x 2^b + 4226492.
#include "shell/info_panel.h"

#include "format/blocks.h"
#include "format/reader.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "shell/console.h"
#include "shell/dialogs.h"
#include "shell/panel.h"
#include "shell/shell_state.h"
#include "texts/catalogue.h"
#include "texts/format_text.h"
#include "texts/message_ids_koz.h"
#include "texts/numbers.h"
#include "texts/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>

namespace {

// A layout between 25 and 50 rows keeps the unscaled panel rows.
bool tall() {
    return screen_rows >= 50;
}
// Panel row 21, for example, stands on screen row 42 in a tall layout and on 21 otherwise.
// panel_click does the reverse.
int prow(int r) {
    return tall() ? 2 * r : r;
}

// The row is blanked first, so a shorter value leaves nothing of a longer one behind. The fixed
// column 40 fits the directory panel; marked_line serves both panels.
void plain_line(int r, std::string_view label, std::string_view value) {
    int y = prow(r);
    con_fill(40, y, 78, y, col(1), col(2), ' ');
    con_write(41, y, label);
    con_write_right(77, y, value);
}

// Starts at the list edge, so it fits the narrower archive panel too. `hi` changes the text colour
// of the value and `flag` its background; the label keeps the plain colours.
void marked_line(int r, std::string_view label, std::string_view value, bool flag, bool hi) {
    int y = prow(r);
    int edge = list_edge();
    con_fill(edge + 1, y, 78, y, col(1), col(2), ' ');
    con_write_attr(edge + 2, y, col(1), col(2), label);
    con_write_attr_right(77, y, flag ? col(8) : col(1), hi ? col(5) : col(2), value);
}

void heading(int r, int x, std::string_view text) {
    int y = prow(r);
    con_fill(list_edge() + 1, y, 78, y, col(1), col(2), ' ');
    con_write_attr(x, y, col(1), col(2), text);
}

const char* on_off(bool v) {
    return message(v ? MSG_ENABLED : MSG_DISABLED);
}
const char* present(bool v) {
    return message(v ? MSG_INFO_PRESENT : MSG_INFO_ABSENT);
}

// Converting comes before shortening, so that `width` is measured on the text as it will be shown.
std::string shown_path(const std::string& p, size_t width) {
    return shorten_name(screen_text(p), width);
}

// The row numbers here are a contract with panel_click, which toggles the settings on rows 14, 15,
// 17, 19 and 20 by number, and with show_cursor_file_info, which writes row 10. Moving a line
// means changing them there as well.
void draw_directory_panel() {
    Settings& st = settings();
    con_fill(40, 1, 78, screen_rows - 3, col(1), col(2), ' ');
    std::string title = std::string(message(MSG_INFO_TITLE)) + "2.0b4";
    // Centres the title on column 60: a title of 20 characters starts at column 50.
    con_write_attr(60 - int(title.size()) / 2, prow(1), col(1), col(5), title);
    heading(2, 40, message(MSG_INFO_MEMORY));
    // Memory is read once, so the free figure and both dictionary sizes below come from the same
    // moment.
    uint64_t mem = free_memory();
    plain_line(3, message(MSG_INFO_FREE_MEMORY), format_size(mem));
    plain_line(4, message(MSG_INFO_ADD_DICTIONARY), dictionary_name(largest_dictionary(mem, true)));
    plain_line(5, message(MSG_INFO_EXTRACT_DICTIONARY),
               dictionary_name(largest_dictionary(mem, false)));
    heading(6, 40, message(MSG_INFO_TEMPORARY_DIRECTORY));
    plain_line(7, message(MSG_INFO_PATH), shown_path(st.temp_dir, 30));
    plain_line(8, message(MSG_INFO_SPACE), format_size(free_space(st.temp_dir)));
    // Row 10 under this heading stays blank here; show_cursor_file_info fills it.
    heading(9, 40, message(MSG_INFO_ARCHIVE_INFORMATION));
    heading(11, 40, message(MSG_INFO_SETTINGS));
    plain_line(12, message(MSG_INFO_DICTIONARY_SIZE), dictionary_name(st.dict_exponent));
    // The level names must have consecutive message ids from MSG_LEVEL_STORE on. The clamp keeps a
    // level outside 0..5 from picking an unrelated message.
    plain_line(13, message(MSG_INFO_COMPRESSION_LEVEL),
               message(MSG_LEVEL_STORE + std::clamp(st.level, 0, 5)));
    marked_line(14, message(MSG_INFO_ALWAYS_SOLID), on_off(st.solid), false, st.solid);
    marked_line(15, message(MSG_INFO_USE_V20), on_off(st.use_v20), false, st.use_v20);
    bool sfx = !st.sfx_module.empty();
    marked_line(16, message(MSG_INFO_ADD_SFX),
                sfx ? fit_text(st.sfx_description, 20) : std::string(message(MSG_NONE)), false,
                sfx);
    marked_line(17, message(MSG_INFO_ADD_RECOVERY_RECORD), on_off(st.recovery_record), false,
                st.recovery_record);
    // The panel tells just whether a password is set, and marks that with both the text and the
    // background colour.
    bool pw = !st.password.text().empty();
    marked_line(18, message(MSG_INFO_ENCRYPT), on_off(pw), pw, pw);
    marked_line(19, message(MSG_INFO_ADD_AV), on_off(st.authenticity), false, st.authenticity);
    marked_line(20, message(MSG_INFO_ADD_DEFAULT_COMMENT), on_off(st.main_comment), false,
                st.main_comment);
    heading(21, 40, message(MSG_INFO_SECOND_DIRECTORY));
}

// Lines that do not apply to the archive kind are left out and the following ones move up. A
// multivolume KOZ archive has the most, 19 lines on rows 2 to 20; one more would land on row 21
// and be wiped by the heading there.
void draw_archive_panel() {
    const Location& loc = shell().here();
    const ArchiveSummary& s = loc.summary;
    const ArchiveProperties& p = s.properties;
    con_fill(52, 1, 78, screen_rows - 4, col(1), col(2), ' ');
    int kind = p.kind;
    int r = 2;
    auto line = [&](int label, std::string value, bool hi) {
        marked_line(r++, message(label), value, false, hi);
    };
    std::string name = split_path(loc.archive).name;
    line(p.multivolume ? MSG_KIND_VOLUME : MSG_KIND_ARCHIVE, shorten_name(screen_text(name), 15),
         false);
    static const char* kKinds[] = {"KOZ", "RAR", "ZIP", "ARJ", "EXE"};
    // The kind indexes this table, so 0 is KOZ and 1 is RAR; the tests on `kind` below rely on
    // that order. The clamp keeps an unexpected kind inside the table.
    line(MSG_INFO_ARCHIVE_TYPE, kKinds[std::clamp(kind, 0, 4)], false);
    if (kind == 0 && p.multivolume)
        line(MSG_INFO_VOLUME_NUMBER, std::to_string(p.volume_number), false);
    if (kind == 0) {
        uint32_t t = p.creation_time;
        line(MSG_INFO_CREATED, format_text("%d.%d.%d", dos_day(t), dos_month(t), dos_year(t)),
             false);
    }
    if (kind <= 1) line(MSG_INFO_SOLID, message(p.solid ? MSG_YES : MSG_NO), p.solid);
    line(MSG_INFO_SELF_EXTRACTING, message(p.sfx ? MSG_YES : MSG_NO), p.sfx);
    line(MSG_MAIN_COMMENT, present(p.has_comment), p.has_comment);
    line(MSG_INFO_FILE_COMMENTS, present(s.has_file_comments), s.has_file_comments);
    line(MSG_INFO_PASSWORDS, present(s.has_encrypted), s.has_encrypted);
    if (kind <= 1) {
        line(MSG_INFO_RECOVERY_RECORD, present(p.has_recovery), p.has_recovery);
        line(MSG_INFO_LOCK, present(p.locked), p.locked);
    }
    if (kind != 2) line(MSG_INFO_AV, present(p.has_av), p.has_av);
    if (kind <= 1) line(MSG_INFO_DICTIONARY, dictionary_name(s.largest_dictionary_exponent), false);
    line(MSG_PROGRESS_FILES, format_size(s.file_count), false);
    line(MSG_INFO_TOTAL_LENGTH, format_size(s.total_unpacked), false);
    line(MSG_INFO_PACKED_LENGTH, format_size(s.total_packed), false);
    line(MSG_PROGRESS_RATIO, format_ratio(s.total_packed, s.total_unpacked), false);
    // The high byte is the major and the low byte the minor version, so 0x0200 is shown as 2.0.
    line(MSG_INFO_VERSION_TO_EXTRACT,
         format_text("%d.%d", p.version_extract >> 8, p.version_extract & 0xFF), false);
    line(MSG_INFO_HOST_OS, host_name(p.host), false);
    heading(21, 52, message(MSG_INFO_SECOND_DIRECTORY_SHORT));
}

} // namespace

uint64_t free_space(const std::string& path) {
    struct statvfs sv {};
    if (path.empty() || statvfs(path.c_str(), &sv) != 0) return 0;
    // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize. Widening
    // both factors first keeps the product from overflowing a 32-bit type.
    return uint64_t(sv.f_bavail) * uint64_t(sv.f_frsize);
}

uint64_t free_memory() {
    FileDescriptor fd(open_read("/proc/meminfo"));
    if (!fd.valid()) return 0;
    char buf[4096];
    // One byte is held back for the terminator that strstr and sscanf need.
    ptrdiff_t n = read_fully(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* p = strstr(buf, "MemAvailable:");
    if (!p) return 0;
    unsigned long long kb = 0;
    // 13 is the length of "MemAvailable:", and %llu skips the blanks before the number. The figure
    // is in units of 1024 bytes.
    if (std::sscanf(p + 13, "%llu", &kb) != 1) return 0;
    return uint64_t(kb) * 1024;
}

// The need grows with b, so the loop can stop at the first size that does not fit. With 8388608
// bytes free, adding allows b = 19 (need 7372220) but not 20 (need 10517948), while extracting
// reaches the limit of 22.
int largest_dictionary(uint64_t free_bytes, bool adding) {
    int best = 0;
    for (int b = 1; b <= 22; b++) {
        uint64_t d = uint64_t(1) << b;
        uint64_t need = adding ? 6 * d + 4226492 : d + 98304;
        if (need > free_bytes) break;
        best = b;
    }
    return best < 15 ? 0 : best;
}

// Exponent 15 gives 32768 / 1024 = 32K. Exponents above 22 are shown as 4096K and those below 15
// as 0K.
std::string dictionary_name(int exponent) {
    if (exponent < 15) return "0K";
    return std::to_string((1u << std::min(exponent, 22)) / 1024) + "K";
}

std::string location_text(int which) {
    const Location& loc = shell().loc[which];
    std::string t = loc.in_archive() ? split_path(loc.archive).directory : loc.path;
    if (loc.in_archive()) {
        while (t.size() > 1 && t.back() == '/') t.pop_back();
        // The root already ends in a slash and gets no second one: "/" gives "/a.koz", while
        // "/home/" is first trimmed and gives "/home/a.koz".
        if (t != "/") t += "/";
        t += split_path(loc.archive).name;
        if (!loc.archive_dir.empty()) t += "/" + to_system_path(loc.archive_dir);
    }
    return t;
}

void draw_locations() {
    ShellState& s = shell();
    // A second location that has no path yet starts as a copy of the current one. This must come
    // before location_text reads it below.
    if (s.second().path.empty()) s.second() = s.here();
    int edge = list_edge();
    // Redraws the border and its joint with the divider, so nothing of a longer earlier path
    // remains beside the new one.
    con_fill(1, 0, 78, 0, col(1), col(2), 0xCD);
    con_fill(edge, 0, edge, 0, col(1), col(2), 0xCB);
    // 74 characters and the two blanks make at most 76 cells, which fit between the frame corners.
    std::string cur = " " + shorten_name(screen_text(location_text(s.current)), 74) + " ";
    con_write_attr((SCREEN_COLS - int(cur.size())) / 2, 0, col(3), col(4), cur);
    // The tall row is 45, not the 44 that prow(22) would give.
    int y = tall() ? 45 : 22;
    con_fill(edge + 1, y, 78, y, col(1), col(2), ' ');
    std::string sec = shorten_name(screen_text(location_text(1 - s.current)), size_t(76 - edge));
    con_write_attr(edge + 2, y, col(3), s.second().in_archive() ? col(6) : col(4), sec);
}

void draw_info_panel() {
    if (shell().here().in_archive())
        draw_archive_panel();
    else
        draw_directory_panel();
    // The panel has just been blanked, so the cursor-file line is marked as due again.
    shell().cursor_info_due = true;
}

// Later parts are drawn over earlier ones: the divider and its joints go on top of the frame. The
// frame also covers the top line, so draw_locations has to run after this function for the paths
// to show.
void draw_screen() {
    con_select_colours(settings().colour);
    int bottom = screen_rows - 2;
    con_fill(0, 0, con_screen().width() - 1, con_screen().height() - 1, 0, 7, ' ');
    draw_frame(0, 0, 79, bottom, col(1), col(2));
    int edge = list_edge();
    con_fill(edge, 1, edge, bottom - 1, col(1), col(2), 0xBA);
    con_fill(edge, 0, edge, 0, col(1), col(2), 0xCB);
    con_fill(edge, bottom, edge, bottom, col(1), col(2), 0xCA);
    draw_list_header();
    draw_info_panel();
}

void show_cursor_file_info() {
    ShellState& s = shell();
    if (s.here().in_archive()) return;
    int y = prow(10);
    // Blanking comes before the checks, so the line is empty when the cursor moves to something
    // that is not an archive.
    con_fill(40, y, 78, y, col(1), col(2), ' ');
    Entry* e = cursor_entry();
    // The cheap checks come first, so probe_archive runs just for entries marked as archives, and
    // only while the setting is on.
    if (!e || !settings().archive_info || !(e->attr & ENTRY_ARCHIVE)) return;
    ArchiveProperties p;
    if (!probe_archive(join_path(s.here().path, e->name), p)) return;
    int kind_msg = MSG_KIND_ARCHIVE;
    // The order matters: all three properties are tested first, then pairs, then single ones.
    // Testing p.solid earlier would report a solid SFX archive as merely solid.
    if (p.sfx && p.solid && p.multivolume)
        kind_msg = MSG_KIND_SOLID_SFX_VOLUME;
    else if (p.sfx && p.solid)
        kind_msg = MSG_KIND_SOLID_SFX;
    else if (p.solid && p.multivolume)
        kind_msg = MSG_KIND_SOLID_VOLUME;
    else if (p.sfx && p.multivolume)
        kind_msg = MSG_KIND_SFX_VOLUME;
    else if (p.solid)
        kind_msg = MSG_KIND_SOLID;
    else if (p.sfx)
        kind_msg = MSG_KIND_SFX;
    else if (p.multivolume)
        kind_msg = MSG_KIND_VOLUME;
    con_write(41, y, format_text("%s %s", message(kind_msg), shorten_name(e->shown, 16).c_str()));
    con_write_right(77, y, format_text("%s %s", message(MSG_INFO_TYPE), "KOZ"));
}

void panel_click() {
    ShellState& s = shell();
    // In a tall layout screen rows 28 and 29 both map to panel row 14, so the gap below a line
    // belongs to it.
    int r = tall() ? mouse.row / 2 : mouse.row;
    bool dir = !s.here().in_archive();
    Settings& st = settings();
    // A press on the second directory becomes a Tab or Shift+Tab key in last_key, left for the
    // caller to act on. It is tested before the archive check, so it works in both panels.
    if (r >= 21 && r <= 23) {
        if (mouse.buttons & 1)
            last_key = KEY_TAB;
        else
            last_key = KEY_SHIFT_TAB;
        return;
    }
    // The rows below are settings in the directory panel; inside an archive they hold facts that
    // cannot be toggled.
    if (!dir) return;
    switch (r) {
    case 14:
        st.solid = !st.solid;
        break;
    case 15:
        st.use_v20 = !st.use_v20;
        // The four V20 sub-options are set along with the main switch, so a click turns them all
        // on or all off.
        st.v20_delta = st.v20_exe = st.v20_pic = st.v20_sound = st.use_v20;
        break;
    case 17:
        st.recovery_record = !st.recovery_record;
        break;
    case 19:
        // Without an identity the setting stays as it is and an error is raised instead.
        if (startup_state().av_identity.empty())
            set_error(ERR_INVALID);
        else
            st.authenticity = !st.authenticity;
        break;
    case 20:
        st.main_comment = !st.main_comment;
        break;
    default:
        break;
    }
    s.settings_changed = true;
}
