// Public: the program's resource script as tables: dialog templates, popup
// menus, icons and strings, looked up by id. The program hands its tables to
// the layer once at start-up with set_resources; the layer keeps a pointer,
// so the tables must live as long as the program (static tables do).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {
namespace window {

enum class control_kind { edit, push_button, static_text, group_box, list_view, hyperlink, icon };

// Control styles; those that make no sense for a kind are ignored.
enum : unsigned {
    CS_TABSTOP = 1u << 0,
    CS_BORDER = 1u << 1,
    CS_DEFAULT_BUTTON = 1u << 2,  // the button Enter presses
    CS_NOPREFIX = 1u << 3,        // '&' in a static text is shown, not a mnemonic
    CS_MULTILINE = 1u << 4,       // static text wrapped at the control's width
    CS_SINGLE_SELECTION = 1u << 5,
};

// One control: position and size in dialog units, text in GBK. For a
// hyperlink, target is where a click leads (empty: nowhere). For an icon,
// icon_id names the icon resource.
struct control_template {
    int id;  // -1 for a control the program never addresses
    control_kind kind;
    std::string text;
    int x, y, width, height;
    unsigned styles = 0;
    std::string target = {};
    int icon_id = 0;
};

// Dialog styles.
enum : unsigned {
    DS_RESIZABLE = 1u << 0,
    DS_MINIMIZE_BOX = 1u << 1,
};

struct dialog_template {
    int id;
    std::string caption;  // GBK
    int width, height;    // client area in dialog units
    unsigned styles = 0;
    std::vector<control_template> controls;  // in tab order
};

struct menu_item_template {
    int id;  // 0 with MF_SEPARATOR
    std::string text;  // GBK; '&' marks the mnemonic
    unsigned flags = 0;
};

struct popup_template {
    std::string text;
    std::vector<menu_item_template> items;
};

struct menu_template {
    int id;
    std::vector<popup_template> popups;
};

// An icon: the same picture as PNG files of several sizes, held in memory.
struct icon_image {
    const unsigned char* png;
    std::size_t size;
};

struct icon_template {
    int id;
    std::vector<icon_image> images;
};

struct string_template {
    int id;
    std::string text;  // GBK
};

struct resource_script {
    std::vector<dialog_template> dialogs;
    std::vector<menu_template> menus;
    std::vector<icon_template> icons;
    std::vector<string_template> strings;
};

// Makes script the program's resources (GUI thread, before any dialog).
void set_resources(const resource_script* script);

// Null when the script has no such entry.
const dialog_template* find_dialog_template(int id);
const menu_template* find_menu_template(int id);
const icon_template* find_icon_template(int id);

// The string with that id, or the empty text (as LoadString leaves it).
std::string load_string(int id);

}  // namespace window
}  // namespace platform
