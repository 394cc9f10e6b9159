// Code page 437 and the terminal. Catalogue texts are code page 437 and are written as UTF-8
// (0xB3 becomes "│", 0x10 "►"); typed UTF-8 letters map back to code page 437. Before anything
// reaches a terminal it passes terminal_text(), so that no raw control byte or escape sequence
// of file data, a name or a comment can act on the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character of each of the 256 code page 437 codes (0x00 is U+0000; 0x01..0x1F
// and 0x7F are the code page's glyphs: 0x01 "☺", 0x10 "►", 0x11 "◄", 0x7F "⌂").
char32_t cp437_to_unicode(uint8_t code);
// The code page 437 code of a Unicode character, or -1 when the code page has none
// (0x20..0x7E map to themselves; controls below 0x20 are not mapped).
int unicode_to_cp437(char32_t c);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

// Every byte as its code page 437 glyph in UTF-8, except that LF, CR, TAB, BS, BEL and ESC
// stay as they are.
std::string cp437_to_utf8(std::string_view text);

// The console's output filter. Bytes that already form a well-formed UTF-8 character (names
// made on a Linux file system are stored byte for byte) pass unchanged, except C1 controls;
// every other byte of 0x80 and above is its code page 437 glyph. LF, CR, TAB, BS and BEL pass;
// an ESC passes only as the start of a complete colour (SGR) or cursor-movement sequence; any
// other control byte and 0x7F become their code page 437 glyphs (so the listing marks 0x10 and
// 0x11 show as "►" and "◄").
std::string terminal_text(std::string_view text);

// A name for the console: every control character (below 0x20 and 0x7F) becomes "?".
std::string sanitize_name(std::string_view name);

// A comment for the console: keeps text, line ends (CR, LF), TAB and the escape sequences for
// colour (ESC [ ... m) and cursor movement (ESC [ ... A B C D E F G H f s u, ESC 7 / ESC 8);
// every other escape sequence is dropped whole, and every other control byte becomes its code
// page 437 glyph in UTF-8 (a NUL a blank), so it is shown, never acted on.
std::string sanitize_comment(std::string_view comment);
