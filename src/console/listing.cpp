// Listing ("l", "v"), the console display of comments and the authenticity line.
#include "console/listing.h"

#include "codec/decode/comment_decoder.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

#include <cstdio>

namespace {

// Turns file headers and coded comments into lines on the shared console from ui(). list_archive
// drives a listing: it opens the archive, walks its blocks and hands each accepted file to
// list_entry, which adds to the caller's totals and prints what listing_line builds. Archive
// comments from the open hook and file comments of a verbose listing meet in show_comment, which
// decodes them, and show_comment_text, which filters and prints them line by line. The console's
// pager state is shared by both paths, so leaving the pager in a comment also ends the block loop.
constexpr char SEPARATOR = '\xB3';
constexpr char MARK_CONT_PREV = '\x11';
constexpr char MARK_CONT_NEXT = '\x10';
// Columns of a listing line before the name, plus one kept free at the right edge.
constexpr size_t LINE_BEFORE_NAME = 44 + 1;
// Narrowest name column on a very narrow terminal.
constexpr size_t MIN_NAME_WIDTH = 12;

bool is_final_allowed(char c) {
    // Colours (m) and cursor movement (up, down, forward, back, position).
    return c == 'm' || c == 'A' || c == 'B' || c == 'C' || c == 'D' || c == 'H' || c == 'f';
}

// Keeps printable text, tabs, line feeds and the colour and cursor-movement sequences
// ESC "[" digits/";" final; drops carriage returns and other sequences; other control
// characters become "?".
std::string clean_comment(std::string_view text, bool& has_escape) {
    std::string out;
    has_escape = false;
    for (size_t i = 0; i < text.size(); i++) {
        // Unsigned, so that code page 437 characters from 0x80 up pass the c >= 0x20 test below;
        // as negative values they would turn into "?".
        unsigned char c = (unsigned char)text[i];
        if (c == 0x1B) {
            size_t j = i + 1;
            if (j < text.size() && text[j] == '[') {
                j++;
                // Parameters may be absent: for ESC "[1;31m" j stops on "m", for ESC "[m" it stops
                // there at once.
                while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';'))
                    j++;
                if (j < text.size() && is_final_allowed(text[j])) {
                    out.append(text.substr(i, j - i + 1));
                    has_escape = true;
                    // j stands on the final character and the loop's own i++ steps past it, so the
                    // sequence is not read a second time as text.
                    i = j;
                    continue;
                }
                if (j < text.size() && (unsigned char)text[j] >= 0x40 &&
                    (unsigned char)text[j] <= 0x7E) {
                    // For example ESC "[2J": "J" is a valid final character but not an allowed
                    // one, so nothing of the sequence is kept.
                    i = j; // another complete sequence: dropped whole
                    continue;
                }
            }
            // Only the ESC itself goes; the characters after it are read again as ordinary text.
            continue; // a lone ESC
        }
        if (c == '\r') continue;
        if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) {
            out += char(c);
        } else {
            out += '?';
        }
    }
    return out;
}

} // namespace

std::string listing_line(const BlockHeader& h, std::string_view shown_name) {
    uint32_t t = h.file_time();
    uint16_t flags = h.flags();
    std::string packed = format_size_column(h.packed_size(), 0);
    std::string unpacked = format_size_column(h.unpacked_size(), 0);
    // Integer division drops the last digit, so 437 is shown as 43%.
    int ratio = ratio_permille(h.packed_size(), h.unpacked_size()) / 10;
    std::string line(512 + shown_name.size(), '\0');
    // The year field of a DOS time counts from 1980: 23 stands for 2003, and (23 + 80) % 100 gives
    // 3, which the zero filling below turns into "03".
    int n = std::snprintf(
        line.data(), line.size(), "%2d.%2d.%2d%c%2d:%2d%c%c%c%s%c%s%c%4d%%%c%c", dos_day(t),
        dos_month(t), int(((t >> 25) + 80) % 100), SEPARATOR, dos_hour(t), dos_minute(t), SEPARATOR,
        (flags & FILE_CONT_PREV) ? MARK_CONT_PREV : ' ',
        (flags & FILE_CONT_NEXT) ? MARK_CONT_NEXT : ' ', packed.c_str(), SEPARATOR,
        unpacked.c_str(), SEPARATOR, ratio, SEPARATOR, (flags & FILE_ENCRYPTED) ? '*' : ' ');
    // Cuts off the unused NUL bytes so that the name follows the last column directly; a failed
    // snprintf leaves an empty string.
    line.resize(n > 0 ? size_t(n) : 0);
    // Date (8), separator, time (5) and separator make 15 characters. Going further would put
    // zeros into blank continuation marks and size columns.
    for (size_t i = 0; i < 15 && i < line.size(); i++)
        if (line[i] == ' ') line[i] = '0';
    line.append(shown_name);
    return line;
}

namespace {

// Names are shown whole through a pipe or into a file; on a terminal they are shortened
// only to what its width leaves after the columns (35 characters on 80 columns).
std::string fitted_name(std::string_view name) {
    size_t columns = ui().output_columns();
    std::string shown = visible_name(name);
    if (columns == 0) return shown;
    // The comparison also keeps the unsigned subtraction from wrapping: 50 columns are not more
    // than 45 + 12, so the name gets the minimum of 12.
    size_t width =
        columns > LINE_BEFORE_NAME + MIN_NAME_WIDTH ? columns - LINE_BEFORE_NAME : MIN_NAME_WIDTH;
    return shorten_name(shown, width);
}

void list_entry(const BlockHeader& h, bool verbose, ListTotals& totals) {
    std::string_view part = h.name();
    if (!verbose) {
        // "docs\a.txt" is listed as "a.txt"; a name without a separator stays whole.
        size_t cut = part.find_last_of('\\');
        if (cut != std::string_view::npos) part = part.substr(cut + 1);
    }
    // Counted before printing, so a file whose line the pager drops is still in the totals.
    totals.unpacked += h.unpacked_size();
    totals.packed += h.packed_size();
    totals.files += 1;
    ui().print_line_paged(listing_line(h, fitted_name(part)));
    if (verbose && h.has_flag(FLAG_COMMENT)) {
        std::span<const uint8_t> c = h.comment();
        show_comment(c.data(), c.size(), true);
    }
}

} // namespace

bool list_archive(ArchiveReader& reader, const std::string& archive_name, bool verbose,
                  bool show_comments, const NamePredicate& selected, ListTotals& totals) {
    reader.set_forbid_volume_switch(true);
    // Has to be set before open_archive, as the comment and authenticity displays come from this
    // hook and belong above the heading.
    reader.set_open_hook(show_open_displays);
    if (!reader.open_archive(archive_name, true, show_comments, true)) {
        reader.close_archive();
        return false;
    }
    Interaction& io = ui();
    std::string heading = message(MSG_CONTENTS_OF);
    if (reader.properties().locked) heading += message(MSG_LOCKED);
    heading += ' ';
    heading += message(MSG_ARCHIVE_WORD);
    heading += ' ';
    heading += fitted_name(archive_name);
    io.print_line_paged(heading);
    io.print_line_paged("");
    io.print_line_paged(message(MSG_LIST_HEADING));
    io.print_line_paged("");

    // The order matters: a pending key event or a left pager ends the loop before another block is
    // read.
    while (io.poll() == 0 && !io.pager_left() && reader.read_next_block()) {
        const BlockHeader& h = reader.header();
        if (!h.is_file()) continue;
        std::string_view stored = h.name();
        // An empty predicate selects every file.
        if (!h.is_directory() && (!selected || selected(stored))) list_entry(h, verbose, totals);
        // A run cut by the end of the volume: the blocks that followed it are missing.
        if (reader.data_run_cut()) reader.report_broken_entry(stored);
    }
    reader.close_archive();
    reader.set_forbid_volume_switch(false);
    // The error state belongs to the process, not to this archive, so an error still pending from
    // earlier gives false too.
    return !has_error();
}

void show_comment(const uint8_t* coded, size_t size, bool is_file_comment) {
    show_comment_text(expand_comment(coded, size), is_file_comment);
}

void show_comment_text(std::string_view text, bool is_file_comment) {
    Interaction& io = ui();
    io.clear_progress();
    io.print_line(message(is_file_comment ? MSG_FILE_COMMENT : MSG_MAIN_COMMENT));
    bool has_escape = false;
    std::string clean = clean_comment(text, has_escape);
    // Added before the text is split, so it leaves with the last line and kept colours do not run
    // on into later output.
    if (has_escape) clean += "\x1b[0m";
    size_t start = 0;
    // Prints at least one line: an empty text gives one blank line, and "a\nb\n" gives "a", "b"
    // and a blank one.
    for (;;) {
        size_t end = clean.find('\n', start);
        io.print_line_paged(std::string_view(clean).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    io.pause();
}

void show_open_displays(const ArchiveReader& reader, bool show_comments) {
    const ArchiveProperties& p = reader.properties();
    const std::vector<uint8_t>& comment = reader.archive_comment();
    if (show_comments && p.has_comment && !comment.empty())
        show_comment(comment.data(), comment.size(), false);
    if (reader.options().show_authenticity && p.has_av) show_authenticity(p);
}

void show_authenticity(const ArchiveProperties& p) {
    // Repeated here because this function can also be called without show_open_displays, which
    // makes the same test.
    if (!p.has_av) return;
    uint32_t t = p.creation_time;
    char line[256];
    // The version holds its major number above the low byte: 0x0203 prints as 2.3. Longer
    // catalogue texts are cut to fit the buffer.
    std::snprintf(line, sizeof line, "%s %d.%d.%d %s %d.%d %s", message(MSG_CREATED_ON), dos_day(t),
                  dos_month(t), dos_year(t), message(MSG_WITH_VER), p.version_created >> 8,
                  p.version_created & 0xFF, message(MSG_BY));
    ui().print_line(line);
    ui().status(shorten_name(visible_name(p.av_text, false), 50), "", false);
    ui().delay(500);
}
