// The ratio table. Data sets are made in the process from fixed inputs, so the same build
// gives the same figures everywhere:
//   canterbury/<file>   each corpus file (read in name order): its body alone (non-solid) and
//                       within the solid stream of all corpus files in name order (solid);
//   canterbury.tar      the corpus files in one ustar archive (names, sizes; every other
//                       header field fixed: mode 644, owner 0, time 0);
//   abc-5M              5 MiB of "abc" repeated; zeros-1M, one byte repeated;
//   random-block-x4     100,000 random bytes four times (only a dictionary above 100K
//                       finds the repeats); random-1M, random bytes (std::mt19937, fixed
//                       seeds, bytes taken from the top of each 32-bit draw);
//   small-files-300     300 text-like files of 50 to 4,000 bytes, solid and non-solid.
// The grid is levels 1, 3, 5 x dictionaries 64K, 4096K; multi-file sets are packed solid and
// non-solid, single files once ("single"). Each figure is the size of the LZ77 body (the
// archive writer would store a file whose body is not smaller; the table shows the body
// anyway), and every run is decoded back and compared before its figures count.
//
// CSV: data_set,files,input_bytes,level,dictionary,mode,packed_bytes, one header line.
#include "ratio_table.h"

#include "pack_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the data sets in memory, packs them through pack_run and turns the body sizes into rows
// that are either written as CSV or compared with an earlier CSV. Both entry points take the same
// path: read_corpus, make_data_sets, then compute_rows once per pair of level and dictionary.
// write_ratio_table sorts the rows by `order` before writing, while check_ratio_table matches them
// to the table by `key` and ignores their order. A figure is only comparable if the input bytes
// are the same on each run, hence the sorted names, the fixed seeds and the fixed tar headers.
struct DataSet {
    std::string name;
    std::vector<std::string> file_names; // per-file rows when not empty
    std::vector<Bytes> files;
    bool multi = false; // packed solid and non-solid
};

// The full grid; the check can only narrow it, since it picks its levels and exponents from these
// two arrays.
const int LEVELS[] = {1, 3, 5};
const int DICTIONARIES[] = {16, 22};

// The exponent counts bytes and the label is in K, hence the 10 taken off: 16 gives 1 << 6 = "64K"
// and 22 gives 1 << 12 = "4096K". The exponent must be at least 10.
std::string dictionary_label(int bits) {
    return std::to_string(1 << (bits - 10)) + "K";
}

// Appends to `out` without clearing it, and may leave part of the file there when it returns
// false.
bool read_file(const std::string& path, Bytes& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error; ferror tells the two apart, so
    // a partly read file is not measured as if it were whole.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The regular files of `dir` in name order (byte order of the names).
bool read_corpus(const std::string& dir, DataSet& set) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st;
        // stat needs the directory in front of the name, and the regular-file test also drops "."
        // and ".." along with subdirectories.
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order, and the order matters: it sets the sequence of the solid
    // stream and of the tar members.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Bytes b;
        // One unreadable file fails the whole corpus, because leaving it out would shift the solid
        // figures of the files after it.
        if (!read_file(dir + "/" + name, b)) return false;
        // Names and contents are pushed together, so file_names[i] belongs to files[i]; make_tar
        // and compute_rows index both with the same number.
        set.file_names.push_back(name);
        set.files.push_back(std::move(b));
    }
    // A directory without regular files counts as a failure.
    return !names.empty();
}

// For width 8 and value 0644 the field becomes "0000644" and a NUL; for width 12 and value 512 it
// becomes "00000001000" and a NUL.
void put_octal(uint8_t* field, size_t width, uint64_t value) {
    // width - 1 digits and a NUL
    std::snprintf(reinterpret_cast<char*>(field), width, "%0*llo", int(width - 1),
                  static_cast<unsigned long long>(value));
}

// A ustar archive of the files: one 512-byte header each (name, size; the rest fixed), the
// data padded to 512 bytes, and two zero blocks at the end.
Bytes make_tar(const DataSet& set) {
    Bytes tar;
    for (size_t f = 0; f < set.files.size(); f++) {
        uint8_t h[512] = {};
        // At most 99 bytes of the name are copied, so the 100-byte name field keeps a closing zero
        // from the cleared header.
        std::memcpy(h, set.file_names[f].data(), std::min<size_t>(99, set.file_names[f].size()));
        put_octal(h + 100, 8, 0644);
        put_octal(h + 108, 8, 0);
        put_octal(h + 116, 8, 0);
        put_octal(h + 124, 12, set.files[f].size());
        put_octal(h + 136, 12, 0);
        h[156] = '0';
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        // The checksum is taken over the header with its own 8-byte field filled with spaces, so
        // this must come after the other fields are set and before the sum.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h) sum += b;
        // Six octal digits go to bytes 148 to 153 and snprintf puts the NUL at 154; the space at
        // 155 is stored separately to complete the field.
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        h[155] = ' ';
        tar.insert(tar.end(), h, h + 512);
        tar.insert(tar.end(), set.files[f].begin(), set.files[f].end());
        // Rounds up to a multiple of 512: with a 600-byte first file the size is 512 + 600 = 1112
        // and grows to 1536. A size that is already a multiple stays as it is.
        tar.resize((tar.size() + 511) & ~size_t(511), 0);
    }
    tar.resize(tar.size() + 1024, 0);
    return tar;
}

// `unit` must not be empty, as its size is the divisor. The last copy may be cut: 5 MiB is
// 5,242,880 bytes, which leaves 2 after division by 3, so the "abc" set ends in "ab".
Bytes repeated(const std::string& unit, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(unit[i % unit.size()]);
    return b;
}

// The C++ standard fixes the output sequence of mt19937 for a given seed, so the bytes do not
// depend on the library in use.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng() >> 24);
    return b;
}

// Draws words until at least `n` bytes are there, then cuts to exactly `n`, which can split the
// last word: a lone "archive " cut to 5 bytes leaves "archi". The generator is passed by
// reference, so each file continues the sequence where the one before it stopped.
Bytes text_file(std::mt19937& rng, size_t n) {
    static const char* const words[] = {
        "the ",     "archive ", "of ",  "compressed ", "files ", "and ",   "a ",
        "window ",  "match ",   "is ",  "found ",      "in ",    "block ", "code\n",
        "length, ", "table. ",  "KOZ ", "dictionary ", "solid ", "level "};
    Bytes b;
    while (b.size() < n) {
        // A plain remainder is used because the results of the standard distributions may differ
        // between libraries. Adding, removing or reordering words changes the small-files figures.
        const char* w = words[rng() % (sizeof words / sizeof words[0])];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// The position of a set in the returned vector is the first part of the sort order of its rows, so
// moving a set moves its rows in the written table.
std::vector<DataSet> make_data_sets(const DataSet& corpus) {
    std::vector<DataSet> sets;
    // The corpus set keeps its file names, which gives it one row per file; the sets made below
    // have none and get one row for the whole set.
    DataSet c = corpus;
    c.name = "canterbury";
    c.multi = true;
    sets.push_back(c);
    auto single = [&](const std::string& name, Bytes b) {
        DataSet s;
        s.name = name;
        s.files.push_back(std::move(b));
        sets.push_back(std::move(s));
    };
    single("canterbury.tar", make_tar(corpus));
    single("abc-5M", repeated("abc", size_t(5) << 20));
    single("zeros-1M", Bytes(size_t(1) << 20, 0));
    // Seed 2 here and seed 1 for random-1M keep the two random sets from starting with the same
    // bytes.
    Bytes block = random_bytes(100000, 2);
    Bytes four;
    for (int i = 0; i < 4; i++) four.insert(four.end(), block.begin(), block.end());
    single("random-block-x4", std::move(four));
    single("random-1M", random_bytes(size_t(1) << 20, 1));
    DataSet small;
    small.name = "small-files-300";
    small.multi = true;
    std::mt19937 rng(7);
    // The size is drawn before text_file runs, and the words come from the same generator, so one
    // changed draw alters all later files. The remainder is 0 to 3950, which gives sizes of 50 to
    // 4000.
    for (int i = 0; i < 300; i++) small.files.push_back(text_file(rng, 50 + rng() % 3951));
    sets.push_back(std::move(small));
    return sets;
}

// One figure of the table, either computed or read from the CSV. compute_rows fills it by
// position, so the order of the fields must match its initializer lists.
struct Row {
    std::string data_set;
    uint64_t files = 0;
    uint64_t input = 0;
    int level = 0;
    std::string dictionary;
    std::string mode;
    uint64_t packed = 0;
    // Order in the table: data set, file, level, dictionary, mode.
    std::tuple<size_t, size_t, int, int, int> order;

    // Holds what identifies a figure and leaves out the byte and file counts, so a figure with a
    // new size is reported as changed and not as one row gone and another new.
    std::tuple<std::string, int, std::string, std::string> key() const {
        return {data_set, level, dictionary, mode};
    }
    std::string label() const {
        return data_set + " level " + std::to_string(level) + " " + dictionary + " " + mode;
    }
};

// The rows of one grid point for every data set; false when a run fails.
bool compute_rows(const std::vector<DataSet>& sets, int level, int bits, std::vector<Row>& rows) {
    // Rows are appended, so one vector collects several grid points; after a failure it still
    // holds the rows of the runs before it.
    for (size_t s = 0; s < sets.size(); s++) {
        const DataSet& set = sets[s];
        std::vector<const Bytes*> files;
        uint64_t input = 0;
        for (const Bytes& f : set.files) {
            // The pointers refer to the vectors inside `sets`, which must stay unchanged while
            // pack_run uses them.
            files.push_back(&f);
            input += f.size();
        }
        const bool modes[] = {true, false};
        for (bool solid : modes) {
            // A set that is not multi skips the solid pass, so it is packed once, as non-solid,
            // and its mode is written as "single".
            if (!set.multi && solid) continue;
            PackRun run;
            // The fifth argument leaves the lazy rule off, so these figures come from the default
            // parse of each level.
            if (!pack_run(files, level, bits, solid, false, run) || !run.round_trip_ok) {
                std::fprintf(stderr, "ratio table: %s level %d %s: round trip failed\n",
                             set.name.c_str(), level, dictionary_label(bits).c_str());
                return false;
            }
            const std::string mode = !set.multi ? "single" : solid ? "solid" : "non-solid";
            // run.packed has one size per file in the order of `files`. Named sets put each size
            // in its own row, with files = 1 and that file's own input size. In `order`, solid
            // counts as 1 and non-solid as 0, so the non-solid row comes first.
            if (!set.file_names.empty()) {
                for (size_t f = 0; f < files.size(); f++)
                    rows.push_back({set.name + "/" + set.file_names[f],
                                    1,
                                    files[f]->size(),
                                    level,
                                    dictionary_label(bits),
                                    mode,
                                    run.packed[f],
                                    {s, f, level, bits, solid}});
            } else {
                // Sets without file names get the sum over all files: small-files-300 yields one
                // row with files = 300 for each mode.
                uint64_t packed = 0;
                for (uint64_t p : run.packed) packed += p;
                rows.push_back({set.name,
                                files.size(),
                                input,
                                level,
                                dictionary_label(bits),
                                mode,
                                packed,
                                {s, 0, level, bits, solid}});
            }
        }
    }
    return true;
}

// The first line of the written file. read_table takes fields by position in this same order, so a
// change of columns must be made in both places and in the writing code.
const char* const HEADER = "data_set,files,input_bytes,level,dictionary,mode,packed_bytes";

// Splits at each comma and knows no quoting, so a name with a comma in it would give too many
// fields and its line would be skipped.
bool read_table(const std::string& csv, std::vector<Row>& rows) {
    FILE* f = std::fopen(csv.c_str(), "r");
    if (!f) return false;
    char line[1024];
    bool header = true;
    while (std::fgets(line, sizeof line, f)) {
        // Cutting at the first CR or LF lets files with either line ending parse the same way.
        line[std::strcspn(line, "\r\n")] = 0;
        // The first line is dropped without being compared with HEADER.
        if (header) {
            header = false;
            continue;
        }
        if (!line[0]) continue;
        std::vector<std::string> field;
        std::string cur;
        // The closing zero ends a field just as a comma does, so the last field is stored before
        // the loop stops; 6 commas give 7 fields.
        for (const char* p = line;; p++) {
            if (*p == ',' || *p == 0) {
                field.push_back(cur);
                cur.clear();
                if (*p == 0) break;
            } else {
                cur += *p;
            }
        }
        if (field.size() != 7) continue;
        Row r;
        r.data_set = field[0];
        r.files = std::strtoull(field[1].c_str(), nullptr, 10);
        r.input = std::strtoull(field[2].c_str(), nullptr, 10);
        r.level = std::atoi(field[3].c_str());
        r.dictionary = field[4];
        r.mode = field[5];
        r.packed = std::strtoull(field[6].c_str(), nullptr, 10);
        rows.push_back(r);
    }
    std::fclose(f);
    return true;
}

bool corpus_present(const std::string& dir) {
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int write_ratio_table(const std::string& csv, const std::string& corpus_dir) {
    DataSet corpus;
    if (!read_corpus(corpus_dir, corpus)) {
        std::fprintf(stderr, "ratio table: cannot read the corpus directory %s\n",
                     corpus_dir.c_str());
        return 1;
    }
    const std::vector<DataSet> sets = make_data_sets(corpus);
    std::vector<Row> rows;
    // All figures are computed before the file is opened, because mode "w" empties it: a failed
    // run leaves the old table as it was.
    for (int level : LEVELS)
        for (int bits : DICTIONARIES)
            if (!compute_rows(sets, level, bits, rows)) return 1;
    // The rows arrive grouped by level and dictionary; sorting brings those of one data set and
    // file together, which keeps differences between two tables easy to read.
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.order < b.order; });
    FILE* f = std::fopen(csv.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "ratio table: cannot write %s\n", csv.c_str());
        return 1;
    }
    std::fprintf(f, "%s\n", HEADER);
    for (const Row& r : rows)
        std::fprintf(f, "%s,%llu,%llu,%d,%s,%s,%llu\n", r.data_set.c_str(),
                     static_cast<unsigned long long>(r.files),
                     static_cast<unsigned long long>(r.input), r.level, r.dictionary.c_str(),
                     r.mode.c_str(), static_cast<unsigned long long>(r.packed));
    // fclose writes out what is still buffered, so its result has to be part of the return value.
    const bool ok = std::fclose(f) == 0;
    std::printf("%zu rows written to %s\n", rows.size(), csv.c_str());
    return ok ? 0 : 1;
}

int check_ratio_table(const std::string& csv, const std::string& corpus_dir,
                      const std::string& levels, const std::string& dictionaries,
                      const std::string& data_sets) {
    // A missing directory returns 77 and not 1, so a caller can tell a skipped check from a failed
    // one. A directory that exists but cannot be read, or has no regular files, is a failure.
    if (!corpus_present(corpus_dir)) {
        std::printf("ratio table: corpus directory %s not found, check skipped\n",
                    corpus_dir.c_str());
        return 77;
    }
    DataSet corpus;
    if (!read_corpus(corpus_dir, corpus)) {
        std::fprintf(stderr, "ratio table: cannot read the corpus directory %s\n",
                     corpus_dir.c_str());
        return 1;
    }
    std::vector<Row> table;
    if (!read_table(csv, table)) {
        std::fprintf(stderr, "ratio table: cannot read %s\n", csv.c_str());
        return 1;
    }
    // Each level is looked up as a digit: "15" picks 1 and 5, and a digit outside the grid, such
    // as the 2 in "12", is ignored.
    std::vector<int> want_levels;
    for (int level : LEVELS)
        if (levels.empty() || levels.find(char('0' + level)) != std::string::npos)
            want_levels.push_back(level);
    // Commas around both the list and the item force whole entries to match: ",16,22," contains
    // ",16," but not ",6,". The list holds exponents, so 64K is asked for as 16.
    std::vector<int> want_bits;
    for (int bits : DICTIONARIES)
        if (dictionaries.empty() ||
            ("," + dictionaries + ",").find("," + std::to_string(bits) + ",") != std::string::npos)
            want_bits.push_back(bits);

    auto listed = [](const std::string& list, const std::string& item) {
        return list.empty() || ("," + list + ",").find("," + item + ",") != std::string::npos;
    };
    // All sets are built first and filtered afterwards; moving out of the temporary vector avoids
    // copying the file contents. The set index in `order` then counts only the chosen sets, which
    // does no harm because the check does not sort.
    std::vector<DataSet> sets;
    for (DataSet& set : make_data_sets(corpus))
        if (listed(data_sets, set.name)) sets.push_back(std::move(set));
    if (sets.empty()) {
        std::fprintf(stderr, "ratio table: no data set named %s\n", data_sets.c_str());
        return 1;
    }
    // Rows of named files carry the set name, a slash and the file name. The slash in the prefix
    // keeps "canterbury.tar" from being taken for a row of "canterbury".
    auto in_sets = [&](const std::string& row_set) {
        for (const DataSet& set : sets)
            if (row_set == set.name || row_set.rfind(set.name + "/", 0) == 0) return true;
        return false;
    };
    std::vector<Row> rows;
    for (int level : want_levels)
        for (int bits : want_bits)
            if (!compute_rows(sets, level, bits, rows)) return 1;

    // The map points into `table`, which must not grow or be reordered from here on. If the CSV
    // has two rows with the same key, the later one is used.
    std::map<std::tuple<std::string, int, std::string, std::string>, const Row*> by_key;
    for (const Row& r : table) by_key[r.key()] = &r;
    int changed = 0;
    // Serves as a set of the keys seen in this run; the stored value is not read.
    std::map<std::tuple<std::string, int, std::string, std::string>, bool> computed;
    for (const Row& r : rows) {
        computed[r.key()] = true;
        auto it = by_key.find(r.key());
        if (it == by_key.end()) {
            std::printf("new row:  %s: %llu bytes\n", r.label().c_str(),
                        static_cast<unsigned long long>(r.packed));
            // Each row adds at most 1, even when its packed size, input size and file count all
            // differ.
            changed++;
        } else if (it->second->packed != r.packed || it->second->input != r.input ||
                   it->second->files != r.files) {
            std::printf("changed:  %s: table %llu, now %llu (input %llu -> %llu)\n",
                        r.label().c_str(), static_cast<unsigned long long>(it->second->packed),
                        static_cast<unsigned long long>(r.packed),
                        static_cast<unsigned long long>(it->second->input),
                        static_cast<unsigned long long>(r.input));
            changed++;
        }
    }
    // The loop above cannot see table rows that were not computed, such as those of a deleted
    // corpus file. Only rows inside the chosen levels, dictionaries and sets count as gone, so a
    // check of part of the grid does not report the rest.
    for (const Row& r : table) {
        const bool in_grid =
            std::find(want_levels.begin(), want_levels.end(), r.level) != want_levels.end() &&
            std::any_of(want_bits.begin(), want_bits.end(),
                        [&](int b) { return dictionary_label(b) == r.dictionary; });
        if (in_grid && in_sets(r.data_set) && !computed.count(r.key())) {
            std::printf("gone:     %s\n", r.label().c_str());
            changed++;
        }
    }
    if (changed) {
        std::printf("%d figure(s) differ from %s. If the change is intended, regenerate the "
                    "table and commit it with the change:\n"
                    "  build/bench/codec_bench --write-table tests/regression/results.csv "
                    "../shared/corpus/canterbury\n",
                    changed, csv.c_str());
        return 1;
    }
    std::printf("%zu figures agree with %s\n", rows.size(), csv.c_str());
    return 0;
}
