// Public: the application object of the desktop client: crash dumps, one instance per user,
// start-up of the environment and the network service, the main dialog, the teardown.
#pragma once

#include "platform/instance/single_instance.h"

class CvarnexclientApp {
public:
    CvarnexclientApp() = default;
    CvarnexclientApp(const CvarnexclientApp&) = delete;
    CvarnexclientApp& operator=(const CvarnexclientApp&) = delete;

    // The program's whole life on the GUI thread, from the crash filter to the network
    // teardown after the main dialog has ended. Always false: there is no application loop.
    bool InitInstance();
    // After InitInstance, also after a start that failed half-way. Answers the process's
    // exit status: 0 once the main dialog has run, 1 when the start ended before it.
    int ExitInstance();

    // Environment, own version and network service: 0, or -1 after the failed step's
    // warning box (the first failing step ends it).
    int _init();

    // The lock file that keeps a second instance from starting (a plain file name).
    static const char* const k_single_instance_name;

private:
    platform::single_instance m_single_instance;
    bool m_main_dialog_ran = false;
};

extern CvarnexclientApp theApp;
