#include "platform/window/open_url.h"

#include "platform/os/last_error.h"
#include "platform/window/gbk.h"
#include "platform/window/toolkit_environment.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace platform {
namespace window {

namespace {
std::mutex g_children_mutex;
std::vector<pid_t> g_children;

// xdg-open ends as soon as it has handed the URL on: collect those that ended.
void reap_children_locked() {
    for (auto it = g_children.begin(); it != g_children.end();) {
        int status = 0;
        pid_t rc = waitpid(*it, &status, WNOHANG);
        if (rc == *it || (rc < 0 && errno == ECHILD))
            it = g_children.erase(it);
        else
            ++it;
    }
}
}  // namespace

int open_url(const std::string& url) {
    if (url.empty() || url[0] == '-') {
        set_last_error(EINVAL, "refused URL");
        return -1;
    }
    std::string utf8 = gbk_to_utf8(url);
    std::string program = "xdg-open";
    std::vector<char*> argv = {&program[0], &utf8[0], nullptr};
    // The browser gets the user's environment, not the layer's toolkit settings.
    std::vector<std::string> environment = program_environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::lock_guard<std::mutex> lock(g_children_mutex);
    reap_children_locked();
    // The browser may outlive us: it gets standard input and output only, none
    // of our sockets (Asio opens them without close-on-exec; the listener would
    // hold our port after we end) or files.
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        set_last_error(rc);
        return -1;
    }
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        set_last_error(rc);
        return -1;
    }
    g_children.push_back(pid);
    return 0;
}

}  // namespace window
}  // namespace platform
