/*
 * Tests the popup menu wrapper in two ways. The first loads a popup from the test resource script
 * by menu id and index and changes one item's state by command id. The second shows the menu on a
 * real dialog with a right-click from xdotool and chooses its single item with keys. That test
 * runs twice, first without and then with a selected row. Each time it checks the item as the
 * toolkit holds it, the command handler and the value track() returns.
 */
#include "platform/window/popup_menu.h"

#include "platform/window/control_window.h"
#include "platform/window/list_control.h"
#include "platform/window/message.h"
#include "support/wait_until.h"
#include "window_test_env.h"

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/window.h>

#include <atomic>
#include <thread>

namespace pw = platform::window;
using window_test::scripted_dialog;
using namespace std::chrono_literals;

TEST(PopupMenu, LoadsPopupsOfTheResourcesAndEnablesByCommand) {
    pw::popup_menu menu;
    // The test menu has a single popup, so index 1 names none; 4711 is no menu id of the test
    // resources.
    EXPECT_FALSE(pw::popup_menu::load(window_test::TEST_MENU, 1, menu));
    EXPECT_FALSE(pw::popup_menu::load(4711, 0, menu));
    ASSERT_TRUE(pw::popup_menu::load(window_test::TEST_MENU, 0, menu));
    ASSERT_EQ(menu.items().size(), 1u);
    // enable_item answers the item's state before the change: enabled first, then the disabled
    // state set by the call before.
    EXPECT_EQ(menu.enable_item(32773, pw::MF_BYCOMMAND | pw::MF_DISABLED), int(pw::MF_ENABLED));
    EXPECT_EQ(menu.enable_item(32773, pw::MF_ENABLED), int(pw::MF_DISABLED));
    // A command id that no item carries gives -1.
    EXPECT_EQ(menu.enable_item(4711, pw::MF_DISABLED), -1);
}

// The download dialog's context menu: a right-click on the list shows it at
// the cursor; without a selected row its command is disabled (drawn as
// usual) and choosing it does nothing.
TEST(PopupMenu, ADisabledCommandIsDrawnNormallyAndDoesNothingWhenChosen) {
    // One dialog for each case; a right-click with no selected row must not run the command.
    for (bool select_row : {false, true}) {
        scripted_dialog dlg(window_test::TEST_DIALOG);
        pw::list_control list;
        int commands = 0;
        int tracked = -1;
        std::atomic<bool> menu_open{false};
        bool item_enabled_in_toolkit = false;
        dlg.on_command(32773, [&] { ++commands; });
        dlg.on_notify(1004, pw::NM_RCLICK, [&] {
            pw::popup_menu menu;
            ASSERT_TRUE(pw::popup_menu::load(window_test::TEST_MENU, 0, menu));
            // The item is disabled only when no row is selected (selected_item below zero).
            if (list.selected_item() < 0) menu.enable_item(32773, pw::MF_BYCOMMAND | pw::MF_DISABLED);
            pw::point at = pw::cursor_pos();
            // track returns the chosen command id, or 0 when nothing ran; -1 is kept only as "not
            // yet returned" for the script's wait.
            tracked = menu.track(dlg, at.x, at.y);
        });
        dlg.init = [&](scripted_dialog& self) {
            ASSERT_TRUE(self.bind(1004, list));
            list.insert_column(0, "软件名称", pw::LVCFMT_LEFT, 200);
            list.insert_item(0, "nginx");
            if (select_row) list.select_item(0);
            // The toolkit's menu-open event is the only sign, seen from the script thread, that
            // the menu is on screen.
            auto* frame = dynamic_cast<wxWindow*>(pw::find_window(self.handle()));
            frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
                // Only the one-item test menu counts. A disabled command must still be enabled in
                // the toolkit, which is why it is drawn normally.
                if (e.GetMenu() && e.GetMenu()->GetMenuItemCount() == 1)
                    item_enabled_in_toolkit = e.GetMenu()->FindItemByPosition(0)->IsEnabled();
                menu_open = true;
                e.Skip();
            });
            // A caption unique to this case keeps the dialog of the first case from matching the
            // search.
            std::string caption = window_test::caption_of_its_own(self);
            self.script([&, caption, h = self.handle()] {
                window_test::find_window(caption);
                wxPoint at;
                // The list's screen position is read on the GUI thread, since the widget is the
                // toolkit's. The point is mid-width and 20 pixels above the list's bottom edge.
                window_test::run_on_gui(h, [&] {
                    wxWindow* area = dynamic_cast<pw::control_window*>(pw::find_window(list.handle()))->widget();
                    at = area->ClientToScreen(wxPoint(area->GetSize().x / 2, area->GetSize().y - 20));
                });
                window_test::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
                // Button 3 is the right button, so the list sends NM_RCLICK.
                window_test::xdotool({"click", "3"});
                // Keys are pressed only once the menu has opened and holds the keyboard. Otherwise
                // the dialog is closed and the expectations below fail.
                if (test_support::wait_until([&] { return menu_open.load(); }, window_test::k_gui_wait) && window_test::menu_takes_keys(h)) {
                    if (!select_row) window_test::screenshot("popup_menu_disabled_item");
                    // Down moves to the single item and Return chooses it.
                    window_test::xdotool({"key", "Down", "Return"});
                    test_support::wait_until([&] { return tracked != -1; }, 60s);
                }
                pw::send_message(h, pw::WM_CLOSE, 0, 0);
            });
        };
        dlg.run();
        EXPECT_TRUE(menu_open) << select_row;
        EXPECT_TRUE(item_enabled_in_toolkit) << select_row;  // not greyed
        EXPECT_EQ(commands, select_row ? 1 : 0);
        EXPECT_EQ(tracked, select_row ? 32773 : 0);
    }
}
