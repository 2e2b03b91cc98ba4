/*
 * Looks things up in the tables handed to set_resources; until a script is set, or after null is
 * set, every lookup answers null or the empty string.
 */
#include "platform/window/resources.h"

namespace platform {
namespace window {

namespace {
const resource_script* g_script = nullptr;

// A linear search that answers the first entry with that id, so a duplicate id hides the later
// entries.
template <typename T>
const T* find_by_id(const std::vector<T>& table, int id) {
    for (const T& entry : table)
        if (entry.id == id) return &entry;
    return nullptr;
}
}  // namespace

void set_resources(const resource_script* script) { g_script = script; }

const dialog_template* find_dialog_template(int id) {
    return g_script ? find_by_id(g_script->dialogs, id) : nullptr;
}

const menu_template* find_menu_template(int id) {
    return g_script ? find_by_id(g_script->menus, id) : nullptr;
}

const icon_template* find_icon_template(int id) {
    return g_script ? find_by_id(g_script->icons, id) : nullptr;
}

std::string load_string(int id) {
    const string_template* entry = g_script ? find_by_id(g_script->strings, id) : nullptr;
    return entry ? entry->text : std::string();
}

}  // namespace window
}  // namespace platform
