/*
 * Forces GTK_OVERLAY_SCROLLING to 0 for this process while remembering the user's own value, and
 * rebuilds the environment for child processes with that value restored, or with the variable
 * absent when the user had none.
 */
#include "platform/window/toolkit_environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

extern char** environ;

namespace platform {
namespace window {

namespace {

const char k_overlay_scrolling[] = "GTK_OVERLAY_SCROLLING";

std::mutex g_mutex;
bool g_set = false;
std::optional<std::string> g_user_overlay_scrolling;

bool names(const char* entry, const char* name) {
    std::size_t length = std::strlen(name);
    // The '=' check keeps a longer name that shares this prefix from matching.
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

}  // namespace

void set_toolkit_environment() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the first call records the user's value; a later one would otherwise save the 0 set
    // here.
    if (g_set) return;
    if (const char* user = std::getenv(k_overlay_scrolling)) g_user_overlay_scrolling = user;
    setenv(k_overlay_scrolling, "0", 1);
    g_set = true;
}

std::vector<std::string> program_environment() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (g_set && names(*entry, k_overlay_scrolling)) continue;
        entries.emplace_back(*entry);
    }
    if (g_set && g_user_overlay_scrolling)
        entries.push_back(std::string(k_overlay_scrolling) + "=" + *g_user_overlay_scrolling);
    return entries;
}

}  // namespace window
}  // namespace platform
