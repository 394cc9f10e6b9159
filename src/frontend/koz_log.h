// The archiver's output and error logs: files that grow over many runs and receive a copy of
// every output line (output log: "LogFile" of KOZ.CFG, or the switch -out) or of every error
// line (error log: the switch -err). Each log opened gets a header with the local time and
// the program's command line (the text of a "-p" password switch masked).
#pragma once

#include <string>
#include <vector>

// The header written when a log is opened: an empty line, "------------- MM/DD/YY HH:MM:SS
// KOZ <version> Dec 02 2000  10:27:05 -------------", then " command line:" with the program
// path and every argument behind a blank each.
std::string log_header(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& time_stamp);
// The local time as "MM/DD/YY HH:MM:SS".
std::string log_time_stamp();
// An argument as the log shows it: "-p" followed by anything becomes "-p***".
std::string masked_argument(const std::string& argument);

// Opens `name` (system path) for appending, creating it when missing, and writes the header.
// Returns the descriptor, or -1 after printing "Error opening output file" with the name and
// setting the usage-error flag (the previous log then stays in use).
int open_log(const std::string& name, const std::string& program,
             const std::vector<std::string>& argv);
