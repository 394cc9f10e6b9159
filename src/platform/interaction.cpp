// Access to the interaction interface installed in the process state.
#include "platform/interaction.h"

#include "platform/process_state.h"

#include <cstdlib>

Interaction& ui() {
    Interaction* p = process().ui;
    if (!p) std::abort(); // a program always installs one before any operation
    return *p;
}
