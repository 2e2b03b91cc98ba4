/*
 * Tests open a scripted_dialog from a resource template, run its init callback once the window
 * exists, and read run()'s end code as the result to check. init binds controls by id and may give
 * script() a lambda that runs on a worker thread; that lambda presses real keys or clicks and
 * often ends the dialog by sending WM_CLOSE. The cases cover GBK text kept as bytes yet shown as
 * glyphs, the icon bundle, list rows and columns, the key hook and default keys, the system menu,
 * hyperlink targets, and a wide list's border and scroll bar on screen. State read across the two
 * threads is held in atomics or fetched through run_on_gui.
 */
#include "platform/window/dialog.h"

#include "platform/window/control_window.h"
#include "platform/window/hyperlink_control.h"
#include "platform/window/list_control.h"
#include "platform/window/message.h"
#include "platform/window/resources.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "window_test_env.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pw = platform::window;
using window_test::scripted_dialog;
using namespace std::chrono_literals;

namespace {

// Maps the control's handle back to its platform window; the result is null when the handle maps
// to no window or to one that is not a control_window, so callers that dereference it rely on an
// earlier successful bind.
wxWindow* widget_of(const pw::control& c) {
    auto* w = dynamic_cast<pw::control_window*>(pw::find_window(c.handle()));
    return w ? w->widget() : nullptr;
}

// Null when the dialog's handle names no window or one that is not a top-level frame.
wxTopLevelWindow* frame_of(const pw::dialog& d) {
    return dynamic_cast<wxTopLevelWindow*>(pw::find_window(d.handle()));
}

// Sets `open` once a popup menu of the dialog has opened.
void note_menu_open(const pw::dialog& d, std::atomic<bool>& open) {
    // Skip() lets the toolkit's own handling of the opening go on; `open` is atomic because a
    // script thread polls it.
    frame_of(d)->Bind(wxEVT_MENU_OPEN, [&open](wxMenuEvent& e) {
        open = true;
        e.Skip();
    });
}

// The GBK bytes of 开源软件下载, written out as a server would send them.
const std::string kServerBytes = "\xBF\xAA\xD4\xB4\xC8\xED\xBC\xFE\xCF\xC2\xD4\xD8";

}  // namespace

TEST(DialogText, GbkLiteralsAndGbkBytesShowTheSameGlyphsAndReadBackAsBytes) {
    // If this holds, narrow literals in this file are GBK bytes, and every later comparison of a
    // getter with a literal depends on that.
    ASSERT_EQ(std::string("开源软件下载"), kServerBytes);  // the literal is GBK too
    const wxString shown = wxString::FromUTF8(u8"开源软件下载");
    // Trail bytes 0x5C and 0x7C ('\\', '|') stay inside their characters.
    const std::string trail_bytes = "\x81\x5C|\x81\x7C";
    const wxString trail_shown = wxString::FromUTF8(u8"乗|亅");
    scripted_dialog dlg(window_test::TEST_DIALOG);
    pw::control edit, label;
    pw::hyperlink_control link;
    pw::list_control list;
    dlg.init = [&](scripted_dialog& self) {
        ASSERT_TRUE(self.bind(1002, edit));
        ASSERT_TRUE(self.bind(1011, label));
        ASSERT_TRUE(self.bind(1007, link));
        ASSERT_TRUE(self.bind(1004, list));
        // bind checks the control's kind as well as its id: 1002 was just bound as an edit, so
        // binding it as a list fails, and 4711 matches no control.
        EXPECT_FALSE(self.bind(1002, list));  // an edit is no list
        EXPECT_FALSE(self.bind(4711, edit));

        struct text_case { const char* what; const std::string& text; const wxString& glyphs; };
        for (const text_case& c : {text_case{"literal", std::string("开源软件下载"), shown},
                                   text_case{"server bytes", kServerBytes, shown},
                                   text_case{"trail bytes", trail_bytes, trail_shown}}) {
            // Each setter takes GBK bytes; the widget must then hold the decoded glyphs, and each
            // getter must return the very bytes that were set.
            edit.set_text(c.text);
            label.set_text(c.text);
            link.set_text(c.text);
            self.set_window_text(c.text);
            EXPECT_EQ(static_cast<wxTextCtrl*>(widget_of(edit))->GetValue(), c.glyphs) << c.what;
            EXPECT_EQ(widget_of(label)->GetLabel(), c.glyphs) << c.what;
            EXPECT_EQ(widget_of(link)->GetLabel(), c.glyphs) << c.what;
            EXPECT_EQ(frame_of(self)->GetTitle(), c.glyphs) << c.what;
            EXPECT_EQ(edit.text(), c.text) << c.what;
            EXPECT_EQ(label.text(), c.text) << c.what;
            EXPECT_EQ(link.text(), c.text) << c.what;
            EXPECT_EQ(self.window_text(), c.text) << c.what;
        }
        // What the user typed comes back as GBK; a character GBK lacks as '?'.
        static_cast<wxTextCtrl*>(widget_of(edit))->ChangeValue(wxString::FromUTF8(u8"开源 \U0001F600x"));
        // Text put straight into the widget is encoded on read: the emoji becomes one '?', and the
        // space and 'x' pass through.
        EXPECT_EQ(edit.text(), std::string("开源 ?x"));

        // From a worker thread the same calls go through the GUI thread.
        self.script([&, h = self.handle()] {
            EXPECT_EQ(link.set_text(kServerBytes + "!"), 0);
            EXPECT_EQ(list.insert_column(0, "序号", pw::LVCFMT_LEFT, 40), 0);
            EXPECT_EQ(list.insert_item(0, kServerBytes), 0);
            EXPECT_EQ(list.item_text(0, 0), std::string("开源软件下载"));
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
        // A link that was never given a target reports an empty one.
        EXPECT_EQ(link.target(), "");
        // Runs on the GUI thread when the script's WM_CLOSE arrives, so the label set from the
        // worker must already be in the widget; default_proc then closes the dialog.
        self.on_message(pw::WM_CLOSE, [&](std::uintptr_t w, std::intptr_t l) {
            EXPECT_EQ(widget_of(link)->GetLabel(), shown + "!");
            return self.default_proc(pw::WM_CLOSE, w, l);
        });
    };
    // IDCANCEL is what WM_CLOSE's default handling ends the dialog with.
    EXPECT_EQ(dlg.run(), pw::IDCANCEL);
}

// The window gets the big and small icons only (WM_SETICON's two), each from
// the nearest image: not the icon's larger images, which the window would
// carry to the X server at every start.
TEST(DialogIcon, WindowGetsTheBigAndTheSmallIcon) {
    // result is set_icon's return value; sizes lists the widths of the frame's bundle in bundle
    // order.
    struct icon_case {
        const char* what;
        int icon;
        int result;
        std::vector<int> sizes;
    };
    // The last case expects -1 and an empty bundle.
    const icon_case cases[] = {
        {"images of every size", window_test::TEST_ICON, 0, {32, 16}},
        {"one larger image, scaled", window_test::TEST_ICON_LARGE_ONLY, 0, {32, 16}},
        {"no such icon", 4711, -1, {}},
    };
    for (const icon_case& c : cases) {
        scripted_dialog dlg(window_test::TEST_DIALOG);
        dlg.init = [&](scripted_dialog& self) {
            EXPECT_EQ(self.set_icon(c.icon), c.result) << c.what;
            const wxIconBundle icons = frame_of(self)->GetIcons();
            std::vector<int> sizes;
            for (size_t i = 0; i < icons.GetIconCount(); ++i) {
                const wxIcon icon = icons.GetIconByIndex(i);
                // Every image must be square, so only the width is recorded.
                EXPECT_EQ(icon.GetWidth(), icon.GetHeight()) << c.what;
                sizes.push_back(icon.GetWidth());
            }
            // Expected order is 32 then 16, the big icon first; for the large-only icon both sizes
            // come from scaling its one image.
            EXPECT_EQ(sizes, c.sizes) << c.what;
            // Ends the modal run from init, before any input, so run() returns IDOK.
            self.end_dialog(pw::IDOK);
        };
        EXPECT_EQ(dlg.run(), pw::IDOK) << c.what;
    }
}

TEST(DialogList, RowsMirrorWhatWasInsertedAndColumnsCanBeReplaced) {
    scripted_dialog dlg(window_test::TEST_DIALOG);
    dlg.init = [&](scripted_dialog& self) {
        pw::list_control list;
        ASSERT_TRUE(self.bind(1004, list));
        EXPECT_EQ(list.insert_column(0, "old", pw::LVCFMT_LEFT, 50), 0);
        while (list.column_count() > 0) list.delete_column(0);
        EXPECT_EQ(list.set_extended_style(pw::LVS_EX_GRIDLINES | pw::LVS_EX_FULLROWSELECT), 0);
        const char* headings[] = {"序号", "软件名称", "更新时间", "软件说明"};
        // insert_column returns the index the column landed at; each heading is appended here, so
        // it returns i.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(list.insert_column(i, headings[i], pw::LVCFMT_LEFT, 80), i);
        EXPECT_EQ(list.column_count(), 4);
        EXPECT_EQ(list.insert_item(0, "1"), 0);
        EXPECT_EQ(list.insert_item(1, "2"), 1);
        // Rows now read "0", "1", "2", so the row first inserted as "2" is at index 2.
        EXPECT_EQ(list.insert_item(0, "0"), 0);  // in front: the others move down
        EXPECT_EQ(list.set_item_text(2, 1, "乗|"), 0);
        // Valid rows are 0 to 2 and columns 0 to 3, so row 3 and column 4 fail with -1.
        EXPECT_EQ(list.set_item_text(3, 1, "x"), -1);  // no such row
        EXPECT_EQ(list.set_item_text(0, 4, "x"), -1);  // no such column
        EXPECT_EQ(list.item_count(), 3);
        EXPECT_EQ(list.item_text(1, 0), "1");
        EXPECT_EQ(list.item_text(2, 1), "乗|");
        // -1 means no row is selected.
        EXPECT_EQ(list.selected_item(), -1);
        EXPECT_EQ(list.select_item(2), 0);
        EXPECT_EQ(list.selected_item(), 2);
        EXPECT_EQ(list.delete_all_items(), 0);
        EXPECT_EQ(list.item_count(), 0);
        // Deleting every row also clears the selection.
        EXPECT_EQ(list.selected_item(), -1);
        self.end_dialog(pw::IDOK);
    };
    EXPECT_EQ(dlg.run(), pw::IDOK);
}

// Real key presses through real focus: the hook consumes them, or the
// dialog's default handling answers them.
TEST(DialogKeys, EscapeAndEnterAreConsumedByTheHookOrHandledAsDefaultKeys) {
    struct key_case {
        const char* what;
        bool consume;
        int focus;  // control id that has the focus
        const char* key;
        int result;  // the dialog's end, or 0: still open
    };
    // With the hook consuming, the key ends nothing; without it, Escape ends with IDCANCEL, Enter
    // in the edit presses default button 1005, and Enter on a focused 1009 presses 1009.
    const key_case cases[] = {
        {"hook eats Escape", true, 1002, "Escape", 0},
        {"hook eats Enter in the edit", true, 1002, "Return", 0},
        {"Escape is IDCANCEL", false, 1002, "Escape", pw::IDCANCEL},
        {"Enter in the edit presses the default button", false, 1002, "Return", 1005},
        {"Enter on a focused button presses it", false, 1009, "Return", 1009},
    };
    for (const key_case& c : cases) {
        scripted_dialog dlg(window_test::TEST_DIALOG);
        std::atomic<int> seen{0};
        // Counts only the key-down of Escape or Return; returning true tells the dialog the key is
        // consumed. seen is atomic because the script thread polls it.
        dlg.hook = [&](const pw::key_message& key) {
            if (key.message == pw::WM_KEYDOWN && (key.key == pw::VK_ESCAPE || key.key == pw::VK_RETURN)) {
                ++seen;
                return c.consume;
            }
            return false;
        };
        // Each button ends the dialog with its own id, so the result shows which button Enter
        // pressed.
        for (int id : {1005, 1009}) dlg.on_command(id, [&dlg, id] { dlg.end_dialog(id); });
        std::atomic<bool> open_after_key{false};
        dlg.init = [&](scripted_dialog& self) {
            pw::control focus;
            ASSERT_TRUE(self.bind(c.focus, focus));
            // Focus is set before the script presses the key, so the key starts at this control.
            widget_of(focus)->SetFocus();
            std::string caption = window_test::caption_of_its_own(self);
            self.script([&, caption, h = self.handle()] {
                // find_window gives the X window id that press_key sends the key to.
                std::string id = window_test::find_window(caption);
                EXPECT_TRUE(window_test::press_key(id, c.key)) << c.what;
                // Waits until the hook has counted the key before judging whether the dialog is
                // still open.
                if (!test_support::wait_until([&] { return seen > 0; }, window_test::k_gui_wait)) return;
                if (c.result == 0) {
                    // Consumed: the dialog is open and answers; then close it.
                    open_after_key = window_test::run_on_gui(h, [] {});
                    pw::send_message(h, pw::WM_CLOSE, 0, 0);
                }
            });
        };
        int result = dlg.run();
        // Exactly one key-down reached the hook; a second would mean the key was delivered twice.
        EXPECT_EQ(seen, 1) << c.what;
        if (c.result == 0) {
            EXPECT_TRUE(open_after_key) << c.what;
            EXPECT_EQ(result, pw::IDCANCEL) << c.what;  // from the WM_CLOSE
        } else {
            EXPECT_EQ(result, c.result) << c.what;
        }
    }
}

// Alt+Space opens the dialog's own system menu: the close command, then the
// entries the program appended below their separator.
TEST(DialogSystemMenu, AltSpaceShowsTheAppendedAboutEntryAndTheCloseCommand) {
    struct menu_case { const char* keys; int result; };
    // With entries close, separator, about, Up reaches the last entry (about, 0x10) and Down the
    // first (close, IDCANCEL).
    for (const menu_case& c : {menu_case{"Up", 0x10}, menu_case{"Down", pw::IDCANCEL}}) {
        scripted_dialog dlg(window_test::TEST_DIALOG);
        std::atomic<bool> menu_open{false};
        std::vector<std::uintptr_t> commands;
        // Records every system command's wParam; the low four bits are masked off because system
        // command codes reserve them.
        dlg.on_message(pw::WM_SYSCOMMAND, [&](std::uintptr_t w, std::intptr_t l) {
            commands.push_back(w);
            // The about entry ends the dialog with its own id 0x10; any other command gets default
            // handling, where SC_CLOSE ends with IDCANCEL.
            if ((w & 0xFFF0) == 0x10) {
                dlg.end_dialog(0x10);
                return std::intptr_t(0);
            }
            return dlg.default_proc(pw::WM_SYSCOMMAND, w, l);
        });
        dlg.init = [&](scripted_dialog& self) {
            std::string about = pw::load_string(101);
            // String resource 101 must exist and be non-empty, since it labels the about entry.
            ASSERT_FALSE(about.empty());
            self.system_menu().append(pw::MF_SEPARATOR, 0, "");
            self.system_menu().append(pw::MF_STRING, 0x0010, about);
            // The built-in close command comes first, then the separator and the about entry just
            // appended.
            ASSERT_EQ(self.system_menu().items().size(), 3u);
            EXPECT_EQ(self.system_menu().items()[0].id, int(pw::SC_CLOSE));
            note_menu_open(self, menu_open);
            std::string caption = window_test::caption_of_its_own(self);
            self.script([&, caption, h = self.handle()] {
                std::string id = window_test::find_window(caption);
                EXPECT_TRUE(window_test::press_key(id, "alt+space"));
                // Stops before sending keys if the menu never opens or does not take keys; the
                // count check after run() then reports it.
                if (!test_support::wait_until([&] { return menu_open.load(); }, window_test::k_gui_wait)) return;
                if (!window_test::menu_takes_keys(h)) return;
                window_test::screenshot(std::string("system_menu_") + c.keys);
                window_test::xdotool({"key", c.keys, "Return"});
            });
        };
        EXPECT_EQ(dlg.run(), c.result) << c.keys;
        // Exactly one system command: the entry the keys chose.
        ASSERT_EQ(commands.size(), 1u) << c.keys;
        EXPECT_EQ(commands[0] & 0xFFF0, c.result == 0x10 ? 0x10u : pw::SC_CLOSE) << c.keys;
    }
}

// A link without a target is clicked first, then one with a target: only the second opens
// anything. Clicks are handled in order, so once the second's program has run and no other
// runs, the first has had its chance.
TEST(DialogHyperlink, AClickOpensTheTargetAndALinkWithoutTargetDoesNothing) {
    test_support::temp_dir dir;
    ASSERT_TRUE(dir.write_file("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + dir.file("opened") + "\"\n"));
    // The script needs its execute bit to be found and run through PATH.
    chmod(dir.file("bin/xdg-open").c_str(), 0755);
    test_support::scoped_env path("PATH", dir.file("bin") + ":" + std::string(getenv("PATH")));
    scripted_dialog dlg(window_test::TEST_DIALOG);
    pw::hyperlink_control without_target, with_target;
    dlg.init = [&](scripted_dialog& self) {
        ASSERT_TRUE(self.bind(1007, without_target));
        ASSERT_TRUE(self.bind(1006, with_target));
        without_target.set_target("");
        with_target.set_target("mailto:someone@example.org");
        std::string caption = window_test::caption_of_its_own(self);
        self.script([&, caption, h = self.handle()] {
            window_test::find_window(caption);
            for (pw::hyperlink_control* link : {&without_target, &with_target}) {
                wxPoint at;
                // The click point, 8,6 inside the link's client area, is turned into screen
                // coordinates on the GUI thread, where the widget lives.
                window_test::run_on_gui(h, [&] { at = widget_of(*link)->ClientToScreen(wxPoint(8, 6)); });
                window_test::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
            }
            test_support::wait_until([&] {
                return !test_support::read_file(dir.file("opened")).empty() &&
                       test_support::processes_naming(dir.file("bin/xdg-open")).empty();
            }, window_test::k_gui_wait);
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
    };
    dlg.run();
    // Exactly one line: only the link with a target opened anything.
    EXPECT_EQ(test_support::read_file(dir.file("opened")), "mailto:someone@example.org\n");
}

// A template with Chinese texts, laid out in dialog units: look at the picture. Its list
// draws its border, and its columns, wider than the list, keep a horizontal scroll bar on
// screen, as the platform's list view does.
TEST(DialogTemplate, DownloadDialogListDrawsItsBorderAndKeepsItsScrollBar) {
    scripted_dialog dlg(window_test::DOWNLOAD_DIALOG);
    pw::control info;
    pw::list_control list;
    dlg.init = [&](scripted_dialog& self) {
        ASSERT_TRUE(self.bind(1011, info));
        ASSERT_TRUE(self.bind(1024, list));
        self.set_icon(window_test::TEST_ICON);
        info.set_text("软件名称：nginx\n\n官网地址：http://nginx.org\n\n更新时间：2023-08-13\n\n软件说明：高性能的 HTTP 和反向代理服务器");
        list.set_extended_style(pw::LVS_EX_GRIDLINES | pw::LVS_EX_FULLROWSELECT);
        const char* headings[] = {"序号", "软件版本", "发布时间", "软件名称", "软件类型", "适用平台", "软件大小", "下载说明"};
        // The widths add up to 1100 (40+80+80+220+60+100+80+500), wider than the list, which is
        // what keeps the horizontal scroll bar.
        const int widths[] = {40, 80, 80, 220, 60, 100, 80, 500};
        for (int i = 0; i < 8; ++i) list.insert_column(i, headings[i], pw::LVCFMT_LEFT, widths[i]);
        for (int row = 0; row < 3; ++row) {
            list.insert_item(row, std::to_string(row + 1));
            list.set_item_text(row, 1, "1.24." + std::to_string(row));
            list.set_item_text(row, 3, "nginx-1.24.zip");
            list.set_item_text(row, 5, "Windows 平台");
            list.set_item_text(row, 7, "官方发布版本");
        }
        wxSize client = frame_of(self)->GetClientSize();
        // Printed to the log to go with the screenshot.
        std::printf("download dialog client area: %d x %d pixels\n", client.x, client.y);
        std::string caption = window_test::caption_of_its_own(self);
        self.script([&, caption, h = self.handle()] {
            window_test::find_window(caption);
            wxRect border;
            wxSize rows, rows_client;
            window_test::run_on_gui(h, [&] {
                auto* c = dynamic_cast<pw::control_window*>(pw::find_window(list.handle()));
                // border_rect is in the dialog's client coordinates; it is moved to the screen so
                // it matches the screenshot's pixels.
                border = c->border_rect();
                border.SetPosition(frame_of(dlg)->ClientToScreen(border.GetPosition()));
                // The rows area is the list's inner window; its size minus its client size is the
                // room its scroll bars take.
                wxWindow* area = static_cast<wxListCtrl*>(c->widget())->GetMainWindowOfCompositeControl();
                rows = area->GetSize();
                rows_client = area->GetClientSize();
            });
            EXPECT_GT(rows.y - rows_client.y, 0) << "the horizontal scroll bar takes its room below the rows";
            EXPECT_EQ(rows.x, rows_client.x) << "no vertical scroll bar for three rows";
            // Once drawn, the line is on all four sides, and the list's own pixels inside.
            const wxColour line(0x82, 0x87, 0x90);
            std::string pixels;
            // Screenshots are retried every 200 ms for up to 20 s, since the list may not be
            // painted yet; pixels keeps the last sample for the failure message.
            bool drawn = test_support::wait_until(
                [&] {
                    if (!window_test::screenshot("download_dialog")) return false;
                    wxImage shot("artifacts/download_dialog.png", wxBITMAP_TYPE_PNG);
                    if (!shot.IsOk()) return false;
                    auto at = [&](int x, int y) {
                        return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
                    };
                    // Samples the middle of each edge; GetBottom and GetRight are the last pixels
                    // inside the rectangle.
                    int middle_x = border.x + border.width / 2, middle_y = border.y + border.height / 2;
                    pixels = (at(middle_x, border.y).GetAsString(wxC2S_HTML_SYNTAX) + " " +
                              at(middle_x, border.GetBottom()).GetAsString(wxC2S_HTML_SYNTAX) + " " +
                              at(border.x, middle_y).GetAsString(wxC2S_HTML_SYNTAX) + " " +
                              at(border.GetRight(), middle_y).GetAsString(wxC2S_HTML_SYNTAX) + " inside " +
                              at(middle_x, middle_y).GetAsString(wxC2S_HTML_SYNTAX))
                                 .utf8_string();
                    // The centre must differ from the line colour, so a rectangle filled solid
                    // with it fails.
                    return at(middle_x, border.y) == line && at(middle_x, border.GetBottom()) == line &&
                           at(border.x, middle_y) == line && at(border.GetRight(), middle_y) == line &&
                           at(middle_x, middle_y) != line;
                },
                20s, 200ms);
            EXPECT_TRUE(drawn) << pixels;
            pw::send_message(h, pw::WM_CLOSE, 0, 0);
        });
    };
    EXPECT_EQ(dlg.run(), pw::IDCANCEL);
}

// After a click on a button whose handler disables and enables it again (as the search
// does), or once the focused edit is hidden, no control has the focus; the dialog's keys
// still work as their rules say, as the platform gives them to the active window.
TEST(DialogKeys, KeysStillReachTheDialogWhenTheFocusedControlWasDisabledOrHidden) {
    struct key_case {
        const char* what;
        bool hide_edit;  // else the clicked button disables itself
        std::vector<std::string> keys;
        int result;  // the dialog's end
    };
    // Only the Tab case starts from the disabled button without a hidden edit; the others show
    // each key reaching the dialog with no control focused.
    const key_case cases[] = {
        {"disabled: Alt+Space opens the system menu", false, {"alt+space"}, 0x10},
        {"disabled: Escape is IDCANCEL", false, {"Escape"}, pw::IDCANCEL},
        {"disabled: Enter presses the default button", false, {"Return"}, 1005},
        {"disabled: Tab goes to the first control, then on", false, {"Tab", "Tab", "Tab", "Return"}, 1009},
        {"hidden: Alt+Space opens the system menu", true, {"alt+space"}, 0x10},
        {"hidden: Escape is IDCANCEL", true, {"Escape"}, pw::IDCANCEL},
        {"hidden: Enter presses the default button", true, {"Return"}, 1005},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_dialog dlg(window_test::TEST_DIALOG);
        pw::control button, edit;
        std::atomic<int> clicks{0};
        dlg.on_command(1009, [&] { dlg.end_dialog(1009); });
        // The first click disables the button, changes its label twice and enables it again
        // without ending; a later press, or any press in the hidden-edit cases, ends with 1005.
        dlg.on_command(1005, [&] {
            if (clicks++ > 0 || c.hide_edit) {
                dlg.end_dialog(1005);
                return;
            }
            button.enable(false);
            button.set_text("搜索中，请稍候...");
            button.set_text("搜索");
            button.enable(true);
        });
        dlg.on_message(pw::WM_SYSCOMMAND, [&](std::uintptr_t w, std::intptr_t l) {
            if ((w & 0xFFF0) == 0x10) {
                dlg.end_dialog(0x10);
                return std::intptr_t(0);
            }
            return dlg.default_proc(pw::WM_SYSCOMMAND, w, l);
        });
        std::atomic<bool> menu_open{false};
        dlg.init = [&](scripted_dialog& self) {
            ASSERT_TRUE(self.bind(1005, button));
            ASSERT_TRUE(self.bind(1002, edit));
            // Only the about entry is appended, no separator, so Up from the menu's start reaches
            // it.
            self.system_menu().append(pw::MF_STRING, 0x0010, pw::load_string(101));
            note_menu_open(self, menu_open);
            std::string caption = window_test::caption_of_its_own(self);
            self.script([&, caption, h = self.handle()] {
                std::string id = window_test::find_window(caption);
                wxPoint at;
                // The hidden-edit cases click the edit to give it focus; the others click the
                // button.
                pw::control& clicked = c.hide_edit ? edit : button;
                window_test::run_on_gui(h, [&] { at = widget_of(clicked)->ClientToScreen(wxPoint(10, 8)); });
                window_test::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
                bool focused = false;
                // Waits until the clicked control has the focus or the button's command has run
                // once.
                test_support::wait_until([&] {
                    window_test::run_on_gui(h, [&] { focused = wxWindow::FindFocus() == widget_of(clicked); });
                    return focused || clicks.load() == 1;
                }, window_test::k_gui_wait);
                // Hiding the focused edit takes the focus away from it.
                if (c.hide_edit) window_test::run_on_gui(h, [&] { widget_of(edit)->Hide(); });
                // Once the toolkit has let go of the control, the keys go to the dialog.
                test_support::wait_until([&] {
                    bool anywhere = false;
                    window_test::run_on_gui(h, [&] { anywhere = wxWindow::FindFocus() != nullptr; });
                    return anywhere;
                }, window_test::k_gui_wait);
                // windowfocus --sync gives the dialog's window the X input focus before the keys
                // are typed.
                std::vector<std::string> keys = {"windowfocus", "--sync", id, "key"};
                keys.insert(keys.end(), c.keys.begin(), c.keys.end());
                EXPECT_TRUE(window_test::xdotool(keys));
                // Only the system menu case goes on to choose an entry, and only after the menu
                // has opened and takes keys.
                if (c.result == 0x10 && test_support::wait_until([&] { return menu_open.load(); }, window_test::k_gui_wait) &&
                    window_test::menu_takes_keys(h)) {
                    // The menu's first entry is the close command, then the about entry.
                    window_test::xdotool({"key", "Up", "Return"});
                }
            });
        };
        // Each case's result is the id its keys finally chose.
        EXPECT_EQ(dlg.run(), c.result);
    }
}
