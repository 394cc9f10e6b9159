// Fuzz target for the extraction engine: arbitrary bytes are taken as an archive, which is
// extracted with paths ("x") and without ("e") into a fresh output directory, and tested. The
// output directory lies three levels down in a private sandbox whose other directories are
// read-only and hold one file that must stay as it is; after every run the whole sandbox is
// walked: anything outside the output directory other than that skeleton, or anything inside
// it that is neither a plain file nor a directory, aborts, as does a new name in the working
// directory (which stays where libFuzzer started, since it writes its corpus there). The
// stored-name cleaning is also driven directly with the input as a name: its result must be a
// relative path without empty,
// "." or ".." components, backslashes or NUL bytes.
#include "extract/engine.h"
#include "extract/selection.h"
#include "fixtures/quiet_interaction.h"
#include "format/reader.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The sandbox: <root>/a.koz, <root>/d1/d2/d3/keep.txt and the output directory
// <root>/d1/d2/d3/out. Plain buffers, so that the clean-up at exit never meets a destroyed
// string.
char g_root[256];
char g_out[320];
char g_archive[320];
const char KEEP[] = "keep";

[[noreturn]] void fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "fuzz_extract: %s: %s\n", what, path.c_str());
    std::abort();
}

// Removes everything below `dir` (made writable first: the engine keeps read-only modes).
void empty_directory(const std::string& dir) {
    chmod(dir.c_str(), 0700);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            empty_directory(p);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
    closedir(d);
}

// Inside the output directory: only plain files and directories.
void check_inside(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) fail("output directory gone", dir);
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) fail("cannot stat", p);
        if (S_ISDIR(st.st_mode))
            check_inside(p);
        else if (!S_ISREG(st.st_mode))
            fail("neither file nor directory in the output", p);
    }
    closedir(d);
}

// The entries of `dir` are exactly `want` (a list of names ending with an empty one).
void check_exactly(const std::string& dir, const char* const* want) {
    DIR* d = opendir(dir.c_str());
    if (!d) fail("sandbox directory gone", dir);
    int seen = 0;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        bool known = false;
        for (const char* const* w = want; **w; w++) known |= n == *w;
        if (!known) fail("written outside the output directory", dir + "/" + n);
        seen++;
    }
    closedir(d);
    int expected = 0;
    for (const char* const* w = want; **w; w++) expected++;
    if (seen != expected) fail("sandbox entry missing", dir);
}

// Names in the working directory when the target started.
std::vector<std::string>* g_cwd_names = nullptr;

std::vector<std::string> names_in(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void check_sandbox() {
    for (const std::string& n : names_in("."))
        if (!std::binary_search(g_cwd_names->begin(), g_cwd_names->end(), n))
            fail("written into the working directory", n);
    const std::string root = g_root;
    static const char* const in_root[] = {"a.koz", "d1", ""};
    static const char* const in_d1[] = {"d2", ""};
    static const char* const in_d2[] = {"d3", ""};
    static const char* const in_d3[] = {"keep.txt", "out", ""};
    check_exactly(root, in_root);
    check_exactly(root + "/d1", in_d1);
    check_exactly(root + "/d1/d2", in_d2);
    check_exactly(root + "/d1/d2/d3", in_d3);
    const std::string keep = root + "/d1/d2/d3/keep.txt";
    struct stat st;
    if (lstat(keep.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 4)
        fail("sandbox file changed", keep);
    char buf[8] = {};
    FILE* f = std::fopen(keep.c_str(), "rb");
    if (!f || std::fread(buf, 1, sizeof buf, f) != 4 || std::memcmp(buf, KEEP, 4) != 0)
        fail("sandbox file changed", keep);
    std::fclose(f);
    check_inside(g_out);
}

void remove_sandbox() {
    const std::string root = g_root;
    for (const char* d : {"", "/d1", "/d1/d2", "/d1/d2/d3"}) chmod((root + d).c_str(), 0700);
    empty_directory(root);
    rmdir(root.c_str());
}

bool make_sandbox() {
    const char* tmp = getenv("TMPDIR");
    std::snprintf(g_root, sizeof g_root, "%s/fuzz_extract_XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(g_root)) return false;
    const std::string root = g_root;
    std::snprintf(g_archive, sizeof g_archive, "%s/a.koz", g_root);
    std::snprintf(g_out, sizeof g_out, "%s/d1/d2/d3/out", g_root);
    for (const char* d : {"/d1", "/d1/d2", "/d1/d2/d3", "/d1/d2/d3/out"})
        if (mkdir((root + d).c_str(), 0700) != 0) return false;
    FILE* f = std::fopen((root + "/d1/d2/d3/keep.txt").c_str(), "wb");
    if (!f || std::fwrite(KEEP, 1, 4, f) != 4 || std::fclose(f) != 0) return false;
    // Read-only around the output directory (the archive is rewritten by this process only).
    for (const char* d : {"/d1", "/d1/d2", "/d1/d2/d3"}) chmod((root + d).c_str(), 0555);
    std::atexit(remove_sandbox);
    return true;
}

bool write_archive(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_archive, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void check_clean_name(const uint8_t* data, size_t size, bool last_only) {
    const std::string name =
        clean_output_name(std::string_view(reinterpret_cast<const char*>(data), size), last_only);
    if (name.empty()) return;
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
        fail("cleaned name keeps a NUL or a backslash", name);
    if (last_only && name.find('/') != std::string::npos)
        fail("cleaned last component has a separator", name);
    size_t from = 0;
    for (;;) {
        const size_t to = name.find('/', from);
        const std::string part = name.substr(from, to == std::string::npos ? to : to - from);
        if (part.empty() || part == "." || part == "..")
            fail("cleaned name has an empty, . or .. component", name);
        if (to == std::string::npos) break;
        from = to + 1;
    }
}

void run(bool extract, bool no_paths) {
    reset_process_state();
    ArchiveReader reader;
    Selection selection;
    if (selection.build_selection(reader, g_archive, extract)) {
        ExtractSettings settings;
        settings.extract = extract;
        settings.no_paths = no_paths;
        settings.output_base = g_out;
        settings.overwrite = true; // names that clean to one path replace each other
        settings.overwrite_protected = true;
        ExtractTotals totals;
        extract_archive(reader, selection, g_archive, settings, totals);
    }
    check_sandbox();
    empty_directory(g_out);
    chmod(g_out, 0700);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietInteraction quiet;
    static bool ready = [] {
        load_catalogue("/nonexistent-koz-dir/", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                       DEKOZ_END_MARKER);
        quiet.cancel_is_break = true; // a question for the next volume ends the run
        process().ui = &quiet;
        umask(022);
        g_cwd_names = new std::vector<std::string>(names_in("."));
        return make_sandbox();
    }();
    if (!ready) return 0;

    check_clean_name(data, size, false);
    check_clean_name(data, size, true);

    if (!write_archive(data, size)) return 0;
    run(true, false);
    run(true, true);
    run(false, false);
    reset_process_state();
    return 0;
}
