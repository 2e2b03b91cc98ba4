// The crash message of varnex.client: the crash filter runs this program, from a process of
// its own, once the dump of a crash is written, to tell the user the dump's name the way the
// program's fatal exit does. It shows one box and ends when the box is answered.
//   varnex.client.crash_message TITLE MESSAGE   (both GBK, as the program's texts)
#include "platform/window/app.h"
#include "platform/window/message_box.h"
#include "platform/window/window_types.h"

#include <cstdio>
#include <string>

namespace pw = platform::window;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: varnex.client.crash_message TITLE MESSAGE\n");
        return 2;
    }
    pw::app_settings settings;
    settings.app_name = "varnex.client.crash_message";
    settings.title = argv[1];
    std::string message = argv[2];
    // The toolkit is not given the texts: it would take them for its own options, in UTF-8.
    return pw::run_app(1, argv, settings, [&message] {
        pw::message_box(message, pw::MB_OK | pw::MB_ICONERROR);
        return 0;
    });
}
