// Whether a program file carries bytes behind its own executable image: a self-extractor is
// the extractor's program file with an archive appended, so a program file that ends where
// its image ends holds no archive, and the signature search over it can be left out.
#pragma once

#include <string>

// False only when `path` is a 64-bit little-endian ELF file whose last byte belongs to its
// headers, segments or sections; true for anything else (a tail, another format, a file
// that cannot be read), so that the caller then searches as before.
bool may_carry_appended_data(const std::string& path);
