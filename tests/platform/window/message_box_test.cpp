#include "platform/window/message_box.h"

#include "platform/window/window_types.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <thread>

namespace pw = platform::window;

// Each box is answered by real key presses given to it through real focus;
// the caption is the application title.
TEST(MessageBox, AnswersKeysAsThePlatformDoes) {
    struct box_case {
        const char* what;
        unsigned type;
        std::vector<std::string> keys;
        int answer;
    };
    const box_case cases[] = {
        {"Escape answers an OK box with OK", pw::MB_OK | pw::MB_ICONWARNING, {"Escape"}, pw::IDOK},
        {"Enter presses OK", pw::MB_OK | pw::MB_ICONINFORMATION, {"Return"}, pw::IDOK},
        {"plain box", pw::MB_OK, {"Return"}, pw::IDOK},
        {"No is the second default", pw::MB_YESNO | pw::MB_ICONQUESTION | pw::MB_DEFBUTTON2, {"Return"}, pw::IDNO},
        {"Yes is the first default", pw::MB_YESNO | pw::MB_ICONQUESTION, {"Return"}, pw::IDYES},
        {"Escape does not answer Yes/No", pw::MB_YESNO | pw::MB_ICONQUESTION | pw::MB_DEFBUTTON2,
         {"Escape", "shift+Tab", "Return"}, pw::IDYES},
        {"Tab moves to the other button", pw::MB_YESNO | pw::MB_ICONQUESTION, {"Tab", "Return"}, pw::IDNO},
    };
    int shot = 0;
    for (const box_case& c : cases) {
        std::thread driver([&c, &shot] {
            std::string id = window_test::find_window(u8"^Quenlo客户端$");
            ASSERT_FALSE(id.empty()) << c.what;
            if (shot++ == 3) window_test::screenshot("message_box_yes_no");
            for (const std::string& key : c.keys) EXPECT_TRUE(window_test::press_key(id, key)) << c.what;
        });
        int answer = pw::message_box("您确认要退出软件吗？", c.type);
        driver.join();
        EXPECT_EQ(answer, c.answer) << c.what;
    }
}

TEST(MessageBox, OffTheGuiThreadShowsNothing) {
    int answer = -1;
    std::thread([&] { answer = pw::message_box("x", pw::MB_OK); }).join();
    EXPECT_EQ(answer, 0);
}
