// The archiver's entry point: everything happens in run_koz_process().
#include "frontend/koz_program.h"
#include "frontend/sfx_builtin_module.h"

int main(int argc, char** argv) {
    install_builtin_sfx_module();
    return run_koz_process(argc, argv);
}
