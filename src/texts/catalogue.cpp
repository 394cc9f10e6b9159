// The message table and its loader. A catalogue (file or built-in image) is a 98-byte header
// with the magic "MSGF" and the text size, followed by the text: LF-separated lines, line i
// being message i. Loading reads the header and the text, splits the text into lines up to the
// last index and accepts it when the line at the last index begins with the end marker. A
// rejected file is replaced by the built-in image, loaded the same way once. Every accepted
// line must carry the same printf conversions as the built-in line of its index; a line that
// does not is replaced by the built-in one. Finally the "&" marks of the answers 0 to 3 are
// removed and their hot keys noted.
#include "texts/catalogue.h"

#include "common/crc.h"
#include "common/little_endian.h"
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- Sources: a built-in image or a file, read and skipped alike ---------------------------

class CatalogueSource {
  public:
    CatalogueSource() = default;
    CatalogueSource(const CatalogueSource&) = delete;
    CatalogueSource& operator=(const CatalogueSource&) = delete;
    ~CatalogueSource() {
        if (fd_ >= 0) ::close(fd_);
    }

    // "default" selects the built-in image, any other name a file.
    bool open(std::string_view name, CatalogueImage builtin) {
        if (name == "default") {
            data_ = builtin.data;
            size_ = builtin.data ? builtin.size : 0;
            return data_ != nullptr;
        }
        std::string path(name);
        // O_NONBLOCK: a FIFO planted under the catalogue's name must not hang the start-up.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        size_ = static_cast<uint64_t>(st.st_size);
        return true;
    }

    // Bytes left to read (the file size as seen when it was opened).
    uint64_t remaining() const { return size_ - std::min(pos_, size_); }

    bool read(void* out, size_t n) {
        if (data_) {
            if (remaining() < n) return false;
            std::memcpy(out, data_ + pos_, n);
            pos_ += n;
            return true;
        }
        if (!read_exactly_at(fd_, out, n, pos_)) return false;
        pos_ += n;
        return true;
    }

    bool skip(uint64_t n) {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }

  private:
    const unsigned char* data_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

std::string zstring(const unsigned char* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

constexpr size_t kFixedHeader = 98; // the fields up to the end of the second description

// Reads the 22 bytes of header fields the loader uses (and the names when the header holds
// them), leaving the source at the start of the text.
bool read_header(CatalogueSource& src, CatalogueHeader& h) {
    unsigned char fixed[22];
    if (!src.read(fixed, sizeof fixed)) return false;
    if (std::memcmp(fixed + 2, "MSGF", 4) != 0) return false;
    h.header_size = get_u16(fixed);
    h.part_flag = fixed[10];
    h.version = fixed[11];
    h.dialog_value = get_u16(fixed + 12);
    h.text_crc = get_u32(fixed + 14);
    h.text_size = get_u32(fixed + 18);
    // The text would overlap the fields just read: no catalogue has such a header.
    if (h.header_size < sizeof fixed) return false;
    size_t rest = h.header_size - sizeof fixed;
    unsigned char names[kFixedHeader - 22] = {};
    size_t named = std::min(rest, sizeof names);
    if (!src.read(names, named)) return false;
    if (named >= 2 + 8) h.short_name = zstring(names + 2, 8);
    if (named >= 2 + 8 + 22) h.description = zstring(names + 10, 22);
    if (named >= 2 + 8 + 22 + 44) h.description2 = zstring(names + 32, 44);
    return src.skip(rest - named);
}

// The message lines of one catalogue, with the facts of its header.
struct LoadedCatalogue {
    std::vector<std::string> lines;
    CatalogueHeader header;
};

// Reads a catalogue from `name` ("default" = the built-in image) and splits its text into at
// most last_index + 1 lines. Returns false when the source is rejected (not opened, wrong
// magic, short). `accepted` tells whether the end marker stands at the last index.
bool read_catalogue(std::string_view name, CatalogueImage builtin, int last_index,
                    std::string_view end_marker, LoadedCatalogue& out, bool& accepted) {
    accepted = false;
    CatalogueSource src;
    if (!src.open(name, builtin)) return false;
    CatalogueHeader h;
    if (!read_header(src, h)) return false;
    if (src.remaining() < h.text_size) return false;
    std::string text;
    try {
        text.resize(static_cast<size_t>(h.text_size) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (h.text_size > 0 && !src.read(text.data(), h.text_size)) return false;
    text[h.text_size] = '\n';

    out.header = std::move(h);
    out.lines.clear();
    size_t pos = 0;
    while (pos < text.size() && static_cast<int>(out.lines.size()) <= last_index) {
        size_t lf = text.find('\n', pos);
        std::string_view line(text.data() + pos, lf - pos);
        // A line is a zero-terminated text: an embedded zero byte ends it.
        line = line.substr(0, line.find('\0'));
        out.lines.emplace_back(line);
        pos = lf + 1;
    }
    if (last_index >= 0 && static_cast<int>(out.lines.size()) > last_index) {
        const std::string& last = out.lines[static_cast<size_t>(last_index)];
        accepted =
            last.size() >= end_marker.size() &&
            strncasecmp(last.c_str(), std::string(end_marker).c_str(), end_marker.size()) == 0;
    }
    return true;
}

// ---- The process-wide message table --------------------------------------------------------

struct CatalogueState {
    std::vector<std::string> lines;
    std::vector<int> hot_key_positions; // per line, filled by prepare_hot_key_lines
    char hot_keys[4] = {'Y', 'A', 'N', 'C'};
    CatalogueInfo info;
};

void finish_answers(CatalogueState& s, const std::vector<std::string>& builtin_lines) {
    for (int i = 0; i < 4; ++i) {
        if (static_cast<size_t>(i) >= s.lines.size()) s.lines.resize(static_cast<size_t>(i) + 1);
        char key = strip_hot_key(s.lines[static_cast<size_t>(i)]);
        if (key == 0 && static_cast<size_t>(i) < builtin_lines.size()) {
            // An empty answer would leave no key to choose it: take the built-in answer's key.
            std::string fallback = builtin_lines[static_cast<size_t>(i)];
            key = strip_hot_key(fallback);
        }
        s.hot_keys[i] = key;
    }
}

void fill_table(CatalogueState& s, const std::string& program_dir, CatalogueImage builtin,
                int last_index, std::string_view end_marker) {
    // The built-in lines are read first: they replace lines with other printf conversions.
    LoadedCatalogue defaults;
    bool defaults_accepted = false;
    bool have_defaults =
        read_catalogue("default", builtin, last_index, end_marker, defaults, defaults_accepted);

    LoadedCatalogue file;
    bool file_accepted = false;
    std::string path;
    if (!program_dir.empty()) path = find_catalogue_file(program_dir, CATALOGUE_FILE_NAME);
    if (!path.empty()) read_catalogue(path, builtin, last_index, end_marker, file, file_accepted);

    s.info = CatalogueInfo{};
    s.info.last_index = last_index;
    s.hot_key_positions.clear();
    if (file_accepted) {
        s.lines = std::move(file.lines);
        for (size_t i = 0; i < s.lines.size() && i < defaults.lines.size(); ++i) {
            if (!same_conversions(s.lines[i], defaults.lines[i])) s.lines[i] = defaults.lines[i];
        }
        s.info.from_file = true;
        s.info.dialog_value = file.header.dialog_value;
        s.info.short_name = file.header.short_name;
    } else {
        // The built-in image is used even if it should fail the check: its lines are all the
        // program has.
        // The answers' built-in keys are kept aside; the lines themselves move.
        std::vector<std::string> answers(defaults.lines.begin(),
                                         defaults.lines.begin() +
                                             std::min<size_t>(4, defaults.lines.size()));
        if (have_defaults)
            s.lines = std::move(defaults.lines);
        else
            s.lines.clear();
        s.info.dialog_value = defaults.header.dialog_value;
        s.info.short_name = defaults.header.short_name;
        finish_answers(s, answers);
        return;
    }
    finish_answers(s, defaults.lines);
}

CatalogueState& table() {
    static CatalogueState s;
    return s;
}

std::once_flag& first_fill() {
    static std::once_flag once;
    return once;
}

CatalogueState& state() {
    // Until load_catalogue runs, the extractor's built-in lines serve every caller; a program
    // that loads its catalogue before any text is asked for reads its texts only once.
    std::call_once(first_fill(), [] {
        fill_table(table(), std::string(), builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                   DEKOZ_END_MARKER);
    });
    return table();
}

bool is_flag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool is_length(char c) {
    return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

} // namespace

void load_catalogue(const std::string& program_dir, CatalogueImage builtin, int last_index,
                    std::string_view end_marker) {
    bool filled = false;
    std::call_once(first_fill(), [&] {
        fill_table(table(), program_dir, builtin, last_index, end_marker);
        filled = true;
    });
    if (!filled) fill_table(table(), program_dir, builtin, last_index, end_marker);
}

const char* message(int i) {
    const CatalogueState& s = state();
    if (i < 0 || static_cast<size_t>(i) >= s.lines.size()) return "";
    return s.lines[static_cast<size_t>(i)].c_str();
}

void set_message(int i, std::string text) {
    if (i < 0 || i > KOZ_LAST_MESSAGE) return;
    CatalogueState& s = state();
    if (static_cast<size_t>(i) >= s.lines.size()) s.lines.resize(static_cast<size_t>(i) + 1);
    s.lines[static_cast<size_t>(i)] = std::move(text);
}

char answer_hot_key(int answer) {
    if (answer < 0 || answer > 3) return 0;
    return state().hot_keys[answer];
}

void prepare_hot_key_lines(const int* ids, size_t count) {
    CatalogueState& s = state();
    for (size_t k = 0; k < count; ++k) {
        int i = ids[k];
        if (i < 0 || static_cast<size_t>(i) >= s.lines.size()) continue;
        std::string& line = s.lines[static_cast<size_t>(i)];
        size_t amp = line.find('&');
        if (amp == std::string::npos) continue;
        line.erase(amp, 1);
        if (s.hot_key_positions.size() <= static_cast<size_t>(i))
            s.hot_key_positions.resize(static_cast<size_t>(i) + 1, 0);
        s.hot_key_positions[static_cast<size_t>(i)] = amp < line.size() ? static_cast<int>(amp) : 0;
    }
}

int hot_key_position(int i) {
    const CatalogueState& s = state();
    if (i < 0 || static_cast<size_t>(i) >= s.hot_key_positions.size()) return 0;
    return s.hot_key_positions[static_cast<size_t>(i)];
}

const CatalogueInfo& catalogue_info() {
    return state().info;
}

std::vector<unsigned char> make_catalogue_image(std::string_view text, uint8_t part_flag,
                                                std::string_view short_name,
                                                std::string_view description,
                                                std::string_view description2) {
    std::vector<unsigned char> image(CATALOGUE_HEADER_SIZE + text.size(), 0);
    unsigned char* h = image.data();
    put_u16(h, CATALOGUE_HEADER_SIZE);
    std::memcpy(h + 2, "MSGF", 4);
    put_u32(h + 6, 0);
    h[10] = part_flag;
    h[11] = CATALOGUE_VERSION;
    put_u16(h + 12, 0);
    put_u32(h + 14, crc_of(text.data(), text.size()));
    put_u32(h + 18, static_cast<uint32_t>(text.size()));
    put_u16(h + 22, 74);
    // Names are zero-terminated within their fields.
    std::memcpy(h + 24, short_name.data(), std::min<size_t>(short_name.size(), 7));
    std::memcpy(h + 32, description.data(), std::min<size_t>(description.size(), 21));
    std::memcpy(h + 54, description2.data(), std::min<size_t>(description2.size(), 43));
    std::memcpy(h + CATALOGUE_HEADER_SIZE, text.data(), text.size());
    return image;
}

std::optional<CatalogueHeader> read_catalogue_header(const std::string& path) {
    CatalogueSource src;
    if (!src.open(path, CatalogueImage{nullptr, 0})) return std::nullopt;
    CatalogueHeader h;
    if (!read_header(src, h)) return std::nullopt;
    return h;
}

std::string find_catalogue_file(const std::string& dir, std::string_view name) {
    std::string base = dir.empty() ? std::string(".") : dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string sep = base == "/" ? "" : "/";
    std::string exact = base + sep + std::string(name);
    struct stat st {};
    if (::stat(exact.c_str(), &st) == 0) return exact;

    DIR* d = ::opendir(base.c_str());
    if (!d) return std::string();
    std::vector<std::string> matches;
    std::string wanted(name);
    while (dirent* e = ::readdir(d)) {
        if (strcasecmp(e->d_name, wanted.c_str()) == 0) matches.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (matches.empty()) return std::string();
    // Name order: byte order decides between names that are equal without regard to case.
    std::sort(matches.begin(), matches.end());
    return base + sep + matches.front();
}

char upper_cp437(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
    switch (u) {
    case 0x81:
        return static_cast<char>(0x9A); // u with diaeresis
    case 0x82:
        return static_cast<char>(0x90); // e with acute
    case 0x84:
        return static_cast<char>(0x8E); // a with diaeresis
    case 0x86:
        return static_cast<char>(0x8F); // a with ring
    case 0x87:
        return static_cast<char>(0x80); // c with cedilla
    case 0x91:
        return static_cast<char>(0x92); // ae
    case 0x94:
        return static_cast<char>(0x99); // o with diaeresis
    case 0xA4:
        return static_cast<char>(0xA5); // n with tilde
    default:
        return c;
    }
}

char strip_hot_key(std::string& text) {
    size_t amp = text.find('&');
    if (amp == std::string::npos) return text.empty() ? 0 : upper_cp437(text[0]);
    text.erase(amp, 1);
    if (amp < text.size()) return upper_cp437(text[amp]);
    return text.empty() ? 0 : upper_cp437(text[0]);
}

std::vector<std::string_view> format_conversions(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t start = i++;
        while (i < text.size() && is_flag(text[i])) ++i;
        if (i < text.size() && text[i] == '*') ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (i < text.size() && text[i] == '*') ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        }
        while (i < text.size() && is_length(text[i])) ++i;
        if (i < text.size()) ++i; // the conversion character
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool same_conversions(std::string_view a, std::string_view b) {
    return format_conversions(a) == format_conversions(b);
}
