#include "platform/window/message_box.h"

#include "platform/window/window_types.h"
#include "support/wait_until.h"
#include "window_test_env.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace pw = platform::window;
using namespace std::chrono_literals;

namespace {

// Runs fn on the GUI thread from the modal loop of the box now shown, and waits for it.
template <typename Result>
Result on_gui_thread(std::function<Result()> fn) {
    auto result = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = result->get_future();
    wxTheApp->CallAfter([fn, result] { result->set_value(fn()); });
    if (answer.wait_for(60s) != std::future_status::ready) return Result();
    return answer.get();
}

// The buttons of the box shown, as the toolkit has them: the label with its mnemonic
// marker, and the text shown.
struct button_label {
    std::string label;
    std::string shown;
    bool operator==(const button_label& other) const { return label == other.label && shown == other.shown; }
};

void PrintTo(const button_label& b, std::ostream* out) { *out << b.label << " / " << b.shown; }

std::vector<button_label> shown_buttons() {
    return on_gui_thread<std::vector<button_label>>([] {
        std::vector<button_label> buttons;
        for (wxWindow* top : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxDialog*>(top);
            if (!box || !box->IsModal()) continue;
            for (wxWindow* child : box->GetChildren())
                if (auto* button = dynamic_cast<wxButton*>(child))
                    buttons.push_back({button->GetLabel().utf8_string(), button->GetLabelText().utf8_string()});
        }
        return buttons;
    });
}

// Ends the box shown, so that a failing case does not leave the test waiting on it.
void close_shown_box() {
    on_gui_thread<bool>([] {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* box = dynamic_cast<wxDialog*>(top); box && box->IsModal()) box->EndModal(-1);
        return true;
    });
}

// A box's window that is not the last case's (which may not be gone yet).
std::string new_box_window(const std::string& previous) {
    std::string found;
    test_support::wait_until(
        [&] {
            std::string id = window_test::find_window(u8"^Quenlo客户端$", 1s);
            if (id.empty() || id == previous) return false;
            found = id;
            return true;
        },
        30s, 50ms);
    return found;
}

}  // namespace

// Each box is answered by real key presses given to it through real focus; the caption is
// the application title. A Yes/No box reads "是(Y)" and "否(N)" and answers to its letters.
TEST(MessageBox, AnswersKeysAsThePlatformDoes) {
    const std::vector<button_label> ok = {{u8"确定", u8"确定"}};
    const std::vector<button_label> yes_no = {{u8"是(&Y)", u8"是(Y)"}, {u8"否(&N)", u8"否(N)"}};
    const unsigned question = pw::MB_YESNO | pw::MB_ICONQUESTION;
    struct box_case {
        const char* what;
        unsigned type;
        std::vector<std::string> keys;
        int answer;
        const char* screenshot;
    };
    const box_case cases[] = {
        // OK boxes: Escape and Enter answer OK; letters do nothing
        {"Escape answers an OK box with OK", pw::MB_OK | pw::MB_ICONWARNING, {"Escape"}, pw::IDOK, nullptr},
        {"Enter presses OK", pw::MB_OK | pw::MB_ICONINFORMATION, {"Return"}, pw::IDOK, "message_box_ok"},
        {"plain box", pw::MB_OK, {"Return"}, pw::IDOK, nullptr},
        {"letters answer no OK box", pw::MB_OK | pw::MB_ICONERROR, {"y", "n", "Return"}, pw::IDOK, "message_box_error"},
        // Yes/No: the default button, Tab, and Escape that answers nothing
        {"No is the second default", question | pw::MB_DEFBUTTON2, {"Return"}, pw::IDNO, "message_box_yes_no"},
        {"Yes is the first default", question, {"Return"}, pw::IDYES, nullptr},
        {"Escape does not answer Yes/No", question | pw::MB_DEFBUTTON2, {"Escape", "shift+Tab", "Return"}, pw::IDYES,
         nullptr},
        {"Tab moves to the other button", question, {"Tab", "Return"}, pw::IDNO, nullptr},
        // Yes/No: the mnemonics, whichever button is the default
        {"Y answers Yes", question | pw::MB_DEFBUTTON2, {"y"}, pw::IDYES, nullptr},
        {"N answers No", question, {"n"}, pw::IDNO, nullptr},
        {"Alt+Y answers Yes", question | pw::MB_DEFBUTTON2, {"alt+y"}, pw::IDYES, nullptr},
        {"Alt+N answers No", question, {"alt+n"}, pw::IDNO, nullptr},
        {"Shift+Y answers Yes", question | pw::MB_DEFBUTTON2, {"shift+y"}, pw::IDYES, nullptr},
        {"another letter answers nothing", question, {"x", "alt+x", "Tab", "Return"}, pw::IDNO, nullptr},
    };
    std::string previous;
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> answered{false};
        std::thread driver([&] {
            std::string id = new_box_window(previous);
            if (id.empty()) {
                ADD_FAILURE() << "no box";
                close_shown_box();
                return;
            }
            previous = id;
            EXPECT_EQ(shown_buttons(), (c.type & 0x0F) == pw::MB_YESNO ? yes_no : ok);
            if (c.screenshot) {
                EXPECT_TRUE(window_test::screenshot(c.screenshot));
            }
            for (const std::string& key : c.keys) EXPECT_TRUE(window_test::press_key(id, key));
            if (!test_support::wait_until([&] { return answered.load(); }, 30s)) {
                ADD_FAILURE() << "the keys did not answer the box";
                close_shown_box();
            }
        });
        int answer = pw::message_box("您确认要退出软件吗？", c.type);
        answered = true;
        driver.join();
        EXPECT_EQ(answer, c.answer);
    }
}

TEST(MessageBox, OffTheGuiThreadShowsNothing) {
    int answer = -1;
    std::thread([&] { answer = pw::message_box("x", pw::MB_OK); }).join();
    EXPECT_EQ(answer, 0);
}
