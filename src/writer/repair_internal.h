// Pieces shared by the two repair stages (repair.cpp, repair_scan.cpp), defined in
// repair_support.cpp: the damaged file as a read-only source, the output's name check and
// overwrite question, and the CRC test of the finished output.
#pragma once

#include "format/journal.h"
#include "writer/recovery_command.h"

#include <cstdint>
#include <string>

namespace repair_detail {

// The damaged archive, open read-only: its committed bytes (a change under way, or one that
// was killed, is not seen; the file itself is never written).
struct RepairSource {
    int fd = -1;
    std::string path;
    CommittedView view;
    uint64_t size = 0;

    bool open(const std::string& name);
    void close();
    // Reads up to `n` bytes at `offset`; the count (short at the end) or -1.
    ptrdiff_t read_at(uint8_t* out, size_t n, uint64_t offset) const;
    // Reads exactly `n` bytes; false on a read error or the end of the file.
    bool read_all(uint8_t* out, size_t n, uint64_t offset) const;
};

// Whether the output may be written, asked at most once per repair: never over the damaged
// archive itself (same file), and an existing file only after "Create new archive" / "Found
// existing archive-file, overwrite" (or -y). `exists` tells whether one is there.
struct OutputPermission {
    bool asked = false;
    bool allowed = false;
    bool exists = false;
};
bool may_write_output(const RepairRequest& r, const RepairSource& src, OutputPermission& p);

// Tests every file of the finished output (CRC). False, with ERR_BROKEN and the names of
// the files that failed reported by the test, when any did.
bool test_output(const std::string& output);

// Breaks: Esc or Ctrl+C sets ERR_USER_BREAK; true while the repair may go on.
bool repair_may_go_on();

} // namespace repair_detail

// The stages (each returns how it ended).
enum RepairStage : int {
    STAGE_REPAIRED = 0,  // the output is complete
    STAGE_NO_RECORD = 1, // no usable record: the scan follows
    STAGE_CANNOT = 2,    // the record cannot repair it: the scan follows
    STAGE_FAILED = 3,    // an error is set (not damaged, read error, break): stop
};
RepairStage repair_by_recovery_record(const RepairRequest& r, repair_detail::RepairSource& src,
                                      repair_detail::OutputPermission& permission);
RepairStage repair_by_scanning(const RepairRequest& r, repair_detail::RepairSource& src,
                               repair_detail::OutputPermission& permission);
