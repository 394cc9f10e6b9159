// SFX modules: the extractor program written in front of a self-extracting archive, and the
// module file format that carries one (extension ".sfx"; the built-in "default" module has
// the same layout, built around this build's own dekoz program file).
//
// Layout, little-endian: u16 module offset, "SFXF", u32 0, u8 version 20, u16 module kind,
// u32 module check (the CRC register after all module bytes), u32 module size; description
// records (u16 language, u16 length of the rest, 8-byte short name, 22-byte title, 44-byte
// long title, u16 text length n, n bytes of text, reserved bytes) up to the end mark 0xFFFF;
// the module itself at the module offset. A module is used only when its check matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The texts and place of a module.
struct SfxDescription {
    std::string short_name;
    std::string title;
    std::string long_title;
    std::string description; // cut to the caller's limit
    uint32_t module_offset = 0;
    uint32_t module_size = 0;
};

// Installs the built-in module ("default"): the bytes of this build's dekoz program file,
// which koz carries in its own data. Without it "default" cannot be read.
void set_builtin_sfx_module(const uint8_t* data, size_t size);

// A module file around `module` with the built-in description table (13 records).
std::vector<uint8_t> build_sfx_file(const uint8_t* module, size_t size);

// Reads the table of `name` ("default", compared without regard to case, or a module file):
// the first record's texts, replaced by those of the record for `language` when there is
// one; the description is cut to `description_limit` - 1 characters. True when the table is
// valid and the module check matches its bytes. Shows nothing.
bool read_sfx_table(const std::string& name, int language, SfxDescription& out,
                    size_t description_limit = 545);

// The module bytes of `name`, checked. On failure: "Error reading SFX file:" with the name,
// ERR_INVALID.
bool load_sfx_module(const std::string& name, std::vector<uint8_t>& module);

// The SFXModule setting's resolver: true (and the module's description) for a valid module.
bool resolve_sfx_module_name(const std::string& name, std::string& description);

// Gives the self-extractor at `path` the execute bits wherever it has read bits (so the
// umask's choice stays). A symbolic link is never followed. False when that failed.
bool make_executable(const std::string& path);
