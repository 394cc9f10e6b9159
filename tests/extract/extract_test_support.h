// Small helpers for the extraction tests: header descriptions without designated initializers
// (which would leave fields uninitialised in the compiler's view).
#pragma once

#include "fixtures/archive_builder.h"

#include <string>
#include <string_view>

namespace koz_test {

inline MainSpec main_spec(uint16_t flags, uint8_t volume = 0) {
    MainSpec m;
    m.flags = flags;
    m.volume = volume;
    return m;
}

inline FileSpec stored_spec(const std::string& name, std::string_view content) {
    FileSpec f;
    f.name = name;
    f.data = to_bytes(content);
    return f;
}

} // namespace koz_test
