/*
 * Tests of the process-wide service registry without any network. Each test starts from a reset
 * registry, adds a configuration built by make_conf and registers factories. It then checks what
 * add, the register calls, create, create_async_request and destroy leave in the entry, in the
 * live instance counts and in the log. The counted_* subclasses of the stock components track
 * their live instances, so a test can see register calls build provisional instances that create
 * replaces and destroy deletes. The plug-in tests name the test libraries by path and follow their
 * deletion and unload events in order.
 */
#include "wyxnetsrv/wyxnetsrv.h"

#include "registry_fixture.h"
#include "test_plugin.h"

#include "wyxbtpnone/btpnone.h"
#include "wyxdbinone/wyxdbinone.h"
#include "wyxmdgeneral/mdgeneral.h"
#include "wyxntphttp/ntphttp.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;
using varnex_test::make_bs;
using varnex_test::make_conf;
using varnex_test::registry_test;
using wyxcppnet::wyxnetsrv;

// Registered during static initialization, so logging is switched on before any test runs; gtest
// keeps the environment and calls its SetUp and TearDown.
const auto* const logging =
    ::testing::AddGlobalTestEnvironment(new varnex_test::logging_environment);

// Paths of the two test libraries, supplied as macros.
const std::string plugin_path = NETSRV_TEST_PLUGIN;
const std::string noexport_path = NETSRV_TEST_NOEXPORT;

// Live instances of each component kind, to see provisional ones go.
std::atomic<int> live_ntp{0}, live_btp{0}, live_md{0}, live_dbi{0}, live_module{0};

// Each counted type adds to its counter when built and subtracts when destroyed, so a nonzero sum
// after destroy means an instance outlived the service.
struct counted_ntp : wyxcppnet::wyxntphttp {
    explicit counted_ntp(int n) : wyxntphttp(n) { ++live_ntp; }
    ~counted_ntp() override { --live_ntp; }
};
struct counted_btp : wyxcppnet::wyxbtpnone {
    explicit counted_btp(wyxcppnet::wyxntp* ntp) : wyxbtpnone(ntp) { ++live_btp; }
    ~counted_btp() override { --live_btp; }
};
struct counted_md : wyxcppnet::wyxmdgeneral {
    counted_md() { ++live_md; }
    ~counted_md() override { --live_md; }
};
struct counted_dbi : wyxcppbase::wyxdbinone {
    counted_dbi() { ++live_dbi; }
    ~counted_dbi() override { --live_dbi; }
};

wyxcppnet::wyxntp* counted_ntp_create(int n) { return new counted_ntp(n); }
wyxcppnet::wyxbtp* counted_btp_create(wyxcppnet::wyxntp* ntp) { return new counted_btp(ntp); }
wyxcppnet::wyxmd* counted_md_create() { return new counted_md(); }
wyxcppbase::wyxdbi* counted_dbi_create() { return new counted_dbi(); }
// Never makes a module; these tests only check which factory the registry keeps for a bsid.
wyxcppnet::wyxmodule* null_module_create(wyxcppnet::wyxbtp*, const std::string&,
                                         const std::string&, const std::string&,
                                         const std::string&) {
    return nullptr;
}

// Built from make_bs so the record's bsid and note match the bslist entry of the same bsid.
wyxcppnet::module_info module_rec(const std::string& bsid) {
    wyxcppnet::module_info rec;
    rec = make_bs(bsid, "");
    rec.create = null_module_create;
    return rec;
}

// Every component by a counting built-in factory, in the order the registry relies on.
void register_all(const std::string& id) {
    // A failed ASSERT here returns from register_all only; the calling test carries on and fails
    // at its own checks.
    ASSERT_EQ(0, wyxnetsrv::register_ldbi(id, counted_dbi_create));
    ASSERT_EQ(0, wyxnetsrv::register_rdbi(id, counted_dbi_create));
    ASSERT_EQ(0, wyxnetsrv::register_ntp(id, counted_ntp_create));
    ASSERT_EQ(0, wyxnetsrv::register_btp(id, counted_btp_create));
    ASSERT_EQ(0, wyxnetsrv::register_md(id, counted_md_create));
    ASSERT_EQ(0, wyxnetsrv::register_module(id, module_rec("0x01-0x01-c")));
}

TEST_F(registry_test, add_keeps_the_first_configuration) {
    wyxcppnet::netsrv_conf first = make_conf("svc");
    wyxcppnet::netsrv_conf second = make_conf("svc");
    // Both fields differ from the first configuration, so a replacement would show in either
    // check.
    second.iocp_size = 7;
    second.bslist.clear();
    wyxnetsrv::add(first);
    wyxnetsrv::add(second);
    ASSERT_EQ(1u, wyxnetsrv::m_netsrvs.size());
    // 1 is make_conf's iocp_size, so the first configuration is the one kept.
    EXPECT_EQ(1, wyxnetsrv::m_netsrvs["svc"].conf.iocp_size);
    EXPECT_EQ(1u, wyxnetsrv::m_netsrvs["svc"].conf.bslist.size());
}

// Every operation on an id that was never added is refused with one line and
// changes nothing; the lists set for it are kept but start nothing.
TEST_F(registry_test, an_id_never_added_is_refused_by_every_operation) {
    wyxnetsrv::add(make_conf("svc"));
    // Lists are set for an id that add never saw; the test later checks they are still held.
    wyxnetsrv::set_ports("ghost", {61001});
    wyxnetsrv::set_ipaddrs("ghost", {"127.0.0.1"});
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"register_ldbi", [] { return wyxnetsrv::register_ldbi("ghost", counted_dbi_create); }},
        {"register_rdbi", [] { return wyxnetsrv::register_rdbi("ghost", counted_dbi_create); }},
        {"register_ntp", [] { return wyxnetsrv::register_ntp("ghost", counted_ntp_create); }},
        {"register_btp", [] { return wyxnetsrv::register_btp("ghost", counted_btp_create); }},
        {"register_md", [] { return wyxnetsrv::register_md("ghost", counted_md_create); }},
        {"register_module",
         [] { return wyxnetsrv::register_module("ghost", module_rec("0x01-0x01-c")); }},
        {"create", [] { return wyxnetsrv::create("ghost", {}); }},
    };
    for (const auto& c : cases) {
        // A fresh capture for each call, so each case's line is looked for only in its own output.
        log_capture log;
        EXPECT_EQ(-1, c.call()) << c.name;
        // Under the operation called, the one a reader of the log looks for.
        EXPECT_TRUE(log.has_under(std::string("wyxcppnet::wyxnetsrv::") + c.name,
                                  "can not find netsrv with id 'ghost'"))
            << c.name << "\n" << log.text();
    }
    // No refused registration left a component alive.
    EXPECT_EQ(0, live_ntp + live_btp + live_md + live_dbi);
    EXPECT_EQ(1u, wyxnetsrv::m_netsrvs.size());
    EXPECT_EQ(1u, wyxnetsrv::m_ports.count("ghost"));

    log_capture log;
    bool called = false;
    auto mark = [&called](wyxcppnet::wyxsession*, wyxcppnet::wyxsession*) { called = true; };
    // All three callbacks are supplied, and the refused request must call none of them.
    EXPECT_EQ(nullptr, wyxnetsrv::create_async_request("127.0.0.1", 80, "ghost", "0x01-0x01-c",
                                                       false, "/", 16, 1, nullptr, false, false,
                                                       mark, mark, mark));
    EXPECT_TRUE(log.has_under("wyxcppnet::wyxnetsrv::create_async_request",
                              "can not find netsrv with id 'ghost'"));
    EXPECT_FALSE(called);
}

// The module list is filled from the bslist even when the bsid is refused,
// and it is keyed by each record's bsid, not by the bslist key.
TEST_F(registry_test, a_module_bsid_absent_from_the_bslist_is_refused) {
    wyxcppnet::netsrv_conf conf = make_conf("svc");
    // The key differs from the record's bsid, so the module list below shows which of the two it
    // is keyed by.
    conf.bslist["a-key-that-differs"] = make_bs("0x01-0x02-c", "");
    wyxnetsrv::add(conf);
    // The md is registered first, so an instance exists to take the module record that m_modules
    // is checked for below.
    ASSERT_EQ(0, wyxnetsrv::register_md("svc", counted_md_create));
    {
        log_capture log;
        EXPECT_EQ(-1, wyxnetsrv::register_module("svc", module_rec("0x09-0x09-c")));
        EXPECT_TRUE(log.has("can not find bsid '0x09-0x09-c' in netsrv.bslist"));
    }
    const auto& list = wyxnetsrv::m_netsrvs["svc"].module_list;
    // Both bslist entries are listed, although the only register_module call so far was refused.
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1u, list.count("0x01-0x01-c"));
    EXPECT_EQ(1u, list.count("0x01-0x02-c"));

    EXPECT_EQ(0, wyxnetsrv::register_module("svc", module_rec("0x01-0x02-c")));
    EXPECT_EQ(null_module_create, list.at("0x01-0x02-c").create);
    // Registering one bsid sets create on its own record only; the other keeps null.
    EXPECT_EQ(nullptr, list.at("0x01-0x01-c").create);
    auto* md = wyxnetsrv::m_netsrvs["svc"].md_instance;
    ASSERT_EQ(1u, md->m_modules.count("0x01-0x02-c"));
    EXPECT_EQ("note of 0x01-0x02-c", md->m_modules["0x01-0x02-c"].note);
}

TEST_F(registry_test, create_replaces_the_provisional_instances_and_runs_once) {
    wyxnetsrv::add(make_conf("svc"));
    wyxnetsrv::set_ipaddrs("svc", {"127.0.0.1"});  // no ports: nothing listens
    register_all("svc");
    EXPECT_EQ(1, live_ntp.load());
    EXPECT_EQ(1, live_btp.load());
    EXPECT_EQ(1, live_md.load());
    // Two dbis: one each for ldbi and rdbi.
    EXPECT_EQ(2, live_dbi.load());

    {
        // The provisional dispatcher runs no threads: a request there would never end.
        log_capture log;
        EXPECT_EQ(nullptr, wyxnetsrv::create_async_request("127.0.0.1", 80, "svc", "0x01-0x01-c",
                                                           false, "/", 0, 0, nullptr, false,
                                                           false, {}, {}, {}));
        EXPECT_TRUE(log.has("netsrv has not been ran with id 'svc'"));
    }
    ASSERT_EQ(0, wyxnetsrv::create("svc", {}));
    wyxcppnet::netsrv_entry& entry = wyxnetsrv::m_netsrvs["svc"];
    EXPECT_TRUE(entry.ran);
    EXPECT_EQ(1, live_ntp.load());
    EXPECT_EQ(1, live_btp.load());
    EXPECT_EQ(1, live_md.load());
    // The service's two, and each of the two workers' own two.
    EXPECT_EQ(2 + 2 * 2, live_dbi.load());
    // The ip list set before registration is copied into the running configuration.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, entry.conf.ipaddrs);

    // The running instances are wired and configured.
    EXPECT_EQ(entry.ntp_instance, entry.md_instance->m_ntp);
    EXPECT_EQ(entry.btp_instance, entry.md_instance->m_btp);
    EXPECT_EQ(entry.ntp_instance, entry.btp_instance->ntp());
    EXPECT_EQ("ntp.value", entry.ntp_instance->params["ntp.key"]);
    EXPECT_EQ("btp.value", entry.btp_instance->params["btp.key"]);
    // 5 and 10 are make_conf's connect and recv timeouts, copied onto the transport.
    EXPECT_EQ(5u, entry.ntp_instance->connect_timeout);
    EXPECT_EQ(10u, entry.ntp_instance->recv_timeout);
    // The md gets the rdbi by its configured name and the ldbi as the factory registered for it.
    EXPECT_EQ("rdbi.test", entry.md_instance->m_rdbi_name);
    EXPECT_EQ(counted_dbi_create, entry.md_instance->m_ldbi_entry);
    EXPECT_EQ(1u, entry.md_instance->m_modules.count("0x01-0x01-c"));

    wyxcppnet::wyxmd* running = entry.md_instance;
    {
        log_capture log;
        // A second create is refused with two lines, and the entry keeps the same md, still
        // running.
        EXPECT_EQ(-1, wyxnetsrv::create("svc", {}));
        EXPECT_TRUE(log.has("netsrv has been ran with id 'svc'"));
        EXPECT_TRUE(log.has("this->create failed"));
    }
    EXPECT_TRUE(entry.ran);
    EXPECT_EQ(running, entry.md_instance);
    EXPECT_TRUE(running->m_running);
    EXPECT_EQ(1, live_md.load());

    // destroy deletes every instance, the workers' dbis included, and empties the table; the ip
    // lists survive it, which is why the fixture clears them itself.
    wyxnetsrv::destroy();
    EXPECT_TRUE(wyxnetsrv::m_netsrvs.empty());
    EXPECT_EQ(0, live_ntp + live_btp + live_md + live_dbi);
    EXPECT_EQ(1u, wyxnetsrv::m_ipaddrs.count("svc"));
    wyxnetsrv::destroy();  // a second teardown finds nothing to do
    EXPECT_TRUE(wyxnetsrv::m_netsrvs.empty());
}

// Factories that fail in each way the registry must survive: returning null, or for the ntp also
// throwing.
wyxcppbase::wyxdbi* null_dbi_create() { return nullptr; }
wyxcppnet::wyxntp* null_ntp_create(int) { return nullptr; }
wyxcppnet::wyxntp* throwing_ntp_create(int) { throw std::runtime_error("no transport"); }
wyxcppnet::wyxbtp* null_btp_create(wyxcppnet::wyxntp*) { return nullptr; }
wyxcppnet::wyxmd* null_md_create() { return nullptr; }

// A factory that gives nothing fails its registration with its chain of
// lines, each under the operation that wrote it.
TEST_F(registry_test, a_failing_factory_fails_its_registration) {
    struct logged {
        const char* function;  // after "wyxcppnet::wyxnetsrv::"
        const char* message;
    };
    const struct {
        const char* name;
        std::function<int()> call;
        std::vector<logged> lines;
    } cases[] = {
        {"ldbi", [] { return wyxnetsrv::register_ldbi("svc", null_dbi_create); },
         {{"register_ldbi", "iter->second.ldbi_create failed"}}},
        {"rdbi", [] { return wyxnetsrv::register_rdbi("svc", null_dbi_create); },
         {{"register_rdbi", "iter->second.rdbi_create failed"}}},
        {"ntp", [] { return wyxnetsrv::register_ntp("svc", null_ntp_create); },
         {{"_init_ntp", "netsrv.ntp_create failed"}, {"register_ntp", "this->_init_ntp failed"}}},
        // An exception from outside code is a failed creation, not a crash.
        {"throwing ntp", [] { return wyxnetsrv::register_ntp("svc", throwing_ntp_create); },
         {{"_init_ntp", "factory exception <no transport>"},
          {"_init_ntp", "netsrv.ntp_create failed"},
          {"register_ntp", "this->_init_ntp failed"}}},
        {"btp", [] { return wyxnetsrv::register_btp("svc", null_btp_create); },
         {{"_init_btp", "netsrv.btp_create failed"}, {"register_btp", "this->_init_btp failed"}}},
        {"md", [] { return wyxnetsrv::register_md("svc", null_md_create); },
         {{"_init_md", "netsrv.md_create failed"}, {"register_md", "this->_init_md failed"}}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty registry, so no registration from an earlier case is left
        // and its log holds only this case's lines.
        reset();
        wyxnetsrv::add(make_conf("svc"));
        log_capture log;
        EXPECT_EQ(-1, c.call()) << c.name;
        std::string text = log.text();
        std::size_t at = 0;
        for (const logged& line : c.lines) {  // innermost first
            // Each search starts from the last match, so the lines must appear in the listed
            // order; for the ntp case, netsrv.ntp_create failed has to be found before
            // this->_init_ntp failed.
            at = text.find(line.message, at);
            EXPECT_NE(std::string::npos, at) << c.name << ": " << line.message << "\n" << text;
            EXPECT_TRUE(log.has_under(std::string("wyxcppnet::wyxnetsrv::") + line.function,
                                      line.message))
                << c.name << ": " << line.message << "\n" << text;
        }
    }
}

// Plug-in events may arrive on another thread, so the list is guarded.
std::mutex events_mutex;
std::vector<std::string> plugin_events;

void record_event(const char* event) {
    std::lock_guard<std::mutex> lock(events_mutex);
    plugin_events.push_back(event);
}

// Components without a factory come from the plug-in named in the
// configuration; its library stays until the teardown has deleted every
// instance it made.
TEST_F(registry_test, the_plugin_road_loads_factories_and_frees_after_the_instances) {
    plugin_events.clear();
    wyxcppnet::netsrv_conf conf = make_conf("svc");
    // rdbi, ldbi and the module get only the plug-in path and no registered factory, so create has
    // to load them from the library.
    conf.rdbi.dll = plugin_path;
    conf.ldbi.dll = plugin_path;
    conf.bslist["0x01-0x01-c"].dll = plugin_path;
    wyxnetsrv::add(conf);
    ASSERT_EQ(0, wyxnetsrv::register_ntp("svc", counted_ntp_create));
    ASSERT_EQ(0, wyxnetsrv::register_btp("svc", counted_btp_create));
    ASSERT_EQ(0, wyxnetsrv::register_md("svc", counted_md_create));
    // Registration alone does not load the library; create does.
    EXPECT_FALSE(varnex_test::library_loaded(plugin_path));

    ASSERT_EQ(0, wyxnetsrv::create("svc", {}));
    ASSERT_TRUE(varnex_test::library_loaded(plugin_path));
    wyxcppnet::netsrv_entry& entry = wyxnetsrv::m_netsrvs["svc"];
    EXPECT_NE(nullptr, entry.rdbi_lib);
    EXPECT_NE(nullptr, entry.rdbi_instance);
    const wyxcppnet::module_info& module = entry.module_list.at("0x01-0x01-c");
    EXPECT_NE(nullptr, module.lib);
    ASSERT_NE(nullptr, module.create);
    EXPECT_EQ(module.create, entry.md_instance->m_modules.at("0x01-0x01-c").create);

    // A second reference, opened only to find the observer hook; it is closed again so that
    // destroy can unload the library.
    void* lib = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, lib);
    auto observe = reinterpret_cast<decltype(&netsrv_test_plugin_observe)>(
        dlsym(lib, "netsrv_test_plugin_observe"));
    ASSERT_NE(nullptr, observe);
    // From here each deletion of a plug-in dbi and the unload are recorded.
    observe(record_event);
    dlclose(lib);

    wyxnetsrv::destroy();
    // Still mapped after create, unmapped after destroy, so destroy dropped the registry's last
    // reference.
    EXPECT_FALSE(varnex_test::library_loaded(plugin_path));
    std::lock_guard<std::mutex> lock(events_mutex);
    // rdbi, ldbi and each worker's two, then the library.
    std::vector<std::string> expected(2 + 2 * 2, "dbi deleted");
    expected.push_back("unloaded");
    EXPECT_EQ(expected, plugin_events);
}

// A library that cannot be loaded, or lacks the export, fails the start;
// one that was loaded stays until the teardown. The start can be tried
// again once the factory is there.
TEST_F(registry_test, a_plugin_that_fails_fails_the_start_and_is_freed_by_the_teardown) {
    // A path that does not exist fails in load_lib and leaves nothing loaded; the library without
    // exports loads, but load_libapi finds no factory, so its handle stays.
    const struct {
        const char* name;
        std::string dll;
        const char* line;
        bool loaded;
    } cases[] = {
        {"missing file", noexport_path + ".absent", "wyxfile::load_lib failed", false},
        {"no export", noexport_path, "wyxfile::load_libapi failed", true},
    };
    for (const auto& c : cases) {
        reset();
        wyxcppnet::netsrv_conf conf = make_conf("svc");
        // Only the ntp is left to a library; every other component has a registered factory.
        conf.ntp.dll = c.dll;
        wyxnetsrv::add(conf);
        ASSERT_EQ(0, wyxnetsrv::register_ldbi("svc", counted_dbi_create));
        ASSERT_EQ(0, wyxnetsrv::register_rdbi("svc", counted_dbi_create));
        ASSERT_EQ(0, wyxnetsrv::register_btp("svc", counted_btp_create));
        ASSERT_EQ(0, wyxnetsrv::register_md("svc", counted_md_create));
        ASSERT_EQ(0, wyxnetsrv::register_module("svc", module_rec("0x01-0x01-c")));
        {
            log_capture log;
            EXPECT_EQ(-1, wyxnetsrv::create("svc", {})) << c.name;
            std::string text = log.text();
            // Each later search starts at the previous match, so the three lines must appear in
            // this order, from _create_ntp outward to create.
            std::size_t at = text.find(c.line);
            EXPECT_NE(std::string::npos, at) << c.name << "\n" << text;
            at = text.find("this->_create_ntp failed", at);
            EXPECT_NE(std::string::npos, at) << c.name << "\n" << text;
            EXPECT_NE(std::string::npos, text.find("this->create failed", at)) << c.name;
            EXPECT_TRUE(log.has_under("wyxcppnet::wyxnetsrv::_create_ntp", c.line)) << text;
            EXPECT_TRUE(log.has_under("wyxcppnet::wyxnetsrv::_create", "this->_create_ntp failed"))
                << text;
            EXPECT_TRUE(log.has_under("wyxcppnet::wyxnetsrv::create", "this->create failed"))
                << text;
        }
        wyxcppnet::netsrv_entry& entry = wyxnetsrv::m_netsrvs["svc"];
        EXPECT_FALSE(entry.ran);
        // Whether the failed start left the library mapped: false for the missing file, true for
        // the one without exports.
        EXPECT_EQ(c.loaded, varnex_test::library_loaded(noexport_path)) << c.name;
        EXPECT_EQ(c.loaded, entry.ntp_lib != nullptr) << c.name;

        // A second failed attempt keeps the one handle rather than loading again.
        EXPECT_EQ(-1, wyxnetsrv::create("svc", {}));
        // Once the ntp factory is registered, the same entry starts, even with the dll still named
        // in its configuration.
        ASSERT_EQ(0, wyxnetsrv::register_ntp("svc", counted_ntp_create));
        EXPECT_EQ(0, wyxnetsrv::create("svc", {})) << c.name;
        // One ntp and one md: the failed attempts left no extra instance behind.
        EXPECT_EQ(1, live_ntp.load());
        EXPECT_EQ(1, live_md.load());

        wyxnetsrv::destroy();
        // destroy also frees the handle of a library that never supplied a factory.
        EXPECT_FALSE(varnex_test::library_loaded(noexport_path)) << c.name;
        EXPECT_EQ(0, live_ntp + live_btp + live_md + live_dbi) << c.name;
    }
}

}  // namespace
