// codec_bench: compresses the given files (or every file of the given directories, sorted by
// name) as the files of one stream with the Compressor, decodes them back with the
// Decompressor, checks every byte, and prints the packed size and the throughput per level.
//
// Usage: codec_bench [-l LEVELS] [-d BITS] [-s|-n] [--lazy] [--breakdown] [-r RUNS] <files...>
//   -l 15     levels to measure (digits, default 12345)
//   -d 22     dictionary exponent (default 22 = 4096K)
//   -s / -n   solid (default) / every file on its own
//   --lazy    levels 4 and 5 with the lazy rule instead of the optimal parse
//   -r 3      runs per level (the fastest is reported)
//   --breakdown  where the bits of the bodies go (tables, literals, matches, padding)
// With CODEC_BENCH_FILES set in the environment the packed size of every file is listed too.
// Throughput is the input size over the time of compressing (or decoding) everything, in the
// process, without reading or writing files.
//
// The ratio table (tests/regression/results.csv, see ratio_table.cpp for the data sets):
//   codec_bench --write-table <csv> <corpus dir>      computes every figure and writes the table
//   codec_bench --check-table <csv> <corpus dir> [-l LEVELS] [-d BITS,...] [--sets NAME,...]
//                                                     compares the figures of part of the grid
// A ratio change is accepted by regenerating the table (from the repository root):
//   build/bench/codec_bench --write-table tests/regression/results.csv ../shared/corpus/canterbury
#include "body_breakdown.h"
#include "fixtures/quiet_interaction.h"
#include "pack_run.h"
#include "platform/interaction.h"
#include "platform/process_state.h"
#include "ratio_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

void add_path(const std::string& path, std::vector<Input>& inputs) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (auto& n : names) add_path(path + "/" + n, inputs);
    } else if (S_ISREG(st.st_mode)) {
        Input in;
        in.name = path;
        if (read_file(path, in.data)) inputs.push_back(std::move(in));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string levels = "12345";
    int bits = 22;
    bool solid = true, lazy = false, breakdown = false;
    int runs = 1;
    std::vector<Input> inputs;
    QuietInteraction ui_impl;
    ui_impl.echo_boxes = true;
    process().ui = &ui_impl;
    if (argc >= 4 && std::strcmp(argv[1], "--write-table") == 0)
        return write_ratio_table(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--check-table") == 0) {
        std::string table_levels, table_bits, table_sets;
        for (int i = 4; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "-l") == 0) table_levels = argv[i + 1];
            if (std::strcmp(argv[i], "-d") == 0) table_bits = argv[i + 1];
            if (std::strcmp(argv[i], "--sets") == 0) table_sets = argv[i + 1];
        }
        return check_ratio_table(argv[2], argv[3], table_levels, table_bits, table_sets);
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-l" && i + 1 < argc)
            levels = argv[++i];
        else if (a == "-d" && i + 1 < argc)
            bits = std::atoi(argv[++i]);
        else if (a == "-r" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "-s")
            solid = true;
        else if (a == "-n")
            solid = false;
        else if (a == "--lazy")
            lazy = true;
        else if (a == "--breakdown")
            breakdown = true;
        else
            add_path(a, inputs);
    }
    if (inputs.empty()) {
        std::fprintf(
            stderr,
            "usage: codec_bench [-l LEVELS] [-d BITS] [-s|-n] [--lazy] [--breakdown] [-r RUNS] "
            "<files or directories>\n"
            "       codec_bench --write-table <csv> <corpus dir>\n"
            "       codec_bench --check-table <csv> <corpus dir> [-l LEVELS] [-d BITS,...] "
            "[--sets NAME,...]\n");
        return 2;
    }
    uint64_t total = 0;
    for (auto& in : inputs) total += in.data.size();
    std::printf("%zu files, %llu bytes, dictionary %dK, %s\n", inputs.size(),
                (unsigned long long)total, 1 << (bits - 10), solid ? "solid" : "non-solid");

    int status = 0;
    for (char lc : levels) {
        const int level = lc - '0';
        if (level < 1 || level > 5) continue;
        double best_c = 1e30, best_d = 1e30;
        uint64_t packed = 0;
        bool ok = true;
        std::vector<uint64_t> per_file(inputs.size());
        BodyBreakdown parts;
        std::vector<const std::vector<uint8_t>*> files;
        for (const Input& in : inputs) files.push_back(&in.data);
        for (int run = 0; run < runs; run++) {
            PackRun r;
            if (!pack_run(files, level, bits, solid, lazy, r)) return 1;
            per_file = r.packed;
            if (breakdown && run == 0)
                for (const std::vector<uint8_t>& body : r.bodies)
                    add_body_breakdown(body.data(), body.size(), parts);
            packed = 0;
            for (uint64_t p : r.packed) packed += p;
            ok = ok && r.round_trip_ok;
            best_c = std::min(best_c, r.compress_seconds);
            best_d = std::min(best_d, r.decompress_seconds);
        }
        std::printf("level %d%s: %10llu bytes  %6.3f bpB  compress %7.2f MB/s  decompress "
                    "%7.2f MB/s  %s\n",
                    level, lazy && level >= 4 ? " (lazy)" : "", (unsigned long long)packed,
                    total ? 8.0 * double(packed) / double(total) : 0.0,
                    double(total) / 1e6 / best_c, double(total) / 1e6 / best_d,
                    ok ? "round trip ok" : "ROUND TRIP FAILED");
        if (breakdown) print_body_breakdown(parts);
        if (inputs.size() > 1 && std::getenv("CODEC_BENCH_FILES"))
            for (size_t f = 0; f < inputs.size(); f++)
                std::printf("    %-40s %9zu -> %9llu\n", inputs[f].name.c_str(),
                            inputs[f].data.size(), (unsigned long long)per_file[f]);
        if (!ok) status = 1;
    }
    return status;
}
