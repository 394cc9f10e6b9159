// printf into a string. `format` is a literal of the caller or a catalogue format line, whose
// conversions the catalogue loader keeps equal to those of the built-in line.
#pragma once

#include <cstdio>
#include <string>

template <typename... Args> std::string format_text(const char* format, Args... args) {
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return std::string();
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(size_t(n));
    return text;
}
