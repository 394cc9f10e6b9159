// The pieces both repair stages share: the damaged file as a read-only source (its committed
// bytes), the break test, the rules for the output's name (never the damaged archive itself;
// an existing file only after the question or -y) and the CRC test of the finished output.
#include "writer/repair_internal.h"

#include "extract/engine.h"
#include "format/reader.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"
#include "writer/writer_internal.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace writer_detail;

namespace repair_detail {

bool RepairSource::open(const std::string& name) {
    path = name;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    view.load(name, fd);
    size = view.length();
    return true;
}

void RepairSource::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ptrdiff_t RepairSource::read_at(uint8_t* out, size_t n, uint64_t offset) const {
    if (offset >= size) return 0;
    n = size_t(std::min<uint64_t>(n, size - offset));
    size_t done = 0;
    while (done < n) {
        ptrdiff_t r = view.read_at(fd, out + done, n - done, offset + done);
        if (r < 0) return -1;
        if (r == 0) break;
        done += size_t(r);
    }
    return ptrdiff_t(done);
}

bool RepairSource::read_all(uint8_t* out, size_t n, uint64_t offset) const {
    return read_at(out, n, offset) == ptrdiff_t(n);
}

bool repair_may_go_on() {
    if (has_error()) return false;
    if (break_requested() || ui().poll() != 0) {
        set_error(ERR_USER_BREAK);
        return false;
    }
    return true;
}

bool may_write_output(const RepairRequest& r, const RepairSource& src, OutputPermission& p) {
    if (p.asked) return p.allowed;
    p.asked = true;
    struct stat out {
    }, in{};
    if (::stat(r.output.c_str(), &out) != 0) {
        p.allowed = true;
        return true;
    }
    p.exists = true;
    if (::fstat(src.fd, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        // The repair never writes over the archive it repairs.
        ui().error_box(message(MSG_ERROR_WHILE_OPENING), shown(r.output, NAME_WIDTH_WRITE));
        set_error(ERR_OPEN);
        return false;
    }
    int answer = ANSWER_ALWAYS;
    if (!r.assume_yes)
        answer = ui().query(message(MSG_CREATE_NEW_ARCHIVE_TITLE),
                            message(MSG_EXISTING_ARCHIVE_OVERWRITE), shown(r.output, 40));
    if (answer == ANSWER_CANCEL) {
        set_error(ERR_USER_BREAK);
        return false;
    }
    if (answer != ANSWER_YES && answer != ANSWER_ALWAYS) {
        set_error(ERR_OPEN);
        return false;
    }
    p.allowed = true;
    return true;
}

bool test_output(const std::string& output) {
    if (has_error()) return false;
    ArchiveReader reader;
    Selection everything;
    ExtractSettings es;
    es.extract = false;
    ExtractTotals t;
    bool ok = extract_archive(reader, everything, output, es, t);
    if (!ok && error_code() == ERR_NO_FILES) {
        // An archive without files has nothing to test.
        clear_error();
        ok = true;
    }
    if (ok && t.crc_errors == 0) return true;
    if (!has_error() || error_code() == ERR_NO_FILES) {
        clear_error();
        set_error(ERR_BROKEN);
    }
    return false;
}

} // namespace repair_detail
