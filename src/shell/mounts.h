// The shell's drive table on Linux: the home directory and the mounted file systems of
// /proc/self/mounts, without pseudo file systems (proc, sysfs, cgroups, devices and the like).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Mount points of the mount table text `text` (the /proc/self/mounts format, octal escapes
// such as "\040" decoded), pseudo file systems left out, each once, in table order.
std::vector<std::string> parse_mount_points(std::string_view text);

// The home directory (when set and a directory) followed by the mount points of this process.
std::vector<std::string> drive_table();
