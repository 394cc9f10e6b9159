// The test after a change (see saved_archive_test.h).
#include "writer/saved_archive_test.h"

#include "extract/engine.h"
#include "format/reader.h"

namespace {

// Windows searched for the main header, as when the archive was opened for the change.
constexpr int SEARCH_WINDOWS = 1024;

} // namespace

bool test_saved_archive(const std::string& path, bool assume_yes, const PasswordBuffer* password) {
    ReaderOptions ro;
    ro.max_windows = SEARCH_WINDOWS;
    ro.assume_yes = assume_yes;
    ArchiveReader reader(ro);
    Selection everything;
    ExtractSettings es;
    es.extract = false;
    es.assume_yes = assume_yes;
    if (password) {
        es.password = *password;
        es.use_current_password = true;
    }
    ExtractTotals t;
    return extract_archive(reader, everything, path, es, t) && t.crc_errors == 0;
}
