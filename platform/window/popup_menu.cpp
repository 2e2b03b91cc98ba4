/*
 * Keeps a popup menu as a copy of its template items, which load, append and enable_item change;
 * track turns them into a toolkit menu, shows it, and maps the choice back to an item whose
 * command goes to the owner's window_proc.
 */
#include "platform/window/popup_menu.h"

#include "platform/window/dialog.h"
#include "platform/window/dialog_frame.h"
#include "platform/window/gbk.h"

#include <wx/menu.h>
#include <wx/utils.h>

namespace platform {
namespace window {

point cursor_pos() {
    wxPoint position = wxGetMousePosition();
    return point{position.x, position.y};
}

popup_menu::popup_menu(const popup_template& popup) : m_items(popup.items) {}

bool popup_menu::load(int menu_id, int index, popup_menu& out) {
    const menu_template* menu = find_menu_template(menu_id);
    // out is left unchanged when the menu or the index does not exist.
    if (!menu || index < 0 || static_cast<size_t>(index) >= menu->popups.size()) return false;
    out = popup_menu(menu->popups[index]);
    return true;
}

void popup_menu::append(unsigned flags, int id, const std::string& text) {
    m_items.push_back(menu_item_template{id, text, flags});
}

int popup_menu::enable_item(int id, unsigned flags) {
    for (menu_item_template& item : m_items) {
        // Separators are skipped and only the first item with that id changes, and only in its
        // grey and disabled bits; an MF_GRAYED item set to MF_ENABLED answers 1.
        if (item.id != id || (item.flags & MF_SEPARATOR)) continue;
        int previous = static_cast<int>(item.flags & (MF_GRAYED | MF_DISABLED));
        item.flags = (item.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
        return previous;
    }
    return -1;
}

int popup_menu::track(dialog& owner, int screen_x, int screen_y) {
    dialog_frame* frame = owner.frame();
    if (!frame) return 0;
    // Toolkit ids of our own, so the program's numbers never meet the toolkit's.
    const int first_id = wxID_HIGHEST + 1;
    wxMenu menu;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const menu_item_template& item = m_items[i];
        if (item.flags & MF_SEPARATOR) {
            menu.AppendSeparator();
            continue;
        }
        wxMenuItem* entry = menu.Append(first_id + static_cast<int>(i), from_gbk(item.text));
        // MF_DISABLED alone keeps the item drawn as usual; only MF_GRAYED greys it.
        if (item.flags & MF_GRAYED) entry->Enable(false);
    }
    wxPoint at = frame->ScreenToClient(wxPoint(screen_x, screen_y));
    int chosen = frame->GetPopupMenuSelectionFromUser(menu, at);
    // Item i was given id first_id + i, so the third item comes back as wxID_HIGHEST + 3 and maps
    // to index 2; no choice or an id below that range answers 0.
    if (chosen == wxID_NONE || chosen < first_id) return 0;
    size_t index = static_cast<size_t>(chosen - first_id);
    if (index >= m_items.size()) return 0;
    const menu_item_template& item = m_items[index];
    if (item.flags & (MF_DISABLED | MF_GRAYED)) return 0;
    // WM_COMMAND carries the id cut to its low 16 bits with a zero high word (BN_CLICKED) and
    // lparam 0; WM_SYSCOMMAND carries the full id.
    owner.window_proc(m_system ? WM_SYSCOMMAND : WM_COMMAND,
                      m_system ? static_cast<std::uintptr_t>(item.id)
                               : static_cast<std::uintptr_t>(static_cast<std::uint16_t>(item.id)),
                      0);
    return item.id;
}

}  // namespace window
}  // namespace platform
