// Public: a popup menu built from a menu table, shown at a screen point.
// GUI thread only.
#pragma once

#include "platform/window/resources.h"

#include <string>
#include <vector>

namespace platform {
namespace window {

class dialog;

struct point {
    int x = 0;
    int y = 0;
};

// The mouse cursor's screen position.
point cursor_pos();

class popup_menu {
public:
    popup_menu() = default;
    explicit popup_menu(const popup_template& popup);

    // Popup index of menu menu_id of the resources; false when there is none.
    static bool load(int menu_id, int index, popup_menu& out);

    void append(unsigned flags, int id, const std::string& text);
    // MF_ENABLED, MF_DISABLED or MF_GRAYED for the item with command id;
    // the previous flags, or -1 when the menu has no such item.
    int enable_item(int id, unsigned flags);

    // Shows the menu at the screen point until the user chooses or dismisses
    // it; a chosen command that is not disabled reaches owner as WM_COMMAND
    // (WM_SYSCOMMAND for its system menu) before track returns. Answers the
    // command delivered, 0 when none.
    int track(dialog& owner, int screen_x, int screen_y);

    const std::vector<menu_item_template>& items() const { return m_items; }

private:
    friend class dialog;
    std::vector<menu_item_template> m_items;
    bool m_system = false;
};

}  // namespace window
}  // namespace platform
