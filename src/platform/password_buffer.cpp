// The wiped password buffer shared by both programs' settings.
#include "platform/password_buffer.h"

#include <cstring>
#include <string.h>

PasswordBuffer& PasswordBuffer::operator=(const PasswordBuffer& other) {
    if (this != &other) {
        explicit_bzero(text_, sizeof text_);
        std::memcpy(text_, other.text_, sizeof text_);
        length_ = other.length_;
        given_ = other.given_;
    }
    return *this;
}

bool PasswordBuffer::set(std::string_view text) {
    explicit_bzero(text_, sizeof text_);
    length_ = text.size() < MAX_LENGTH ? text.size() : MAX_LENGTH;
    std::memcpy(text_, text.data(), length_);
    given_ = true;
    return text.size() > MAX_LENGTH;
}

void PasswordBuffer::clear() {
    explicit_bzero(text_, sizeof text_);
    length_ = 0;
    given_ = false;
}

void wipe_string(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void hide_password_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        char* a = argv[i];
        if (a && a[0] == '-' && (a[1] == 'p' || a[1] == 'P') && a[2] != '\0')
            explicit_bzero(a + 2, std::strlen(a + 2));
    }
}

namespace {

// The length of the password text of a "-p<password>" word starting at `word` (0: none).
size_t password_text_length(const char* word, size_t n) {
    if (n > 2 && word[0] == '-' && (word[1] == 'p' || word[1] == 'P')) return n - 2;
    return 0;
}

} // namespace

void wipe_password_arguments(std::vector<std::string>& args) {
    for (std::string& a : args) {
        if (password_text_length(a.data(), a.size()) == 0) continue;
        explicit_bzero(a.data() + 2, a.size() - 2);
        a.resize(2);
    }
}

void wipe_password_words(std::string& words) {
    size_t i = 0;
    while (i < words.size()) {
        while (i < words.size() && words[i] == ' ') i++;
        size_t start = i;
        while (i < words.size() && words[i] != ' ') i++;
        size_t n = password_text_length(words.data() + start, i - start);
        if (n == 0) continue;
        // Wiped before the rest moves up, so no byte of it stays behind the new end.
        explicit_bzero(words.data() + start + 2, n);
        words.erase(start + 2, n);
        i = start + 2;
    }
}
