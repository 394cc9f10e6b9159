// The closing lines of a listing, test or extraction run, shared by both programs.
#pragma once

#include <cstdint>
#include <string>

// "<verb>: <n> files, totaling <size> bytes (compressed <size>)"; `verb_message` is the
// catalogue line of "listed", "tested", "extracted" or "added".
std::string run_summary_line(int verb_message, uint64_t files, uint64_t unpacked, uint64_t packed);
// "Got CRC check errors on <n> file(s)." or "" when there were none.
std::string crc_error_line(uint64_t crc_errors);
