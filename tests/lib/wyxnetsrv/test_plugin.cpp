// A plug-in library as the registry loads one: it exports the database and
// module factories under their fixed names.
#include "test_plugin.h"

#include "get_module.h"
#include "wyxdbinone/wyxdbi.h"

#include <atomic>
#include <new>

namespace {

// Atomic because the test sets it on its own thread while deletions and the unload may run on
// another; null means no one listens.
std::atomic<netsrv_test_observer> g_observer{nullptr};

// The observer is loaded once, so the check and the call use the same pointer.
void tell(const char* event) {
    if (netsrv_test_observer observer = g_observer.load())
        observer(event);
}

// Fails every data operation, as a database interface without a database.
class plugin_dbi : public wyxcppbase::wyxdbi {
public:
    // Each instance reports its own deletion, so a test can check that every instance made by the
    // plug-in is gone before the library unloads.
    ~plugin_dbi() override { tell("dbi deleted"); }
    int open() override { return -1; }
    void close() override {}
    int execute(const std::string&) override { return -1; }
    int query(const std::string&, std::uint32_t, std::uint32_t) override { return -1; }
    int transaction(const std::vector<std::string>&) override { return -1; }
    int move(std::uint32_t) override { return -1; }
    int get_field_value(const std::string&, std::string&) override { return -1; }
    int get_field_value(const std::string&, std::int64_t&) override { return -1; }
    int get_field_value(const std::string&, char*, std::size_t, std::size_t&) override {
        return -1;
    }
    int get_field_value(const std::string&, std::uint64_t&) override { return -1; }
    int get_field_value(const std::string&, double&) override { return -1; }
    int get_field_value(const std::string&, std::uint32_t&) override { return -1; }
    int get_field_value(const std::string&, std::int32_t&) override { return -1; }
    int get_field_value(const std::string&, bool&) override { return -1; }
    int thread_init() override { return 0; }
    void thread_exit() override {}
};

// Runs as the library leaves the process, after its last reference is closed; the observer sees it
// as the final event.
__attribute__((destructor)) void on_unload() { tell("unloaded"); }

}  // namespace

extern "C" {

// Exported with C linkage and default visibility so a test finds it by this exact name with dlsym.
__attribute__((visibility("default"))) void netsrv_test_plugin_observe(
    netsrv_test_observer observer) {
    g_observer = observer;
}

__attribute__((visibility("default"))) wyxcppbase::wyxdbi* wyxdbi_create() {
    // With nothrow new, a failed allocation returns null rather than throwing.
    return new (std::nothrow) plugin_dbi();
}

__attribute__((visibility("default"))) wyxcppnet::wyxmodule* wyxmodule_create(
    wyxcppnet::wyxbtp* btp, const std::string& bsid, const std::string& reserved_a,
    const std::string& note, const std::string& reserved_b) {
    // Hands over to the built-in module's factory, so a bsid served from the plug-in runs the same
    // module code as the built-in one.
    return varnex_test::get_module_create(btp, bsid, reserved_a, note, reserved_b);
}
}
