// The extractor's built-in English catalogue: lines 0 to 127 in code page 437, stored as a
// catalogue image of the same layout as a "KOZ.MSG" file (built once on first use).
#include "texts/catalogue.h"

#include <string>

namespace {

// Line i is message i. Lines 76 and 77 are empty in the image; the extractor puts its banner
// line into 76 at run time.
const char* const kDekozLines[] = {
    /*   0 */ "Yes",
    /*   1 */ "Always",
    /*   2 */ "No",
    /*   3 */ "Cancel",
    /*   4 */ "Main comment",
    /*   5 */ "KOZ archiver team",
    /*   6 */ "file",
    /*   7 */ "files",
    /*   8 */ "User break",
    /*   9 */ "  analyzing",
    /*  10 */ "Header broken",
    /*  11 */ "Use repair-function to recover files of archive.",
    /*  12 */ "Copy",
    /*  13 */ "Copy",
    /*  14 */ "Delete it anyway?",
    /*  15 */ "Delete",
    /*  16 */ "testing",
    /*  17 */ "archive",
    /*  18 */ " *LOCKED*",
    /*  19 */ "Warning",
    /*  20 */ "File already exists:",
    /*  21 */ "File comment",
    /*  22 */ "Contents of",
    /*  23 */ "Not enough memory to perform operation.",
    /*  24 */ "Select smaller dictionary size and try again.",
    /*  25 */ "Exclude paths",
    /*  26 */ "Error excluding paths: two or more",
    /*  27 */ "specified files have the same name.",
    /*  28 */ "Working",
    /*  29 */ "Creating listfile. Please wait.",
    /*  30 */ "No files specified.",
    /*  31 */ "Operation aborted.",
    /*  32 */ "Is no KOZ archive:",
    /*  33 */ "Reading archive. Please wait.",
    /*  34 */ "Could not open file:",
    /*  35 */ "Error while reading archive",
    /*  36 */ "looking for",
    /*  37 */ "New Path",
    /*  38 */ "Enter new source path.",
    /*  39 */ "File not found or archive broken.",
    /*  40 */ "processing",
    /*  41 */ "Ready to process",
    /*  42 */ "File compressed with unknown method.",
    /*  43 */ "Decompression not possible.",
    /*  44 */ "Extract",
    /*  45 */ "Test",
    /*  46 */ "Not enough memory or dictionary of archive too large.",
    /*  47 */ "Reduce compression dictionary size. Then try again.",
    /*  48 */ "Authenticity verification of archive is broken.",
    /*  49 */ "Archive too old or created with non-original program!",
    /*  50 */ "Found read-only, hidden or system-file.",
    /*  51 */ "Could not delete file or directory.",
    /*  52 */ "Could not create directory:",
    /*  53 */ "Access denied.",
    /*  54 */ "Disk might be write-protected.",
    /*  55 */ "Name is used by a file.",
    /*  56 */ "Overwrite?",
    /*  57 */ "Could not create destination file:",
    /*  58 */ "Disk-access-error.",
    /*  59 */ "Password",
    /*  60 */ "Enter password.",
    /*  61 */ "SUB-DIR",
    /*  62 */ "UP--DIR",
    /*  63 */ "Time-out error!",
    /*  64 */ "<-Press any key to continue->",
    /*  65 */ "Not enough space on destination drive to extract",
    /*  66 */ "extracting",
    /*  67 */ "Found encrypted file.",
    /*  68 */ "Use current password?",
    /*  69 */ "Found encrypted file. No password specified.",
    /*  70 */ "Not enough memory to handle file names.",
    /*  71 */ "Make more memory available. Then try again.",
    /*  72 */ "Error",
    /*  73 */ "CRC OK",
    /*  74 */ "CRC-check error on",
    /*  75 */ "  <SFX-file> [<command>] [-<sw1> ...] [<base_dir>\\] [<files>/@<filelist>]",
    /*  76 */ "",
    /*  77 */ "",
    /*  78 */ "Usage:",
    /*  79 */ "  DEKOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]",
    /*  80 */ "",
    /*  81 */ "<Commands>                          t  Test archive integrity",
    /*  82 */ "  e  Extract files                  v  List archive (verbose)",
    /*  83 */ "  l  List archive                   x  Extract files with full path",
    /*  84 */ "",
    /*  85 */ "<Switches>               (default)                                (default)",
    /*  86 */ "  c[-]  Show comments         (+)   p<pass>  Set password",
    /*  87 */ "  f[-]  Full path matching    (-)   y[-]     Assume yes on all queries (-)",
    /*  88 */ "  o[-]  Overwrite files       (-)",
    /*  89 */ "",
    /*  90 */ "  x<files/@list>  Exclude <files> or files in <list> from process",
    /*  91 */ "",
    /*  92 */ "command line",
    /*  93 */ "Error opening output file",
    /*  94 */ "Unknown command",
    /*  95 */ "Missing command!",
    /*  96 */ "Switch error",
    /*  97 */ "Unknown switch",
    /*  98 */ "List file does not exist",
    /*  99 */ "Extra characters on line",
    /* 100 */ "No such archive found:",
    /* 101 */ "processing archive",
    /* 102 */
    "Date    \xB3Time \xB3Packed     \xB3Size     \xB3Ratio\xB3"
    "File",
    /* 103 */ "Archive",
    /* 104 */ "Volume",
    /* 105 */ "SFX",
    /* 106 */ "SFX-volume",
    /* 107 */ "Solid-arc",
    /* 108 */ "Solid-vol",
    /* 109 */ "Solid-SFX",
    /* 110 */ "Sol-SFX-vol",
    /* 111 */ "created on",
    /* 112 */ "with ver",
    /* 113 */ "by",
    /* 114 */ "extracted",
    /* 115 */ "listed",
    /* 116 */ "tested",
    /* 117 */ "%s: %d files, totaling %s bytes (compressed %s)",
    /* 118 */ "Got CRC check errors on %d %s.",
    /* 119 */ "Error while writing",
    /* 120 */ "Extract archive to current directory:",
    /* 121 */ "Error: archive not specified",
    /* 122 */ "This is not a fully KOZ compatible archive.",
    /* 123 */ "Trying to decompress might fail.",
    /* 124 */ "is read-only, hidden or system-file.",
    /* 125 */ "Overwrite it anyway?",
    /* 126 */ "Please enter new destination directory:",
    /* 127 */ "END OF DEKOZ PART",
};

// A message's number is its place in the array; the numbers in the comments are not checked. A
// forgotten comma joins two messages into one and fails here, but adding one line and dropping
// another passes and shifts the messages between them. Entry 102 is one message in two literals on
// purpose: in "\xB3File" the F would be read as a further hex digit of the escape. Entries 0 to 3
// hold no "&", so strip_hot_key takes their first letters, Y, A, N and C, as keys; these must stay
// different.
static_assert(sizeof(kDekozLines) / sizeof(kDekozLines[0]) == DEKOZ_LAST_MESSAGE + 1);

} // namespace

// The text is the lines joined by LF, with a final LF after "END OF DEKOZ PART".
CatalogueImage builtin_dekoz_catalogue() {
    // The lambda runs on the first call only, and the language makes concurrent first callers wait
    // for it. The vector has to be static because the function returns a bare pointer into it, and
    // const keeps that buffer from being moved by a later change.
    static const std::vector<unsigned char> image = [] {
        std::string text;
        for (const char* line : kDekozLines) {
            // Appending stops at the first zero byte, and a line feed inside a message would split
            // it in two and raise the number of every message after it.
            text += line;
            // Empty messages get their line feed too, since read_catalogue finds message i by
            // counting them. "Yes" and "Always" take 4 and 7 bytes with theirs, so message 2
            // starts at offset 11 of the text.
            text += '\n';
        }
        // Puts the header with the text's size and CRC in front, so read_catalogue can parse this
        // image by the same steps as a file. When it serves as the built-in image for
        // load_catalogue, its lines also set the printf conversions a file's lines must match:
        // entry 117 has %s, %d, %s, %s in that order, and a file line with another sequence is
        // replaced by this one.
        return make_catalogue_image(text, CATALOGUE_PART_DEKOZ);
    }();
    // The size counts the header as well as the text. The caller gets a view and must not free it;
    // read_catalogue copies the lines out into strings of its own.
    return CatalogueImage{image.data(), image.size()};
}
