/*
 * Builds the compiled-in configuration of the network service "nsid.mng.http" and registers it.
 * init picks a table by exact application name, and both tables run _run_table. That stores two
 * environment settings, puts the database entry into wyxcppbase::g_dbi_info and fills a
 * netsrv_conf. It then adds the conf to wyxnetsrv and registers its factories and modules one
 * after another. Copies of the built maps are kept through _store_conf only after every
 * registration returns 0; a failure logs under the passed function name and returns -1.
 */
#include "util/util_conf.h"

#include "module/common/common.mr0101c/common.mr0101c.h"
#include "module/common/common.mr0102c/common.mr0102c.h"
#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "wyxbtpnone/btpnone.h"
#include "wyxdbinone/wyxdbinone.h"
#include "wyxmdgeneral/mdgeneral.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxntphttp/ntphttp.h"

namespace wyxproduct {

std::map<std::string, wyxcppbase::dbi_info> util_conf::m_dbi_confs;
std::map<std::string, wyxcppnet::netsrv_conf> util_conf::m_netsrv_confs;

int util_conf::init(const std::string& appname) {
    // Names are compared as exact text: "Varnex.client", or a name with a trailing space, falls
    // through to the unknown-name line and -1.
    if (appname == "varnex.client") {
        if (_init_conf_varnex_client() == -1) {
            WYXLOG("util_conf::_init_conf_varnex_client failed");
            return -1;
        }
        return 0;
    }
    if (appname == "zq.api.client") {
        if (_init_conf_zq_api_client() == -1) {
            WYXLOG("util_conf::_init_conf_zq_api_client failed");
            return -1;
        }
        return 0;
    }
    WYXLOG("unknown appname '%s'", appname.c_str());
    return -1;
}

// Same steps as the other table; only the function name handed to _run_table differs, so their log
// lines tell the two apart.
int util_conf::_init_conf_varnex_client() {
    return _run_table("wyxproduct::util_conf::_init_conf_varnex_client");
}

int util_conf::_init_conf_zq_api_client() {
    return _run_table("wyxproduct::util_conf::_init_conf_zq_api_client");
}

void util_conf::_store_conf(const std::map<std::string, wyxcppbase::dbi_info>& dbi_confs,
                            const std::map<std::string, wyxcppnet::netsrv_conf>& netsrv_confs) {
    // The address checks let _store_conf be called with the kept maps themselves without copying a
    // map onto itself.
    if (&dbi_confs != &m_dbi_confs)
        m_dbi_confs = dbi_confs;
    if (&netsrv_confs != &m_netsrv_confs)
        m_netsrv_confs = netsrv_confs;
}

namespace {

// note defaults to empty. For the environment settings below, the dll field carries the setting's
// value rather than a library name.
wyxcppnet::md_info description(const std::string& name, const std::string& dll,
                               const std::string& note = std::string()) {
    wyxcppnet::md_info info;
    info.name = name;
    info.dll = dll;
    info.note = note;
    return info;
}

wyxcppnet::bs_info business_service(const std::string& name, const std::string& bsid) {
    wyxcppnet::bs_info info;
    info.name = name;
    info.bsid = bsid;
    return info;
}

}  // namespace

int util_conf::_run_table(const char* function) {
    // 1. Settings of the dispatcher's re-queue rounds.
    std::map<std::string, wyxcppnet::md_info> entries;
    entries["empty.circle.limit.count"] = description("empty.circle.limit.count", "40960");
    entries["empty.circle.sleep.time"] = description("empty.circle.sleep.time", "300");
    // Each key receives its description's dll text, e.g. "empty.circle.limit.count" gets "40960";
    // name and note are not stored.
    for (const auto& entry : entries)
        wyxcppbase::env_set(entry.first, entry.second.dll);

    // 2. Component descriptions. Only the registered factories decide what
    // runs; the DLL names would serve the plug-in road, which is not taken.
    const wyxcppnet::md_info md_desc = description("md.general", "wyxcppnet.mdgeneral.dll");
    wyxcppnet::ntp_info ntp_desc;
    ntp_desc.name = "ntp.http";
    ntp_desc.dll = "wyxcppnet.ntphttp.dll";
    wyxcppnet::btp_info btp_desc;
    btp_desc.name = "btp.btphttp";
    btp_desc.dll = "wyxcppnet.btphttp.dll";
    const wyxcppnet::md_info dbi_desc = description("dbi.none", "wyxcppbase.dbinone.dll");

    // 3. The database configuration; an entry made earlier under its name wins
    // in the process-wide table.
    std::map<std::string, wyxcppbase::dbi_info> dbi_confs;
    // type, dll and note come from dbi_desc, so dbi.type is "dbi.none" while dbi.name is
    // "db.none".
    wyxcppbase::dbi_info dbi;
    dbi.name = "db.none";
    dbi.type = dbi_desc.name;
    dbi.dll = dbi_desc.dll;
    dbi.note = dbi_desc.note;
    dbi.host = "127.0.0.1";
    dbi.port = 3306;
    dbi.charset = "gbk";
    dbi.reserved_d = 4;
    dbi.reserved_e = 4;
    // If g_dbi_info already holds "db.none", that entry stays, yet dbi_confs and both rdbi and
    // ldbi below still get this table's values, so the two can differ.
    if (wyxcppbase::g_dbi_info.find(dbi.name) == wyxcppbase::g_dbi_info.end())
        wyxcppbase::g_dbi_info[dbi.name] = dbi;
    dbi_confs[dbi.name] = dbi;

    // 4. Module descriptions.
    std::map<std::string, wyxcppnet::md_info> modules;
    modules["mr0101c"] =
        description("mr0101c", "common.mr0101c.dll", "http文件下载缓存客户端模块");
    modules["mr0102c"] =
        description("mr0102c", "common.mr0102c.dll", "http文件下载本地文件客户端模块");

    // 5. The service configuration.
    std::map<std::string, wyxcppnet::netsrv_conf> netsrv_confs;
    wyxcppnet::netsrv_conf conf;
    conf.id = "nsid.mng.http";
    conf.rdbi = dbi;
    conf.ldbi = dbi;
    conf.ntp = ntp_desc;
    conf.btp = btp_desc;
    conf.md = md_desc;
    conf.iocp_size = 8;
    conf.worker_count = 16;
    conf.ipaddrs.push_back("");
    conf.ports.push_back(61001);
    conf.init_bufsize = 65535;
    conf.max_send_bufsize = 65535;
    conf.connect_timeout = 8;
    conf.send_timeout = 32;
    conf.recv_timeout = 32;
    conf.accept_limit = 0;
    conf.bslist["0x01-0x01-c"] = business_service("mr0101c", "0x01-0x01-c");
    conf.bslist["0x01-0x02-c"] = business_service("mr0102c", "0x01-0x02-c");
    netsrv_confs[conf.id] = conf;

    // 6. Registration, in the order in which each step builds on the last.
    wyxcppnet::wyxnetsrv::add(conf);
    // Each call after add names the service by conf.id; a failed register returns -1 and leaves
    // whatever was registered before it in place.
    wyxcppnet::wyxnetsrv::set_ipaddrs(conf.id, conf.ipaddrs);
    wyxcppnet::wyxnetsrv::set_ports(conf.id, conf.ports);
    // The local and the remote database both use the same factory, wyxdbinone_create.
    if (wyxcppnet::wyxnetsrv::register_ldbi(conf.id, wyxcppbase::wyxdbinone_create) != 0) {
        WYXLOG_AS(function, "netsrv.register_ldbi failed");
        return -1;
    }
    if (wyxcppnet::wyxnetsrv::register_rdbi(conf.id, wyxcppbase::wyxdbinone_create) != 0) {
        WYXLOG_AS(function, "netsrv.register_rdbi failed");
        return -1;
    }
    if (wyxcppnet::wyxnetsrv::register_ntp(conf.id, wyxcppnet::wyxntphttp_create) != 0) {
        WYXLOG_AS(function, "netsrv.register_ntp failed");
        return -1;
    }
    if (wyxcppnet::wyxnetsrv::register_btp(conf.id, wyxcppnet::wyxbtpnone_create) != 0) {
        WYXLOG_AS(function, "netsrv.register_btp failed");
        return -1;
    }
    if (wyxcppnet::wyxnetsrv::register_md(conf.id, wyxcppnet::wyxmdgeneral_create) != 0) {
        WYXLOG_AS(function, "netsrv.register_md failed");
        return -1;
    }
    // Each bsid must already be a key of conf.bslist. An unknown one would make the bslist lookup
    // insert an empty entry, whose empty name would then insert an empty description into modules.
    const struct {
        const char* bsid;
        wyxcppnet::module_create_fn create;
    } module_factories[] = {
        {"0x01-0x01-c", common_mr0101c_create},
        {"0x01-0x02-c", common_mr0102c_create},
    };
    for (const auto& factory : module_factories) {
        wyxcppnet::module_info record;
        record.bsid = factory.bsid;
        record.create = factory.create;
        wyxcppnet::bs_info& listed = conf.bslist[factory.bsid];
        // For "0x01-0x01-c", listed.name is "mr0101c", so record takes the mr0101c description
        // from modules.
        record = modules[listed.name];
        // The registry keeps the copy add took: this reaches the kept map only.
        listed = static_cast<const wyxcppnet::bs_info&>(record);
        if (wyxcppnet::wyxnetsrv::register_module(conf.id, record) != 0) {
            WYXLOG_AS(function, "netsrv.register_module failed");
            return -1;
        }
    }

    // 7. Keep what was built.
    netsrv_confs[conf.id] = conf;
    // Reached only when every registration returned 0. The line before re-stores conf, so the kept
    // map holds the bslist entries as the loop rewrote them.
    _store_conf(dbi_confs, netsrv_confs);
    return 0;
}

}  // namespace wyxproduct
