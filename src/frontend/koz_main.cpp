// The archiver's entry point: everything happens in run_koz_process().
#include "frontend/koz_program.h"

int main(int argc, char** argv) {
    return run_koz_process(argc, argv);
}
