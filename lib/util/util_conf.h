// Public: the compiled-in configuration of the network services, one table
// per application name.
#pragma once

#include "wyxdbinone/dbi_info.h"
#include "wyxnetsrv/netsrv_records.h"

#include <map>
#include <string>

namespace wyxproduct {

class util_conf {
public:
    util_conf() = delete;

    // Runs the table of appname ("varnex.client" or "zq.api.client", exact
    // text): environment settings, database configuration and the
    // registration of "nsid.mng.http" with its two modules. 0, or -1 when the
    // name is unknown or a registration failed (nothing is rolled back).
    static int init(const std::string& appname);

    // The tables (internal): the same steps and values, told apart only by
    // the function name their log lines carry.
    static int _init_conf_varnex_client();
    static int _init_conf_zq_api_client();

    // Keeps copies of a table's maps as the kept maps below.
    static void _store_conf(const std::map<std::string, wyxcppbase::dbi_info>& dbi_confs,
                            const std::map<std::string, wyxcppnet::netsrv_conf>& netsrv_confs);

    // What the last successful table built; empty before. Read by nothing
    // but tests: the running service has its own copies in the registry.
    static std::map<std::string, wyxcppbase::dbi_info> m_dbi_confs;
    static std::map<std::string, wyxcppnet::netsrv_conf> m_netsrv_confs;

private:
    // The one table; function names its log lines.
    static int _run_table(const char* function);
};

}  // namespace wyxproduct
