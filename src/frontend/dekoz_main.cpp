// The dekoz executable: the extractor and self-extractor stub.
#include "frontend/dekoz_program.h"

int main(int argc, char** argv) {
    return run_dekoz_process(argc, argv);
}
