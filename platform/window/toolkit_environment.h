// Internal: the toolkit settings the layer gives through the environment, and the
// environment as the program got it, for the programs the layer starts.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace window {

// Before the toolkit starts: scroll bars are always drawn, as the platform's are (the
// toolkit would otherwise overlay a list's scroll bars only while the mouse is over it).
void set_toolkit_environment();

// The process's environment, "NAME=value" entries, with the user's own values of what
// set_toolkit_environment changed: what a program started by the layer should get.
std::vector<std::string> program_environment();

}  // namespace window
}  // namespace platform
