/*
 * Checks the plain configuration records. Default-constructed fields are empty, zero or null.
 * Assigning an md_info or bs_info into a module_info replaces only the fields that part carries.
 * Copying a netsrv_entry gives independent strings and maps, while pointer fields still point to
 * the same objects.
 */
#include "wyxnetsrv/netsrv_records.h"

#include <gtest/gtest.h>

namespace {

using namespace wyxcppnet;

// Used only to have a distinct function address to compare create against; it is never called.
wyxmodule* some_factory(wyxbtp*, const std::string&, const std::string&, const std::string&,
                        const std::string&) {
    return nullptr;
}

TEST(netsrv_records, defaults_are_empty_and_zero) {
    netsrv_conf conf;
    EXPECT_TRUE(conf.id.empty());
    EXPECT_TRUE(conf.ipaddrs.empty());
    EXPECT_TRUE(conf.ports.empty());
    EXPECT_TRUE(conf.bslist.empty());
    EXPECT_TRUE(conf.ntp.params.empty());
    EXPECT_EQ(conf.iocp_size, 0);
    EXPECT_EQ(conf.worker_count, 0);
    // A single check covering the six unsigned size, timeout and limit fields, which are all
    // expected to be 0.
    EXPECT_EQ(conf.init_bufsize + conf.max_send_bufsize + conf.connect_timeout +
                  conf.send_timeout + conf.recv_timeout + conf.accept_limit,
              0u);
    netsrv_entry entry;
    EXPECT_FALSE(entry.ran);
    EXPECT_EQ(entry.ntp_instance, nullptr);
    EXPECT_EQ(entry.ldbi_create, nullptr);
    module_info module;
    EXPECT_EQ(module.lib, nullptr);
    EXPECT_EQ(module.create, nullptr);
    EXPECT_EQ(module.reserved_b, 0);
}

TEST(netsrv_records, a_description_fills_only_the_first_three_fields) {
    module_info module;
    module.name = "old";
    module.bsid = "0x01-0x01-c";
    module.params["k"] = "v";
    module.lib = &module;
    module.create = &some_factory;
    module.reserved_b = 7;

    md_info description{"common.mr0101c", "common.mr0101c.dll", "in memory"};
    // Only name, dll and note come from the description. bsid, params, lib and create keep their
    // earlier values.
    module = description;
    EXPECT_EQ(module.name, "common.mr0101c");
    EXPECT_EQ(module.dll, "common.mr0101c.dll");
    EXPECT_EQ(module.note, "in memory");
    EXPECT_EQ(module.bsid, "0x01-0x01-c");
    EXPECT_EQ(module.params.at("k"), "v");
    EXPECT_EQ(module.lib, &module);
    EXPECT_EQ(module.create, &some_factory);

    // A business service fills the bs_info part and leaves the run-time fields.
    bs_info service;
    service.name = "common.mr0102c";
    service.bsid = "0x01-0x02-c";
    // The bs_info part replaces name, bsid and params (params becomes empty because service set
    // none), while create and reserved_b keep 7 and some_factory.
    module = service;
    EXPECT_EQ(module.name, "common.mr0102c");
    EXPECT_EQ(module.bsid, "0x01-0x02-c");
    EXPECT_TRUE(module.params.empty());
    EXPECT_EQ(module.create, &some_factory);
    EXPECT_EQ(module.reserved_b, 7);

    // Read wherever a dispatcher description is expected.
    const md_info& as_md = module;
    EXPECT_EQ(as_md.name, "common.mr0102c");
}

TEST(netsrv_records, copies_share_instances_and_copy_texts_deeply) {
    netsrv_entry entry;
    entry.conf.id = "nsid.mng.http";
    entry.conf.bslist["0x01-0x01-c"].bsid = "0x01-0x01-c";
    // A made-up address that is only compared, never dereferenced.
    entry.ntp_instance = reinterpret_cast<wyxntp*>(0x1000);
    entry.module_list["0x01-0x01-c"].create = &some_factory;
    {
        // The copy lives in an inner scope. Changing its id and bslist, and then destroying it,
        // leaves entry's strings, map and module_list as they were.
        netsrv_entry copy = entry;
        EXPECT_EQ(copy.ntp_instance, entry.ntp_instance);
        copy.conf.id = "other";
        copy.conf.bslist.clear();
    }
    EXPECT_EQ(entry.conf.id, "nsid.mng.http");
    EXPECT_EQ(entry.conf.bslist.size(), 1u);
    EXPECT_EQ(entry.module_list.at("0x01-0x01-c").create, &some_factory);
    // Self-assignment keeps the contents.
    entry = entry;
    EXPECT_EQ(entry.conf.id, "nsid.mng.http");
}

}  // namespace
