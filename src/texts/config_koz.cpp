// Reading and writing "KOZ.CFG" (see config.h for the file's rules).
#include "texts/config.h"

#include "platform/files.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest number text that read_number looks at; characters past it are dropped before parsing.
constexpr size_t INTEGER_TEXT_MAX = 160;
constexpr size_t PROGRAM_LINE_MAX = 546; // a definition line this long or longer is skipped
// Upper bound for the saved text. format_setup_text adds a definition only while PROGRAM_LINE_MAX
// bytes still fit, so up to a length of 32768 - 546 = 32222.
constexpr size_t SAVE_BUFFER = 32768;

// The length test makes the match exact: strncasecmp looks at seven characters only, so without it
// "default.sfx" would pass too. `description` is left alone on failure.
bool default_sfx_resolver(const std::string& name, std::string& description) {
    if (name.size() == 7 && strncasecmp(name.c_str(), "default", 7) == 0) {
        description = message(MSG_DEFAULT_SFX_MODULE);
        return true;
    }
    return false;
}

// Never null, because set_sfx_module_resolver puts the default back for a null argument. A fuller
// resolver has to be installed before load_setup runs, otherwise apply_setup_text clears a
// configured module file name as unresolved.
SfxModuleResolver sfx_resolver = default_sfx_resolver;

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The blanked text and the key search over it.
class SetupText {
  public:
    // Both passes overwrite with blanks instead of erasing. Comments go first, so that a "["
    // inside a comment is gone before sections are looked for and cannot blank the settings after
    // it.
    explicit SetupText(std::string text) : t_(std::move(text)) {
        // A NUL byte ends the text as it ends the C string the file was read into.
        size_t nul = t_.find('\0');
        if (nul != std::string::npos) t_.resize(nul);
        blank_comments();
        blank_sections();
    }

    // Finds `key` from `from` on (case-insensitive, also inside a longer word). On success
    // `value` is the position after the run of blanks and "=" that must follow the name.
    // Returns false when the key does not occur or its run holds no "=".
    bool find(std::string_view key, size_t from, size_t& value) const {
        // Only the first hit is examined. For the key "UseV20", a text where "UseV20Delta" comes
        // first gives a hit followed by "D", hence false, even if a proper "UseV20 =" line
        // follows.
        size_t at = find_name(key, from);
        if (at == std::string::npos) return false;
        size_t p = at + key.size();
        bool equals = false;
        // Takes blanks and "=" in any mix but stops at CR or LF. For "ListWidth   = 20" the value
        // starts at the "2"; for a key with nothing after the "=" it starts at the line end, which
        // value() returns as an empty string.
        while (p < t_.size() && (t_[p] == ' ' || t_[p] == '=')) {
            if (t_[p] == '=') equals = true;
            p++;
        }
        if (!equals) return false;
        value = p;
        return true;
    }

    // The value of `key` (up to a blank, CR, LF or the end); false when the key is absent.
    bool value(std::string_view key, std::string& out) const {
        size_t p;
        // A key that is present with an empty value still returns true. read_text then stores the
        // empty text, while read_int and read_int64 keep the old number.
        if (!find(key, 0, p)) return false;
        size_t e = p;
        while (e < t_.size() && t_[e] != ' ' && t_[e] != '\r' && t_[e] != '\n') e++;
        out = t_.substr(p, e - p);
        return true;
    }

    // End of the line that starts at `p` (the position of the next CR or LF, or the end).
    size_t line_end(size_t p) const {
        while (p < t_.size() && t_[p] != '\r' && t_[p] != '\n') p++;
        return p;
    }
    const std::string& text() const { return t_; }

  private:
    size_t find_name(std::string_view key, size_t from) const {
        if (key.empty() || t_.size() < key.size()) return std::string::npos;
        for (size_t i = from; i + key.size() <= t_.size(); i++) {
            size_t k = 0;
            while (k < key.size() && lower(t_[i + k]) == lower(key[k])) k++;
            if (k == key.size()) return i;
        }
        return std::string::npos;
    }
    void blank_comments() {
        for (size_t i = 0; i < t_.size(); i++) {
            if (t_[i] != ';') continue;
            while (i < t_.size() && t_[i] != '\r' && t_[i] != '\n') t_[i++] = ' ';
        }
    }
    // A "[" counts anywhere in the text, not just at the start of a line. Without a closing "]"
    // everything to the end of the text is blanked, line ends included.
    void blank_sections() {
        for (size_t i = 0; i < t_.size(); i++) {
            if (t_[i] != '[') continue;
            while (i < t_.size() && t_[i] != ']') t_[i++] = ' ';
            if (i < t_.size()) t_[i] = ' ';
        }
    }

    std::string t_;
};

// Reads a signed decimal number the way the C library's atoi family does (optional sign,
// digits, anything after them ignored), saturating instead of overflowing. No digits give 0.
int64_t read_number(std::string v) {
    if (v.size() > INTEGER_TEXT_MAX) v.resize(INTEGER_TEXT_MAX);
    size_t i = 0;
    while (i < v.size() && (v[i] == '\t' || v[i] == '\v' || v[i] == '\f')) i++;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++) {
        int d = v[i] - '0';
        // Tests before multiplying, so the product cannot overflow. With n = 922337203685477580 a
        // digit 7 still fits and gives INT64_MAX exactly, while an 8 saturates. Once saturated, n
        // stays there for the remaining digits.
        if (n > (INT64_MAX - d) / 10) {
            n = INT64_MAX;
            continue;
        }
        n = n * 10 + d;
    }
    // Negating is always possible because n is at most INT64_MAX; the lowest result is therefore
    // -INT64_MAX.
    return negative ? -n : n;
}

// An absent key or an empty value keeps the setting, but a value without digits, such as "abc",
// sets it to 0.
void read_int(const SetupText& t, std::string_view key, int& setting) {
    std::string v;
    if (!t.value(key, v) || v.empty()) return;
    int64_t n = read_number(v);
    // Saturates before narrowing; a plain cast would turn 4294967297 into 1 instead of INT_MAX.
    setting = int(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
}

void read_int64(const SetupText& t, std::string_view key, int64_t& setting) {
    std::string v;
    if (!t.value(key, v) || v.empty()) return;
    setting = read_number(v);
}

// Passes the current flag through read_int as 0 or 1, so an absent key keeps it. Any non-zero
// number, including -1, means true.
void read_flag(const SetupText& t, std::string_view key, bool& setting) {
    int n = setting ? 1 : 0;
    read_int(t, key, n);
    setting = n != 0;
}

// Unlike the number readers this accepts an empty value, so "LogFile =" clears the setting. Only
// an absent key keeps it.
void read_text(const SetupText& t, std::string_view key, std::string& setting) {
    std::string v;
    if (!t.value(key, v)) return;
    if (v.size() > SETTING_TEXT_MAX) v.resize(SETTING_TEXT_MAX);
    setting = v;
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Converts a dictionary size in KB to its power of two in bytes: 32 gives 15, 4096 gives 22. A
// size that is not one of these eight powers, such as 100, falls back to 20 (1024 KB).
int dictionary_exponent_of_k(int k) {
    for (int e = 15; e <= 22; e++)
        if (k == (1 << (e - 10))) return e;
    return 20;
}

// The TempDir value: "\" is accepted as separator and a relative name is taken from the
// current directory. Returns "" unless it names an existing directory without wildcards, else
// the full path with a trailing "/".
std::string checked_temp_dir(const std::string& v) {
    if (v.empty() || v.find_first_of("?*") != std::string::npos) return "";
    std::string dir = full_path(to_system_path(v));
    if (dir.empty() || !is_directory(dir)) return "";
    // The root directory already ends in "/" and must not get a second one.
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Collects the definitions of one key. "F3 = *.txt   , view %s" yields the masks "*.txt" and the
// command "view %s". An occurrence of the key without "=" makes find fail and so ends the list.
void read_programs(const SetupText& t, std::string_view key, std::vector<ExternalProgram>& list) {
    list.clear();
    size_t from = 0, p;
    while (list.size() < size_t(MAX_EXTERNAL_PROGRAMS) && t.find(key, from, p)) {
        size_t end = t.line_end(p);
        // Advances before any of the skips below, so a rejected line is not found again and the
        // loop always moves on.
        from = end;
        // The length includes blanks left by a removed comment, since blanking does not shorten
        // the line.
        if (end - p >= PROGRAM_LINE_MAX) continue;
        std::string line = t.text().substr(p, end - p);
        // Splits at the first comma only; later commas belong to the command.
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::string masks = line.substr(0, comma);
        std::string command = line.substr(comma + 1);
        while (!masks.empty() && masks.back() == ' ') masks.pop_back();
        size_t lead = 0;
        while (lead < command.size() && command[lead] == ' ') lead++;
        command.erase(0, lead);
        // Cuts before the trailing blanks are trimmed, so a cut that lands behind a blank leaves
        // none at the end.
        if (command.size() > SETTING_TEXT_MAX) command.resize(SETTING_TEXT_MAX);
        while (!command.empty() && command.back() == ' ') command.pop_back();
        list.push_back({masks, command});
    }
}

// Appends printf-style output to `out` (formats are this file's own literals, checked by the
// compiler).
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // An argument list can be walked only once, and the first vsnprintf call, which just measures,
    // uses up `args`. The copy serves the second call, which writes.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t at = out.size();
        // One byte more than the text, because vsnprintf also writes a terminating NUL; the resize
        // after it drops that byte again.
        out.resize(at + size_t(n) + 1);
        std::vsnprintf(out.data() + at, size_t(n) + 1, format, again);
        out.resize(at + size_t(n));
    }
    va_end(again);
}

// `out` is complete only when this returns true; a read error can leave part of the file in it.
bool read_whole_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // A directory can be opened for reading as well, so the type is checked on the open
    // descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        ptrdiff_t n = read_fully(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            return false;
        }
        out.append(buf, size_t(n));
        // A short count is taken as the end of the file. A file of exactly 65536 bytes needs a
        // second round that adds nothing.
        if (size_t(n) < sizeof buf) break;
    }
    close(fd);
    return true;
}

} // namespace

void set_sfx_module_resolver(SfxModuleResolver resolver) {
    sfx_resolver = resolver ? resolver : default_sfx_resolver;
}

bool resolve_sfx_module(const std::string& name, std::string& description) {
    return sfx_resolver(name, description);
}

// Range checks run after each read whether or not the key was present, so they also correct an
// out-of-range value that `s` already held.
void apply_setup_text(const std::string& text, Settings& s) {
    SetupText t(text);

    // Read into a local first: an empty, missing or unusable directory then leaves the earlier
    // s.temp_dir in place.
    std::string temp;
    read_text(t, "TempDir", temp);
    temp = checked_temp_dir(temp);
    if (!temp.empty()) s.temp_dir = temp;
    read_text(t, "LogFile", s.log_file);
    read_text(t, "DefCmtFile", s.default_comment_file);
    read_int(t, "ListWidth", s.list_width);
    s.list_width = clamp(s.list_width, 12, 37);
    read_int(t, "DetectArcs", s.detect_archives);
    read_flag(t, "HiLiteArcs", s.highlight_archives);
    read_flag(t, "ArangeArcs", s.arrange_archives);
    read_flag(t, "ArcInfo", s.archive_info);
    read_flag(t, "ColMode", s.colour);
    read_flag(t, "EgaMode", s.ega_mode);
    read_int(t, "SortCrit", s.sort_criterion);
    // Falls back to 0 instead of the nearest limit, so 7 becomes 0 and not 4.
    if (s.sort_criterion < 0 || s.sort_criterion > 4) s.sort_criterion = 0;
    read_flag(t, "UseCurPswd", s.use_current_password);
    read_flag(t, "ViewCmts", s.view_comments);

    read_text(t, "SFXModule", s.sfx_module);
    std::string description;
    // Runs even when the key is absent, so a module name already in `s` is resolved again. A name
    // that does not resolve turns SFX off and is cleared, keeping the three SFX fields consistent.
    if (!s.sfx_module.empty() && resolve_sfx_module(s.sfx_module, description)) {
        s.sfx = true;
        s.sfx_description = description;
    } else {
        s.sfx = false;
        s.sfx_module.clear();
        s.sfx_description = message(MSG_NONE);
    }

    read_int64(t, "VolumeSize", s.volume_size);
    if (s.volume_size < VOLUME_DETECT) s.volume_size = VOLUME_NONE;
    read_flag(t, "AddMainCmt", s.main_comment);
    read_flag(t, "CreatSolid", s.solid);
    read_flag(t, "UseV20", s.use_v20);
    read_flag(t, "UseV20Delta", s.v20_delta);
    read_flag(t, "UseV20Exe", s.v20_exe);
    read_flag(t, "UseV20Pic", s.v20_pic);
    read_flag(t, "UseV20Sound", s.v20_sound);
    // Has to follow the four technique flags: v2.0 stays on only if at least one of them is set.
    // The reverse does not hold, as switching v2.0 off leaves the techniques as they are.
    if (s.use_v20) s.use_v20 = s.v20_delta || s.v20_exe || s.v20_pic || s.v20_sound;
    read_flag(t, "AddRecRec", s.recovery_record);
    read_flag(t, "LockArc", s.lock);
    read_flag(t, "AddAV", s.authenticity);
    read_int(t, "ComprLevel", s.level);
    s.level = clamp(s.level, 0, 5);
    // Seeded with the current size, so that an absent key converts back to the same exponent: 20
    // gives 1024, which gives 20.
    int k = 1 << (s.dict_exponent - 10);
    read_int(t, "ComprDict", k);
    s.dict_exponent = dictionary_exponent_of_k(k);
    read_int(t, "Threads", s.threads);
    s.threads = clamp(s.threads, 0, MAX_COMPRESSION_THREADS);
    read_flag(t, "TestAfter", s.test_after);
    read_flag(t, "StoreArcs", s.store_archives);

    read_programs(t, "F3", s.f3_programs);
    read_programs(t, "Enter", s.enter_programs);
}

std::string format_setup_text(const Settings& s) {
    auto b = [](bool v) { return v ? 1 : 0; };
    std::string o;
    o.reserve(4096);
    const char* nl = "\r\n";
    append(o, "[Archives]%s", nl);
    append(o, "SFXModule   = %-29s ; empty, \"default\" or file name%s", s.sfx_module.c_str(), nl);
    append(o, "ComprLevel  = %2d ; compression level:      0(store)..5(best)%s", s.level, nl);
    // Written in KB, the inverse of dictionary_exponent_of_k: exponent 15 prints 32 and 22 prints
    // 4096.
    append(o, "ComprDict   = %2d ; compression dictionary: 32..4096%s", 1 << (s.dict_exponent - 10),
           nl);
    // Written only when set, so a file of the defaults keeps its established bytes.
    if (s.threads != 0)
        append(o, "Threads     = %2d ; compression threads:    0=all cores%s", s.threads, nl);
    append(o, "CreatSolid  = %2d ; create solid archives:  0=no,1=yes%s", b(s.solid), nl);
    // Must stay ahead of the longer UseV20... names. The reader takes the first occurrence of
    // "UseV20", even inside another key.
    append(o, "UseV20      = %2d ; use v2.0 compression:   0=no,1=yes%s", b(s.use_v20), nl);
    append(o, "UseV20Delta = %2d ; use delta compression:  0=no,1=yes%s", b(s.v20_delta), nl);
    append(o, "UseV20Exe   = %2d ; use exe compression:    0=no,1=yes%s", b(s.v20_exe), nl);
    append(o, "UseV20Pic   = %2d ; use pic compression:    0=no,1=yes%s", b(s.v20_pic), nl);
    append(o, "UseV20Sound = %2d ; use sound compression:  0=no,1=yes%s", b(s.v20_sound), nl);
    append(o, "AddRecRec   = %2d ; add recovery record:    0=no,1=yes%s", b(s.recovery_record), nl);
    append(o, "AddAV       = %2d ; add AV:                 0=no,1=yes%s", b(s.authenticity), nl);
    append(o, "AddMainCmt  = %2d ; add main comment:       0=no,1=yes%s", b(s.main_comment), nl);
    append(o, "StoreArcs   = %2d ; store archives:         0=no,1=yes%s", b(s.store_archives), nl);
    append(o, "TestAfter   = %2d ; test after add:         0=no,1=yes%s", b(s.test_after), nl);
    append(o, "LockArc     = %2d ; lock archive:           0=no,1=yes%s", b(s.lock), nl);
    append(o,
           "VolumeSize  = %2lld ; volume size:            in thousands, -1=none, "
           "-2=autodetect%s",
           (long long)s.volume_size, nl);
    append(o, "%s", nl);
    append(o, "[Files, Directories]%s", nl);
    // A directory of 29 or more characters runs right up to the ";". It still reads back whole,
    // because the reader turns the ";" into a blank, which ends the value.
    append(o, "TempDir     = %-29s; temporary directory%s", s.temp_dir.c_str(), nl);
    append(o, "LogFile     = %-29s; error log file%s", s.log_file.c_str(), nl);
    append(o, "DefCmtFile  = %-29s; default comment file%s", s.default_comment_file.c_str(), nl);
    append(o, "%s", nl);
    append(o, "[Display]%s", nl);
    append(o, "ListWidth   = %2d ; width of file list at the left: 12..37%s", s.list_width, nl);
    append(o,
           "DetectArcs  = %2d ; detect archives:        0=none, 1=by extension, 2=by "
           "content%s",
           s.detect_archives, nl);
    append(o, "HiLiteArcs  = %2d ; highlight archives:     0=no,1=yes%s", b(s.highlight_archives),
           nl);
    append(o, "ArangeArcs  = %2d ; arrange archive:        0=no,1=yes%s", b(s.arrange_archives),
           nl);
    append(o, "ArcInfo     = %2d ; display archive info:   0=no,1=yes%s", b(s.archive_info), nl);
    append(o, "ColMode     = %2d ; colour mode:            0=black/white, 1=coloured%s",
           b(s.colour), nl);
    append(o, "EgaMode     = %2d ; EgaMode:                0=25 rows, 1=43/50 rows%s",
           b(s.ega_mode), nl);
    append(o,
           "SortCrit    = %2d ; sort criterion:         0=name, 1=ext, 2=time, 3=size, "
           "4=none%s",
           s.sort_criterion, nl);
    append(o, "UseCurPswd  = %2d ; use current password:   0=no,1=yes%s", b(s.use_current_password),
           nl);
    append(o, "ViewCmts    = %2d ; view comments           0=no,1=yes%s", b(s.view_comments), nl);
    append(o, "%s", nl);
    append(o, "[External programs] ; maximum at each key: 16 definitions%s", nl);
    // Ends without a line break because each definition below starts with its own CR LF.
    append(o,
           ";format:\"key = files,cmdline\", where %%s specifies the selected file as parameter");

    auto programs = [&](const char* key, const std::vector<ExternalProgram>& list) {
        for (const ExternalProgram& p : list) {
            // Checked before each definition, so the text stops growing near SAVE_BUFFER and the
            // remaining definitions are left out. The text never shrinks, so once F3 stops here,
            // Enter adds nothing either.
            if (o.size() + PROGRAM_LINE_MAX > SAVE_BUFFER) break;
            append(o, "\r\n%-11s= %-12s, %s", key, p.masks.c_str(), p.command.c_str());
        }
    };
    programs("F3", s.f3_programs);
    programs("Enter", s.enter_programs);
    return o;
}

std::string setup_file_path(const std::string& program_dir) {
    // An empty program directory means the current one.
    return resolve_case(join_path(program_dir.empty() ? "." : program_dir, "KOZ.CFG"));
}

void load_setup(Settings& s, const std::string& program_dir) {
    // Defaults must come first, since apply_setup_text changes only what the text names, and an
    // unreadable file returns early with just these.
    reset_setup_defaults(s);
    std::string text;
    if (!read_whole_file(setup_file_path(program_dir), text)) return;
    apply_setup_text(text, s);
}

void load_setup() {
    load_setup(settings(), startup_state().program_dir);
}

bool save_setup(const Settings& s, const std::string& program_dir) {
    std::string path = setup_file_path(program_dir);
    std::string text = format_setup_text(s);

    // Write a fresh file beside the old one and rename it over it, so that a failure at any
    // step leaves the previous setup in place.
    bool ok = false;
    std::string temp;
    // Another round happens only when the temporary name is already taken; any other failure
    // leaves the loop.
    for (int n = 0; n < 100 && !ok; n++) {
        temp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(n);
        // O_EXCL guarantees a newly created file, never an existing one. It is private to the
        // owner until fchmod sets the final mode.
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        struct stat old;
        mode_t mode;
        if (stat(path.c_str(), &old) == 0) {
            // Carries over the permission bits of the file being replaced; the mask strips the
            // file type.
            mode = old.st_mode & 07777;
        } else {
            // The umask can only be read by setting it, so it is put back at once. It is applied
            // by hand because fchmod ignores it: 022 gives 0644.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        // The data is flushed to disk before the rename, so the final name is not switched to
        // contents that are still unwritten.
        bool written =
            write_fully(fd, text.data(), text.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
        // Closes on every path, and a late write error reported here also counts as a failed save.
        if (close(fd) != 0) written = false;
        if (written && rename(temp.c_str(), path.c_str()) == 0) {
            ok = true;
        } else {
            unlink(temp.c_str());
            break;
        }
    }
    if (ok) {
        ui().message_box(message(MSG_SETUP_TITLE), message(MSG_SETUP_SAVED), path);
    } else {
        ui().error_box(message(MSG_ERROR_SAVING_SETUP), program_dir);
    }
    return ok;
}

bool save_setup() {
    return save_setup(settings(), startup_state().program_dir);
}
