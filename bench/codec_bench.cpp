// codec_bench: compresses the given files (or every file of the given directories, sorted by
// name) as the files of one stream with the Compressor, decodes them back with the
// Decompressor, checks every byte, and prints the packed size and the throughput per level.
//
// Usage: codec_bench [-l LEVELS] [-d BITS] [-s|-n] [--lazy] [-r RUNS] <files or directories>
//   -l 15     levels to measure (digits, default 12345)
//   -d 22     dictionary exponent (default 22 = 4096K)
//   -s / -n   solid (default) / every file on its own
//   --lazy    levels 4 and 5 with the lazy rule instead of the optimal parse
//   -r 3      runs per level (the fastest is reported)
// With CODEC_BENCH_FILES set in the environment the packed size of every file is listed too.
// Throughput is the input size over the time of compressing (or decoding) everything, in the
// process, without reading or writing files.
#include "codec/decode/decompressor.h"
#include "codec/encode/compressor.h"
#include "fixtures/byte_streams.h"
#include "fixtures/quiet_interaction.h"
#include "platform/process_state.h"

#include <algorithm>
#include <chrono>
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

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    std::string levels = "12345";
    int bits = 22;
    bool solid = true, lazy = false;
    int runs = 1;
    std::vector<Input> inputs;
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
        else
            add_path(a, inputs);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: codec_bench [-l LEVELS] [-d BITS] [-s|-n] [--lazy] [-r RUNS] "
                             "<files or directories>\n");
        return 2;
    }
    QuietInteraction ui_impl;
    ui_impl.echo_boxes = true;
    process().ui = &ui_impl;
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
        for (int run = 0; run < runs; run++) {
            Compressor comp;
            if (!comp.open(level, bits, solid)) return 1;
            if (lazy) comp.set_optimal_parse(false);
            std::vector<koz_test::VectorSink> bodies(inputs.size());
            double t0 = now();
            for (size_t f = 0; f < inputs.size(); f++) {
                comp.begin_file(bodies[f]);
                const auto& d = inputs[f].data;
                for (size_t off = 0; off < d.size(); off += 262144)
                    comp.feed(d.data() + off, std::min<size_t>(262144, d.size() - off));
                comp.end_file();
                per_file[f] = comp.packed_size();
            }
            double t1 = now();
            comp.close();
            packed = 0;
            for (auto& b : bodies) packed += b.bytes.size();

            Decompressor dec;
            if (!dec.open_decoder(bits)) return 1;
            std::vector<uint8_t> out(1 << 20);
            double t2 = now();
            for (size_t f = 0; f < inputs.size(); f++) {
                koz_test::MemorySource src(bodies[f].bytes.data(), bodies[f].bytes.size());
                DecodeFile df;
                df.unpacked_size = inputs[f].data.size();
                df.technique = TECH_LZ77;
                df.parameter = uint16_t(bits - 10);
                dec.begin_file(df, src, solid);
                size_t pos = 0;
                for (;;) {
                    size_t n = dec.decode_output(out.data(), out.size());
                    if (n == 0) break;
                    if (pos + n > inputs[f].data.size() ||
                        std::memcmp(out.data(), inputs[f].data.data() + pos, n) != 0) {
                        ok = false;
                        break;
                    }
                    pos += n;
                }
                if (pos != inputs[f].data.size()) ok = false;
            }
            double t3 = now();
            dec.close_decoder();
            best_c = std::min(best_c, t1 - t0);
            best_d = std::min(best_d, t3 - t2);
        }
        std::printf("level %d%s: %10llu bytes  %6.3f bpB  compress %7.2f MB/s  decompress "
                    "%7.2f MB/s  %s\n",
                    level, lazy && level >= 4 ? " (lazy)" : "", (unsigned long long)packed,
                    total ? 8.0 * double(packed) / double(total) : 0.0,
                    double(total) / 1e6 / best_c, double(total) / 1e6 / best_d,
                    ok ? "round trip ok" : "ROUND TRIP FAILED");
        if (inputs.size() > 1 && std::getenv("CODEC_BENCH_FILES"))
            for (size_t f = 0; f < inputs.size(); f++)
                std::printf("    %-40s %9zu -> %9llu\n", inputs[f].name.c_str(),
                            inputs[f].data.size(), (unsigned long long)per_file[f]);
        if (!ok) status = 1;
    }
    return status;
}
