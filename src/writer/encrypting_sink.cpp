// Enciphering a data run in whole blocks (see encrypting_sink.h).
#include "writer/encrypting_sink.h"

#include <cstring>
#include <string.h>

// Bytes gather in buffer_, are enciphered there in place and go on to next_, while a tail shorter
// than a cipher block waits for the next write. A run needs start_file before its first byte and
// finish_file after its last, or that tail stays behind.
EncryptingSink::~EncryptingSink() {
    explicit_bzero(buffer_, sizeof buffer_);
}

void EncryptingSink::start_file() {
    cipher_.start_file();
    explicit_bzero(buffer_, held_);
    held_ = 0;
}

bool EncryptingSink::write(const uint8_t* data, size_t n) {
    while (n > 0) {
        size_t take = n < CHUNK - held_ ? n : CHUNK - held_;
        std::memcpy(buffer_ + held_, data, take);
        held_ += take;
        data += take;
        n -= take;
        size_t whole = held_ / CIPHER_BLOCK * CIPHER_BLOCK;
        if (whole == 0) continue;
        cipher_.encrypt(buffer_, whole);
        bool ok = next_.write(buffer_, whole);
        held_ -= whole;
        // Done before the refusal is reported, so held_ still matches the buffer.
        std::memmove(buffer_, buffer_ + whole, held_);
        if (!ok) return false;
    }
    return true;
}

bool EncryptingSink::finish_file() {
    if (held_ == 0) return true;
    size_t padded = cipher_.encrypt(buffer_, held_);
    held_ = 0;
    bool ok = next_.write(buffer_, padded);
    explicit_bzero(buffer_, padded);
    return ok;
}
