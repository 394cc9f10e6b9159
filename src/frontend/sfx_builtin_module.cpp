// The built-in SFX module: this build's dekoz program file, included byte for byte into koz's
// read-only data at build time (the build copies the linked dekoz to KOZ_SFX_MODULE_PATH
// first, so koz is always built after dekoz and carries exactly that file).
#include "frontend/sfx_builtin_module.h"

#include "texts/config.h"
#include "writer/sfx_module.h"

#include <cstdint>

#ifndef KOZ_SFX_MODULE_PATH
#error "KOZ_SFX_MODULE_PATH names the dekoz program file to include"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "koz_builtin_sfx_module_start:\n"
        ".incbin \"" KOZ_SFX_MODULE_PATH "\"\n"
        "koz_builtin_sfx_module_end:\n"
        ".previous\n");

extern "C" const uint8_t koz_builtin_sfx_module_start[];
extern "C" const uint8_t koz_builtin_sfx_module_end[];

void install_builtin_sfx_module() {
    set_builtin_sfx_module(koz_builtin_sfx_module_start,
                           size_t(koz_builtin_sfx_module_end - koz_builtin_sfx_module_start));
    set_sfx_module_resolver(resolve_sfx_module_name);
}
