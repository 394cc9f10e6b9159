// Recognition of sound and music files by the strings their formats carry. A table of rows,
// each of one to three strings; a file is sound data from the moment every string of some
// row has been seen near the start of an examined window. Two rows ("if", "JN") count only
// at the file's first byte. Sound data is judged more leniently by the DELTA detector.
#pragma once

#include <cstddef>
#include <cstdint>

class SoundSignatures {
  public:
    SoundSignatures();
    // A new file: nothing found.
    void reset();
    // Marks the strings found at the first min(2048, n) positions of p[0..n); `file_start`
    // when p is the file's first byte.
    void scan(const uint8_t* p, size_t n, bool file_start);
    bool is_sound() const { return sound_; }
    // Tests: whether scans may take the SSSE3 filter where the processor has it (the default);
    // off, they take the SSE2 filter, which finds the same.
    static void allow_nibble_filter(bool on);

  private:
    static constexpr int STRINGS = 96;
    bool found_[STRINGS];
    bool sound_ = false;
};
