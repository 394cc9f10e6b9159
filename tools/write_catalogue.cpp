// Writes the archiver's built-in message catalogue as a "KOZ.MSG" file (the build installs it
// beside the programs, where translators replace it). Usage: koz_write_catalogue <file>
#include "texts/catalogue_koz.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    CatalogueImage image = builtin_koz_catalogue();
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(image.data, 1, image.size, f) == image.size;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
