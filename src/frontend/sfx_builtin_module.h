// The built-in SFX module ("default") that koz writes in front of self-extracting archives.
#pragma once

// Makes the built-in module available to the SFX module reader and installs the module
// resolver of the SFXModule setting. Called once at start-up, before the settings are read.
void install_builtin_sfx_module();
