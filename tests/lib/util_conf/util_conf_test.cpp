/*
 * Tests that util_conf::init refuses unknown application names and, for either of the two names it
 * accepts here, fills the same configuration: one database entry and one network service. The
 * service is held in util_conf's kept maps and is also registered with wyxnetsrv. Each test starts
 * from fresh_state and ends with it again, so no registry entry, port or map content reaches the
 * next test. expect_table_dbi and expect_table_conf hold the expected values. The kept flag tells
 * the kept map, where each module carries its DLL and note, apart from the registry's copy, where
 * those two are empty.
 */
#include "util/util_conf.h"

#include "lib/log/log_capture.h"
#include "log/wyxenv.h"
#include "module/common/common.mr0101c/common.mr0101c.h"
#include "module/common/common.mr0102c/common.mr0102c.h"
#include "wyxbtpnone/btpnone.h"
#include "wyxdbinone/wyxdbinone.h"
#include "wyxmdgeneral/mdgeneral.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxntphttp/ntphttp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxproduct::util_conf;

// Registry, kept maps and database table as at program start.
void fresh_state() {
    // Clears every shared map the tests later check, so a count or size check sees only what the
    // current init wrote.
    wyxcppnet::wyxnetsrv::destroy();
    wyxcppnet::wyxnetsrv::m_ipaddrs.clear();
    wyxcppnet::wyxnetsrv::m_ports.clear();
    util_conf::m_dbi_confs.clear();
    util_conf::m_netsrv_confs.clear();
    // Emptied too, so the refused-name test can show that init adds no database entry.
    wyxcppbase::g_dbi_info.clear();
}

// Used for both rdbi and ldbi of the service and for the kept database map, since all three must
// match the same entry.
void expect_table_dbi(const wyxcppbase::dbi_info& dbi) {
    EXPECT_EQ(dbi.name, "db.none");
    EXPECT_EQ(dbi.type, "dbi.none");
    EXPECT_EQ(dbi.dll, "wyxcppbase.dbinone.dll");
    EXPECT_EQ(dbi.note, "");
    EXPECT_EQ(dbi.host, "127.0.0.1");
    EXPECT_EQ(dbi.port, 3306);
    EXPECT_EQ(dbi.charset, "gbk");
    EXPECT_EQ(dbi.reserved_d, 4);
    EXPECT_EQ(dbi.reserved_e, 4);
    // The joined string is empty only when all four reserved strings are empty, so one check
    // covers them.
    EXPECT_EQ(dbi.reserved_a + dbi.reserved_b + dbi.reserved_c + dbi.reserved_f, "");
}

// The table's service; kept says whether bslist carries the modules' DLLs
// and notes (the kept map) or not (the registry's copy).
void expect_table_conf(const wyxcppnet::netsrv_conf& conf, bool kept) {
    EXPECT_EQ(conf.id, "nsid.mng.http");
    expect_table_dbi(conf.rdbi);
    expect_table_dbi(conf.ldbi);
    EXPECT_EQ(conf.ntp.name, "ntp.http");
    EXPECT_EQ(conf.ntp.dll, "wyxcppnet.ntphttp.dll");
    EXPECT_EQ(conf.btp.name, "btp.btphttp");
    EXPECT_EQ(conf.btp.dll, "wyxcppnet.btphttp.dll");
    EXPECT_EQ(conf.md.name, "md.general");
    EXPECT_EQ(conf.md.dll, "wyxcppnet.mdgeneral.dll");
    EXPECT_EQ(conf.md.note, "");
    EXPECT_EQ(conf.iocp_size, 8);
    EXPECT_EQ(conf.worker_count, 16);
    // A single empty address and the single port 61001; the registry's own address and port maps
    // must hold the same.
    EXPECT_EQ(conf.ipaddrs, std::vector<std::string>{""});
    EXPECT_EQ(conf.ports, std::vector<std::uint16_t>{61001});
    EXPECT_EQ(conf.init_bufsize, 65535u);
    EXPECT_EQ(conf.max_send_bufsize, 65535u);
    EXPECT_EQ(conf.connect_timeout, 8u);
    EXPECT_EQ(conf.send_timeout, 32u);
    EXPECT_EQ(conf.recv_timeout, 32u);
    EXPECT_EQ(conf.accept_limit, 0u);
    EXPECT_EQ(conf.reserved_a, "");
    // A wrong size stops the checks here, before the per-module lookups below.
    ASSERT_EQ(conf.bslist.size(), 2u);
    const struct {
        const char* bsid;
        const char* name;
        const char* dll;
        const char* note;
    } modules[] = {
        {"0x01-0x01-c", "mr0101c", "common.mr0101c.dll", "http文件下载缓存客户端模块"},
        {"0x01-0x02-c", "mr0102c", "common.mr0102c.dll", "http文件下载本地文件客户端模块"},
    };
    // Modules are looked up by key, so the map's order does not matter; SCOPED_TRACE names the
    // bsid that failed.
    for (const auto& m : modules) {
        SCOPED_TRACE(m.bsid);
        ASSERT_EQ(conf.bslist.count(m.bsid), 1u);
        const wyxcppnet::bs_info& bs = conf.bslist.at(m.bsid);
        EXPECT_EQ(bs.bsid, m.bsid);
        EXPECT_EQ(bs.name, m.name);
        // The registry's copy has no DLL or note for a module, so the expected value there is the
        // empty string.
        EXPECT_EQ(bs.dll, kept ? m.dll : "");
        EXPECT_EQ(bs.note, kept ? m.note : "");
        // The notes are GBK bytes at run time: "文件" is CE C4 BC FE.
        if (kept) {
            // compare(0, 8, ...) checks only the first 8 bytes: 4 for "http" and 4 for the two
            // two-byte characters.
            EXPECT_EQ(bs.note.compare(0, 8, "http\xCE\xC4\xBC\xFE"), 0);
        }
    }
}

TEST(util_conf, unknown_application_names_write_nothing) {
    // Each name is refused: a case difference, a trailing space, nothing at all, or an accepted
    // name plus a suffix.
    for (const std::string name : {"Varnex.client", "varnex.client ", "", "zq.api.client.exe"}) {
        SCOPED_TRACE("'" + name + "'");
        fresh_state();
        // Set beforehand, so the last check shows a refused name leaves the environment as it was.
        wyxcppbase::env_set("empty.circle.sleep.time", "7");
        log_capture capture;
        // init returns -1 and logs exactly one line, with the refused value in quotes.
        EXPECT_EQ(util_conf::init(name), -1);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"unknown appname '" + name + "'"});
        EXPECT_TRUE(wyxcppnet::wyxnetsrv::m_netsrvs.empty());
        EXPECT_TRUE(wyxcppnet::wyxnetsrv::m_ports.empty());
        EXPECT_TRUE(wyxcppbase::g_dbi_info.empty());
        EXPECT_TRUE(util_conf::m_netsrv_confs.empty());
        EXPECT_TRUE(util_conf::m_dbi_confs.empty());
        EXPECT_EQ(wyxcppbase::env_get("empty.circle.sleep.time"), "7");
    }
    // Leaves a clean state for whichever test runs next.
    fresh_state();
}

TEST(util_conf, both_application_names_run_the_same_table) {
    for (const std::string name : {"varnex.client", "zq.api.client"}) {
        SCOPED_TRACE(name);
        fresh_state();
        // Earlier values: the environment's are replaced, the database entry stays.
        wyxcppbase::env_set("empty.circle.limit.count", "1");
        wyxcppbase::env_set("empty.circle.sleep.time", "2");
        wyxcppbase::dbi_info earlier;
        earlier.name = "db.none";
        earlier.host = "10.1.1.1";
        // A database entry already present with another host: init must leave it, while its own
        // kept map gets the table's 127.0.0.1.
        wyxcppbase::g_dbi_info["db.none"] = earlier;

        log_capture capture;
        ASSERT_EQ(util_conf::init(name), 0);
        EXPECT_TRUE(capture.messages().empty());

        // init overwrites both settings: 1 becomes 40960 and 2 becomes 300.
        EXPECT_EQ(wyxcppbase::env_get("empty.circle.limit.count"), "40960");
        EXPECT_EQ(wyxcppbase::env_get("empty.circle.sleep.time"), "300");
        EXPECT_EQ(wyxcppbase::g_dbi_info.at("db.none").host, "10.1.1.1");

        ASSERT_EQ(util_conf::m_dbi_confs.size(), 1u);
        expect_table_dbi(util_conf::m_dbi_confs.at("db.none"));
        ASSERT_EQ(util_conf::m_netsrv_confs.size(), 1u);
        {
            SCOPED_TRACE("kept map");
            expect_table_conf(util_conf::m_netsrv_confs.at("nsid.mng.http"), true);
        }

        // What the running service will be built from.
        ASSERT_EQ(wyxcppnet::wyxnetsrv::m_netsrvs.count("nsid.mng.http"), 1u);
        // A reference into the registry; it is read only before fresh_state destroys the registry
        // on the loop's next turn.
        const wyxcppnet::netsrv_entry& entry = wyxcppnet::wyxnetsrv::m_netsrvs.at("nsid.mng.http");
        {
            SCOPED_TRACE("registry");
            expect_table_conf(entry.conf, false);
        }
        EXPECT_EQ(wyxcppnet::wyxnetsrv::m_ipaddrs.at("nsid.mng.http"),
                  std::vector<std::string>{""});
        EXPECT_EQ(wyxcppnet::wyxnetsrv::m_ports.at("nsid.mng.http"),
                  std::vector<std::uint16_t>{61001});
        // Each factory is the create function from the included headers; both database slots use
        // the same none-type factory.
        EXPECT_EQ(entry.ldbi_create, &wyxcppbase::wyxdbinone_create);
        EXPECT_EQ(entry.rdbi_create, &wyxcppbase::wyxdbinone_create);
        EXPECT_EQ(entry.ntp_create, &wyxcppnet::wyxntphttp_create);
        EXPECT_EQ(entry.btp_create, &wyxcppnet::wyxbtpnone_create);
        EXPECT_EQ(entry.md_create, &wyxcppnet::wyxmdgeneral_create);
        // No plug-in is loaded: every component came with its factory.
        EXPECT_EQ(entry.ntp_lib, nullptr);
        EXPECT_EQ(entry.btp_lib, nullptr);
        EXPECT_EQ(entry.md_lib, nullptr);
        EXPECT_EQ(entry.ldbi_lib, nullptr);
        EXPECT_EQ(entry.rdbi_lib, nullptr);
    }
    fresh_state();
}

TEST(util_conf, storing_a_kept_map_into_itself_keeps_it) {
    fresh_state();
    ASSERT_EQ(util_conf::init("varnex.client"), 0);
    // The kept maps are both source and destination here; the check below shows the table survives
    // with its DLLs and notes.
    util_conf::_store_conf(util_conf::m_dbi_confs, util_conf::m_netsrv_confs);
    ASSERT_EQ(util_conf::m_netsrv_confs.size(), 1u);
    expect_table_conf(util_conf::m_netsrv_confs.at("nsid.mng.http"), true);
    fresh_state();
}

}  // namespace
