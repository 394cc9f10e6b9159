// The closing lines of a run, from the catalogue's format lines.
#include "console/run_summary.h"

#include "texts/catalogue.h"
#include "texts/format_text.h"
#include "texts/numbers.h"

// Fills catalogue format lines with a run's counts; the size strings are temporaries that live
// only until the format call has returned.
std::string run_summary_line(int verb_message, uint64_t files, uint64_t unpacked, uint64_t packed) {
    return format_text(message(MSG_SUMMARY_FORMAT), message(verb_message), int(files),
                       format_size(unpacked).c_str(), format_size(packed).c_str());
}

std::string crc_error_line(uint64_t crc_errors) {
    if (crc_errors == 0) return std::string();
    // Exactly one error takes the singular word, two or more the plural.
    return format_text(message(MSG_CRC_ERRORS_FORMAT), int(crc_errors),
                       message(crc_errors == 1 ? MSG_FILE : MSG_FILES));
}
