// Internal (tests): what the test plug-in library exports beside its
// factories, so a test can watch the order of deletions and unloading.
#pragma once

extern "C" {
// Called with "dbi deleted" for each database interface the plug-in made
// and with "unloaded" when the library leaves the process.
using netsrv_test_observer = void (*)(const char* event);
void netsrv_test_plugin_observe(netsrv_test_observer observer);
}
