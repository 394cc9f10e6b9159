// make_sfx_module: wraps a dekoz program file into an SFX module file (".sfx") with the
// description table koz expects, so that any dekoz build can be chosen with -sfx<file>.
//
//   make_sfx_module <dekoz program file> <module file.sfx>
//
// The module file is created new (an existing file is not replaced) and read back through
// the module reader, so it is known to pass the module check before the tool reports success.
#include "common/crc.h"
#include "platform/files.h"
#include "writer/sfx_module.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sfx_module <dekoz program file> <module file.sfx>\n");
        return 2;
    }
    FileDescriptor in(open_read(argv[1]));
    int64_t size = in.valid() ? file_size(in.get()) : -1;
    if (size <= 0 || size > int64_t(0xFFFFFFFFu)) {
        std::fprintf(stderr, "make_sfx_module: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> program(static_cast<size_t>(size));
    if (read_fully(in.get(), program.data(), program.size()) != ptrdiff_t(program.size())) {
        std::fprintf(stderr, "make_sfx_module: cannot read %s\n", argv[1]);
        return 1;
    }
    if (program.size() < 4 || std::memcmp(program.data(),
                                          "\x7f"
                                          "ELF",
                                          4) != 0) {
        std::fprintf(stderr, "make_sfx_module: %s is not a program file\n", argv[1]);
        return 1;
    }
    crc_table();
    std::vector<uint8_t> file = build_sfx_file(program.data(), program.size());
    FileDescriptor out(create_new_file(argv[2], 0644));
    if (!out.valid() || !write_fully(out.get(), file.data(), file.size()) ||
        !sync_file(out.get())) {
        std::fprintf(stderr, "make_sfx_module: cannot create %s\n", argv[2]);
        return 1;
    }
    out = FileDescriptor();
    SfxDescription d;
    if (!read_sfx_table(argv[2], 0, d) || d.module_size != program.size()) {
        std::fprintf(stderr, "make_sfx_module: %s does not read back\n", argv[2]);
        return 1;
    }
    std::printf("%s: module of %u bytes at offset %u (%s)\n", argv[2], d.module_size,
                d.module_offset, d.title.c_str());
    return 0;
}
