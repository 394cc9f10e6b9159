// The archive-level recovery record commands: adding a record to an existing archive
// (command rr, and lock or convert-to-SFX with -rr) and repairing a damaged archive into a
// new file (command r; repair.cpp and repair_scan.cpp).
#pragma once

#include "writer/archive_writer.h"

#include <string>

// Adds a recovery record to the archive at `path`. An archive that already carries one
// (MAIN_RECOVERY and a record at its end) is left as it is; otherwise MAIN_RECOVERY is set
// and the record written at the end, both in one change that a failure rolls back whole.
// The archive may be locked (a record does not change its contents). False (error set) on
// failure.
bool add_recovery_record(const std::string& path, const WriterOptions& options);
// The same through the caller's writer (not yet opened).
bool add_recovery_record(ArchiveWriter& w, const std::string& path);

struct RepairRequest {
    std::string archive;     // the damaged file (system path)
    std::string output;      // "Repaired.koz" in its place (system path)
    bool assume_yes = false; // -y: an existing output is replaced without the question
    WriterOptions writer;    // temporary directory etc. for the scan's new archive
};

// Repairs `archive` into `output`: by its recovery record when it has a usable one, else (or
// when the record cannot repair it) by scanning for headers. The damaged file is only read.
// A repair is claimed ("Archive repaired") only after the output's protected area matched
// the record and every file of the output passed its CRC test; otherwise what could not be
// recovered is reported and the run ends with ERR_BROKEN. True when the repair is complete.
bool repair_archive(const RepairRequest& request);
