// The archiver's entry point: everything happens in run_koz_process(), with the
// full-screen shell installed.
#include "frontend/koz_program.h"
#include "frontend/sfx_builtin_module.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    install_builtin_sfx_module();
    set_koz_shell(koz_shell_entry);
    return run_koz_process(argc, argv);
}
