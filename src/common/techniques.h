// The technique codes of a file header: how a file's body is coded. The archive format stores
// them and the codec decodes by them.
#pragma once

#include <cstdint>

enum Technique : uint8_t { TECH_STORE = 0, TECH_LZ77 = 1, TECH_V20 = 2 };
