// Public: the process-wide registry of named network services, their
// start, the entry of client requests and the teardown.
#pragma once

#include "wyxnetsrv/netsrv_records.h"
#include "wyxsession/wyxsession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wyxcppnet {

// Results are 0 or -1 (after the failing step's log line). The registry has
// no lock: add, set_*, register_* and create run on the start-up thread
// before the first request, destroy at exit; in between only
// create_async_request reads it, from any thread.
class wyxnetsrv {
public:
    virtual ~wyxnetsrv() = default;

    // Keeps the first configuration of an id.
    static void add(const netsrv_conf& conf);
    // Replace the lists create gives the service; the id need not exist yet.
    static void set_ipaddrs(const std::string& id, const std::vector<std::string>& ipaddrs);
    static void set_ports(const std::string& id, const std::vector<std::uint16_t>& ports);

    // In this order, each building a provisional instance on the earlier ones.
    static int register_ldbi(const std::string& id, dbi_create_fn factory);
    static int register_rdbi(const std::string& id, dbi_create_fn factory);
    static int register_ntp(const std::string& id, ntp_create_fn factory);
    static int register_btp(const std::string& id, btp_create_fn factory);
    static int register_md(const std::string& id, md_create_fn factory);
    static int register_module(const std::string& id, const module_info& rec);

    // Builds the running instances (loading the plug-ins of components
    // without a factory) and starts workers, listener and I/O threads.
    // callback becomes the on_release of accepted sessions.
    static int create(const std::string& id, session_callback callback);
    // Tears every service down and empties the registry; safe to repeat.
    static void destroy();

    // Starts a client conversation on a started service; null when nothing
    // was started (no callback will run), also for a service registered but
    // not started. The host is resolved on the
    // calling thread. Safe from any thread once the service has started.
    static wyxsession* create_async_request(const std::string& host, std::uint16_t port,
                                            const std::string& nsid, const std::string& bsid,
                                            bool ssl, const std::string& url,
                                            std::int32_t value_index, std::uint64_t value,
                                            wyxsession* psession, bool pclosec, bool reserved,
                                            session_callback on_connect,
                                            session_callback on_finish,
                                            session_callback on_release);

    static std::map<std::string, netsrv_entry> m_netsrvs;
    static std::map<std::string, std::vector<std::string>> m_ipaddrs;
    static std::map<std::string, std::vector<std::uint16_t>> m_ports;

private:
    // The entry of id, or null after logging that it is absent under the
    // name of operation, the one the caller called.
    static netsrv_entry* _find(const std::string& id, const char* operation);

    static int _init_ntp(netsrv_entry& entry, const session_callback& callback);
    static int _init_btp(netsrv_entry& entry);
    static int _init_md(netsrv_entry& entry);
    static int _create(const std::string& id, const std::vector<std::string>& ipaddrs,
                       const std::vector<std::uint16_t>& ports,
                       const session_callback& callback);
    static int _create_dbi(netsrv_entry& entry);
    static int _create_ntp(netsrv_entry& entry, const session_callback& callback);
    static int _create_btp(netsrv_entry& entry);
    static int _create_md(netsrv_entry& entry);
    static int _load_module(netsrv_entry& entry);
    static void _destroy(const std::string& id);

    // Deletes the entry's instances, dispatcher first; factories and
    // libraries stay.
    static void _release_instances(netsrv_entry& entry);
    // module_list from the configuration's bslist, keyed by each record's bsid.
    static void _fill_module_list(netsrv_entry& entry);
};

}  // namespace wyxcppnet
