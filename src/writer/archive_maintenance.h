// Operations that change an existing archive without adding files: deleting entries (d),
// locking (k), the main comment (cm), file comments (cf), writing the main comment to a file
// (cw), encrypting entries afterwards and adding authenticity verification (the shell's
// option dialogs).
//
// Every operation first probes the archive and refuses one that must not change
// (check_modifiable: multi-volume, locked, failed authenticity verification, newer version
// with authenticity verification) before anything is opened for writing. Changes go through
// the ArchiveWriter: a rewrite (a dropped entry, a new main or file header) through the
// temporary archive, which keeps an SFX module in front byte for byte; the lock through the
// writer's in-place set_main_flags. Whatever fails leaves the archive exactly as it was, and
// an operation that changes nothing does not touch the file at all.
#pragma once

#include "extract/selection.h"
#include "format/blocks.h"
#include "format/reader.h"
#include "texts/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ArchiveWriter;

struct MaintenanceRequest {
    std::string archive; // the archive's path for the system ("/" form)
    Settings settings;   // the operation's copy of the settings
    Selection selection; // masks ("*.*" when none were given) and exclusions
    // Run from the command line: d asks no "Delete" question first.
    bool from_command_line = true;
    // cw: the directory the comment file is written to ("" = the current directory).
    std::string output_directory;
};

// Probes `path` and refuses an archive that must not be changed (message, ERR_INVALID).
// A file that is no archive: "Is no KOZ archive:", ERR_INVALID. True when it may change;
// `properties` then holds the facts of its main header.
bool check_modifiable(const std::string& path, ArchiveProperties& properties);

// d: drops every entry (file or directory) the selection matches; read-only entries are
// confirmed ("Copy" / "... is read-only, hidden or system-file." / "Delete it anyway?")
// unless -y. In a solid archive every later entry with data is decoded and compressed again
// with the operation's level and dictionary. A selection that matches nothing: "No files
// specified." / "Operation aborted.", ERR_NO_FILES, the archive untouched. Returns the
// number of entries dropped.
size_t delete_entries(const MaintenanceRequest& request);

// k: "testing [*LOCKED*] archive <name>", then MAIN_LOCKED set in place (no other byte
// changes); with the recovery record switch a record is added when the archive has none.
void lock_archive(const MaintenanceRequest& request);

// cm: the comment from get_comment ("Main comment") replaces the main comment (an empty one
// removes it); the main header is rewritten through the temporary archive.
void add_main_comment(const MaintenanceRequest& request);

// cf: one comment (asked once, "File comment") goes to every matching file that is not a
// directory.
void add_file_comments(const MaintenanceRequest& request);

// cw: the main comment is written to the file the first mask names (wildcards: "Destination
// file for comment must not contain wildcards.", ERR_COMMENT_DEST). An existing file is
// replaced only after the question (or -o / -y); a symbolic link there is replaced itself,
// never written through. The archive is not changed.
void write_main_comment(const MaintenanceRequest& request, const std::string& destination);

// The data-run transform of encrypt_entries: the cipher layer supplies it.
class EntryCipher {
  public:
    virtual ~EntryCipher() = default;
    // Before each entry: set up deciphering of the old run (`encrypted`: FILE_ENCRYPTED was
    // set) and enciphering with the new password. False (error set) when not possible.
    virtual bool begin_entry(const BlockHeader& header, bool encrypted) = 0;
    // Deciphers `n` bytes of the old run in place (only for an encrypted entry; the run is
    // handed over in order, in whole 8-byte blocks except at its end).
    virtual void decipher(uint8_t* data, size_t n) = 0;
    // Enciphers the next `n` plain bytes of the run into `out` (which it may hold back to
    // whole blocks); with `last`, the run ends here and is padded to a whole block.
    virtual void encipher(const uint8_t* data, size_t n, bool last, std::vector<uint8_t>& out) = 0;
    // The new password is not empty: entries get FILE_ENCRYPTED (else it is cleared and
    // encipher passes the bytes on unchanged).
    virtual bool encrypts() const = 0;
};

// Encrypt (shell file option): every matching file gets its data run deciphered with the
// extraction password and enciphered with the new one through `cipher`; the entry is decoded
// on the way and its CRC checked. A mismatch: "CRC-check error. Password might be
// incorrect." / "Encryption failed.", ERR_BROKEN, the archive unchanged. The compressed data
// itself does not change. Without a cipher (nullptr) the operation is refused with
// "Encryption failed." and ERR_INVALID. The password cipher's adapter and the form that asks
// for the password are in writer/password_entry_cipher.h. There is no command for it: the
// shell's file option "Encrypt" calls it.
void encrypt_entries(const MaintenanceRequest& request, EntryCipher* cipher);

// Add authenticity verification (shell archive option): with a non-empty identity text,
// sets MAIN_AV, stores the text with both check values and keeps the main comment; the main
// header is rewritten through the temporary archive.
void add_authenticity(const MaintenanceRequest& request, const std::string& identity_text);

// Fills `text` with a comment: from the comment file setting (-z, or DefCmtFile) when that
// file can be read (at most 32767 bytes), else asked through the interaction interface
// (standard output mode: typed text ending with Ctrl+Z or the end of input). False when the
// user cancelled (ERR_INVALID).
bool get_comment(int title_message, const Settings& settings, std::string& text);

// A copy of `old` (a widened main or file header) whose comment is `coded` (empty: no
// comment, FLAG_COMMENT cleared), header size and check recomputed. False when it does not
// fit into a header.
bool header_with_comment(const BlockHeader& old, const std::vector<uint8_t>& coded,
                         BlockHeader& out);
