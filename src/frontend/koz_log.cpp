// Opening the output and error logs and writing their headers.
#include "frontend/koz_log.h"

#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/version.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

std::string log_time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, so December 2000 (11 and 100) gives "12" and
    // "00". The remainders hold each field to two digits, so the text fits the buffer.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", (tm.tm_mon + 1) % 100,
                  tm.tm_mday % 100, tm.tm_year % 100, tm.tm_hour % 100, tm.tm_min % 100,
                  tm.tm_sec % 100);
    return text;
}

std::string masked_argument(const std::string& argument) {
    // A bare "-p" has no text to hide and passes unchanged; "-Pabc" becomes "-P***", which hides
    // the length too.
    if (argument.size() > 2 && argument[0] == '-' && (argument[1] == 'p' || argument[1] == 'P'))
        return argument.substr(0, 2) + "***";
    return argument;
}

std::string log_header(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& time_stamp) {
    std::string h = "\n\n------------- " + time_stamp + "   KOZ " + KOZ_VERSION_TEXT +
                    " Dec 02 2000  10:27:05 -------------\n ";
    h += message(MSG_COMMAND_LINE);
    h += ":";
    h += " " + program;
    for (const std::string& a : argv) h += " " + masked_argument(a);
    h += "\n";
    return h;
}

int open_log(const std::string& name, const std::string& program,
             const std::vector<std::string>& argv) {
    // An empty name takes the same error path as a failed open. O_CLOEXEC keeps the descriptor out
    // of programs started later.
    int fd =
        name.empty() ? -1 : ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::string line = message(MSG_ERROR_OPENING_OUTPUT);
        line += " ";
        line += name;
        ui().print_line(line);
        process().usage_error = true;
        return -1;
    }
    // run_command_line wipes its password switches only after the logs are open, so argv can still
    // hold one here and the masking in log_header must stay.
    std::string header = log_header(program, argv, log_time_stamp());
    write_fully(fd, header.data(), header.size()); // write errors on a log are not reported
    // The caller owns the descriptor and must close it.
    return fd;
}
