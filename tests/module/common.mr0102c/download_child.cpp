// Test program: downloads URL through the client's own service with DIR as
// its working directory, then waits, for a test that kills it mid-download.
//   mr0102c_download_child PORT URL DIR [hide-proc]
// hide-proc: the process sees an empty /proc (a mount namespace of its own).
// Prints "finished <errcode>" should the download end; exits 2 on bad use,
// 3 when the service does not start, 4 when the request is refused, 5 when
// /proc cannot be hidden (not privileged).
#include "log/wyxlog.h"
#include "module/service_start.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Before any thread starts: a process that shares its file system state
// cannot leave the mount namespace.
bool hide_proc() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || ::chdir(argv[3]) != 0)
        return 2;
    if (argc == 5 && std::string(argv[4]) != "hide-proc")
        return 2;
    if (argc == 5 && !hide_proc())
        return 5;
    const int port = std::atoi(argv[1]);
    // Beside DIR, where the test keeps what it does not list.
    wyxcppbase::g_log_default.set_file_name("../download_child.log");
    std::string error;
    if (!module_test::start_service(&error))
        return 3;
    auto on_release = [](wyxcppnet::wyxsession*, wyxcppnet::wyxsession* session) {
        std::printf("finished %d\n", session->errcode);
        std::fflush(stdout);
    };
    if (wyxcppnet::wyxnetsrv::create_async_request(
            "127.0.0.1", static_cast<std::uint16_t>(port), "nsid.mng.http", "0x01-0x02-c", false,
            argv[2], 0, 0, nullptr, false, false, wyxcppnet::session_callback(),
            wyxcppnet::session_callback(), on_release) == nullptr)
        return 4;
    // The test kills it long before; bounded all the same.
    std::this_thread::sleep_for(std::chrono::minutes(2));
    std::_Exit(0);
}
