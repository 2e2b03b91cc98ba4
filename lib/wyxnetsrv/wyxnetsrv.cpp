/*
 * Keeps a process-wide registry of named network services and assembles each one from plug-in
 * components: two dbi instances (rdbi, ldbi), an ntp, a btp built on the ntp and both dbis, a
 * dispatcher (md) linked to ntp and btp, and business modules registered with the dispatcher. The
 * register_* calls install factories and build provisional instances in that dependency order.
 * create discards those instances and builds running ones the same way, loading a library export
 * for each component that has no factory. It then starts the server and marks the entry ran.
 * create_async_request only reaches a started dispatcher, and destroy deletes every instance
 * before freeing the libraries behind them.
 */
#include "wyxnetsrv/wyxnetsrv.h"

#include "log/wyxlog.h"
#include "platform/os/dynamic_library.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxfile/wyxfile.h"
#include "wyxmd/md.h"
#include "wyxmd/wyxmodule.h"
#include "wyxntphttp/wyxntp.h"

#include <exception>
#include <utility>

namespace wyxcppnet {

std::map<std::string, netsrv_entry> wyxnetsrv::m_netsrvs;
// Per-id overrides from set_ipaddrs and set_ports, kept apart from the entries so they can be set
// before add; create copies them into the entry's configuration.
std::map<std::string, std::vector<std::string>> wyxnetsrv::m_ipaddrs;
std::map<std::string, std::vector<std::uint16_t>> wyxnetsrv::m_ports;

namespace {

// A factory is outside code (possibly a plug-in): an exception from it is a
// failed creation, never one that leaves the registry. Logged under caller,
// the registry operation that makes the instance. A null factory makes none.
template <typename Factory, typename... Args>
auto call_factory(const char* caller, Factory factory, Args... args)
    -> decltype(factory(args...)) {
    if (factory == nullptr)
        return nullptr;
    try {
        // Arguments are passed by value as they are, and the return type is the factory's own, so
        // this one template serves the dbi, ntp, btp and md factories.
        return factory(args...);
    } catch (const std::exception& e) {
        WYXLOG_AS(caller, "factory exception <%s>", e.what());
    } catch (...) {
        WYXLOG_AS(caller, "factory exception <unknown>");
    }
    return nullptr;
}

// A nonzero result from platform::free_library is only logged; the handle is cleared either way,
// so a second teardown never frees it twice.
void free_lib(const char* caller, lib_handle& lib) {
    if (lib != nullptr && platform::free_library(lib) != 0)
        WYXLOG_AS(caller, "FreeLibrary failed");
    lib = nullptr;
}

template <typename T>
void delete_instance(T*& instance) {
    delete instance;
    instance = nullptr;
}

// thread_exit runs only on a real instance and before the delete; the pointer ends null, so a
// repeated release does nothing.
void delete_dbi(wyxcppbase::wyxdbi*& dbi) {
    if (dbi != nullptr)
        dbi->thread_exit();
    delete_instance(dbi);
}

// Loads dll (unless lib already holds it, so a handle kept from an earlier
// failed start is never lost and one teardown frees it) and looks up the
// factory export; -1 after a line in the caller's name.
template <typename Factory>
int load_factory(const char* caller, lib_handle& lib, const std::string& dll,
                 const char* name, Factory& factory) {
    if (lib == nullptr)
        lib = wyxcppbase::wyxfile::load_lib(dll);
    if (lib == nullptr) {
        WYXLOG_AS(caller, "wyxfile::load_lib failed");
        return -1;
    }
    void* found = wyxcppbase::wyxfile::load_libapi(lib, name);
    // When the export is missing, lib stays loaded and set; only _destroy frees it.
    if (found == nullptr) {
        WYXLOG_AS(caller, "wyxfile::load_libapi failed");
        return -1;
    }
    // Plug-in exports are plain functions of the factory's type.
    factory = reinterpret_cast<Factory>(found);
    return 0;
}

}  // namespace

netsrv_entry* wyxnetsrv::_find(const std::string& id, const char* operation) {
    auto iter = m_netsrvs.find(id);
    if (iter == m_netsrvs.end()) {
        WYXLOG_AS(operation, "can not find netsrv with id '%s'", id.c_str());
        return nullptr;
    }
    return &iter->second;
}

// A second add with an existing id changes nothing, not even the conf.
void wyxnetsrv::add(const netsrv_conf& conf) {
    if (m_netsrvs.count(conf.id) != 0)
        return;
    netsrv_entry entry;
    entry.conf = conf;
    m_netsrvs.emplace(conf.id, std::move(entry));
}

void wyxnetsrv::set_ipaddrs(const std::string& id, const std::vector<std::string>& ipaddrs) {
    m_ipaddrs[id] = ipaddrs;
}

void wyxnetsrv::set_ports(const std::string& id, const std::vector<std::uint16_t>& ports) {
    m_ports[id] = ports;
}

// The factory is stored even when its instance then fails, so a later create uses it instead of
// loading the configured dll; a null factory leaves the dll path in use.
int wyxnetsrv::register_ldbi(const std::string& id, dbi_create_fn factory) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    entry->ldbi_create = factory;
    entry->ldbi_instance = call_factory(__PRETTY_FUNCTION__, factory);
    if (entry->ldbi_instance == nullptr) {
        WYXLOG("iter->second.ldbi_create failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::register_rdbi(const std::string& id, dbi_create_fn factory) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    entry->rdbi_create = factory;
    entry->rdbi_instance = call_factory(__PRETTY_FUNCTION__, factory);
    if (entry->rdbi_instance == nullptr) {
        WYXLOG("iter->second.rdbi_create failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::register_ntp(const std::string& id, ntp_create_fn factory) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    entry->ntp_create = factory;
    // The provisional transport gets an empty callback; create builds its own transport with the
    // real one.
    if (_init_ntp(*entry, session_callback()) != 0) {
        WYXLOG("this->_init_ntp failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_init_ntp(netsrv_entry& entry, const session_callback& callback) {
    const netsrv_conf& conf = entry.conf;
    // conf.iocp_size is the only factory argument; every other setting is copied from the
    // configuration once the instance exists.
    entry.ntp_instance = call_factory(__PRETTY_FUNCTION__, entry.ntp_create, conf.iocp_size);
    if (entry.ntp_instance == nullptr) {
        WYXLOG("netsrv.ntp_create failed");
        return -1;
    }
    wyxntp* ntp = entry.ntp_instance;
    // Cleared first, so the instance carries exactly the configured parameters and nothing it held
    // before.
    ntp->params.clear();
    ntp->params.insert(conf.ntp.params.begin(), conf.ntp.params.end());
    ntp->init_bufsize = conf.init_bufsize;
    ntp->max_send_bufsize = conf.max_send_bufsize;
    ntp->connect_timeout = conf.connect_timeout;
    ntp->send_timeout = conf.send_timeout;
    ntp->recv_timeout = conf.recv_timeout;
    ntp->accept_limit = conf.accept_limit;
    ntp->netsrv_callback = callback;
    return 0;
}

int wyxnetsrv::register_btp(const std::string& id, btp_create_fn factory) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    entry->btp_create = factory;
    if (_init_btp(*entry) != 0) {
        WYXLOG("this->_init_btp failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_init_btp(netsrv_entry& entry) {
    // The btp receives whatever ntp instance the entry holds at this moment, and init then binds
    // it to rdbi and ldbi in that order.
    entry.btp_instance = call_factory(__PRETTY_FUNCTION__, entry.btp_create, entry.ntp_instance);
    if (entry.btp_instance == nullptr) {
        WYXLOG("netsrv.btp_create failed");
        return -1;
    }
    if (entry.btp_instance->init(entry.rdbi_instance, entry.ldbi_instance) != 0) {
        WYXLOG("netsrv.btp_instance->init failed");
        return -1;
    }
    // Parameters are set only after init succeeds; a failed init leaves btp_instance set until the
    // next release deletes it.
    entry.btp_instance->params.clear();
    entry.btp_instance->params.insert(entry.conf.btp.params.begin(), entry.conf.btp.params.end());
    return 0;
}

int wyxnetsrv::register_md(const std::string& id, md_create_fn factory) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    entry->md_create = factory;
    if (_init_md(*entry) != 0) {
        WYXLOG("this->_init_md failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_init_md(netsrv_entry& entry) {
    entry.md_instance = call_factory(__PRETTY_FUNCTION__, entry.md_create);
    if (entry.md_instance == nullptr) {
        WYXLOG("netsrv.md_create failed");
        return -1;
    }
    // The dispatcher is linked only to the ntp and btp held now, so md must come after both, in
    // register_* order as in _create.
    entry.md_instance->m_ntp = entry.ntp_instance;
    entry.md_instance->m_btp = entry.btp_instance;
    return 0;
}

// Runs once per entry: a non-empty list is kept, so the create pointers and library handles stored
// in its records survive later calls.
void wyxnetsrv::_fill_module_list(netsrv_entry& entry) {
    if (!entry.module_list.empty())
        return;
    for (const auto& bs : entry.conf.bslist) {
        module_info rec;
        rec = bs.second;
        // Keyed by the record's own bsid, not the bslist key; two records with the same bsid
        // collapse into the one visited last in key order.
        entry.module_list[bs.second.bsid] = rec;
    }
}

int wyxnetsrv::register_module(const std::string& id, const module_info& rec) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    _fill_module_list(*entry);
    auto iter = entry->module_list.find(rec.bsid);
    if (iter == entry->module_list.end()) {
        WYXLOG("can not find bsid '%s' in netsrv.bslist", rec.bsid.c_str());
        return -1;
    }
    // Only the create pointer is taken from rec; dll, note and bsid stay as configured, and
    // _load_module reuses this create during create.
    iter->second.create = rec.create;
    // Registration order is the caller's: without a dispatcher there is
    // nothing to register with yet.
    if (entry->md_instance != nullptr)
        entry->md_instance->register_module(rec, iter->second.bsid, iter->second.note, rec.create);
    return 0;
}

int wyxnetsrv::create(const std::string& id, session_callback callback) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    // An override replaces the configured list permanently, while an id without one keeps its own.
    // Example: set_ports("a", {8080}) before create("a") makes conf.ports {8080} for this and
    // every later attempt.
    auto addrs = m_ipaddrs.find(id);
    if (addrs != m_ipaddrs.end())
        entry->conf.ipaddrs = addrs->second;
    auto ports = m_ports.find(id);
    if (ports != m_ports.end())
        entry->conf.ports = ports->second;
    if (_create(id, entry->conf.ipaddrs, entry->conf.ports, callback) != 0) {
        WYXLOG("this->create failed");
        return -1;
    }
    return 0;
}

void wyxnetsrv::_release_instances(netsrv_entry& entry) {
    // The dispatcher's server is destroyed and the dispatcher deleted before any component it was
    // linked to.
    if (entry.md_instance != nullptr)
        entry.md_instance->destroy_server();
    delete_instance(entry.md_instance);

    if (entry.ntp_instance != nullptr) {
        // Pooled sessions may still hold modules; their code may live in a
        // plug-in that is freed later, so they go now, without detach.
        std::vector<wyxsession*> sessions;
        // Sessions are listed through the transport, so their modules must go before the transport
        // is deleted.
        entry.ntp_instance->sessions(sessions);
        for (wyxsession* session : sessions) {
            if (session == nullptr || session->m_module == nullptr)
                continue;
            delete session->m_module;
            session->m_module = nullptr;
        }
    }
    delete_instance(entry.ntp_instance);
    delete_instance(entry.btp_instance);
    delete_dbi(entry.rdbi_instance);
    delete_dbi(entry.ldbi_instance);
}

int wyxnetsrv::_create(const std::string& id, const std::vector<std::string>& ipaddrs,
                       const std::vector<std::uint16_t>& ports,
                       const session_callback& callback) {
    netsrv_entry* entry = _find(id, __PRETTY_FUNCTION__);
    if (entry == nullptr)
        return -1;
    // ran is set only after create_server succeeds, so a failed create can be retried, while a
    // started service refuses a second create.
    if (entry->ran) {
        WYXLOG("netsrv has been ran with id '%s'", id.c_str());
        return -1;
    }
    // Drops provisional instances from register_* and leftovers of a failed attempt; factories and
    // library handles are kept, so no plug-in is loaded twice.
    _release_instances(*entry);

    // Build order follows the dependencies: dbis, then ntp with the real callback, btp on both, md
    // on ntp and btp, and modules on md. A failure returns with everything built so far kept until
    // the next release.
    if (_create_dbi(*entry) != 0) {
        WYXLOG("this->_create_dbi failed");
        return -1;
    }
    if (_create_ntp(*entry, callback) != 0) {
        WYXLOG("this->_create_ntp failed");
        return -1;
    }
    if (_create_btp(*entry) != 0) {
        WYXLOG("this->_create_btp failed");
        return -1;
    }
    if (_create_md(*entry) != 0) {
        WYXLOG("this->_create_md failed");
        return -1;
    }
    if (_load_module(*entry) != 0) {
        WYXLOG("this->_load_module failed");
        return -1;
    }
    // The dispatcher receives the dbi factories and configured names before create_server is
    // called.
    wyxmd* md = entry->md_instance;
    md->m_rdbi_entry = entry->rdbi_create;
    md->m_rdbi_name = entry->conf.rdbi.name;
    md->m_ldbi_entry = entry->ldbi_create;
    md->m_ldbi_name = entry->conf.ldbi.name;
    if (md->create_server(ipaddrs, ports, entry->conf.worker_count) != 0) {
        WYXLOG("iter->second.md_instance->create_server failed");
        return -1;
    }
    entry->ran = true;
    return 0;
}

int wyxnetsrv::_create_dbi(netsrv_entry& entry) {
    // A registered factory wins; the dll export is looked up only when none was given, and it is
    // stored, so a retried create does not look it up again.
    if (entry.rdbi_create == nullptr &&
        load_factory(__PRETTY_FUNCTION__, entry.rdbi_lib, entry.conf.rdbi.dll, "wyxdbi_create",
                         entry.rdbi_create) != 0)
        return -1;
    entry.rdbi_instance = call_factory(__PRETTY_FUNCTION__, entry.rdbi_create);
    if (entry.rdbi_instance == nullptr) {
        WYXLOG("netsrv.rdbi_create failed");
        return -1;
    }
    if (entry.ldbi_create == nullptr &&
        load_factory(__PRETTY_FUNCTION__, entry.ldbi_lib, entry.conf.ldbi.dll, "wyxdbi_create",
                         entry.ldbi_create) != 0)
        return -1;
    entry.ldbi_instance = call_factory(__PRETTY_FUNCTION__, entry.ldbi_create);
    if (entry.ldbi_instance == nullptr) {
        WYXLOG("netsrv.ldbi_create failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_create_ntp(netsrv_entry& entry, const session_callback& callback) {
    if (entry.ntp_create == nullptr &&
        load_factory(__PRETTY_FUNCTION__, entry.ntp_lib, entry.conf.ntp.dll, "wyxntp_create",
                         entry.ntp_create) != 0)
        return -1;
    if (_init_ntp(entry, callback) != 0) {
        WYXLOG("this->_init_ntp failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_create_btp(netsrv_entry& entry) {
    if (entry.btp_create == nullptr &&
        load_factory(__PRETTY_FUNCTION__, entry.btp_lib, entry.conf.btp.dll, "wyxbtp_create",
                         entry.btp_create) != 0)
        return -1;
    if (_init_btp(entry) != 0) {
        WYXLOG("this->_init_btp failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_create_md(netsrv_entry& entry) {
    if (entry.md_create == nullptr &&
        load_factory(__PRETTY_FUNCTION__, entry.md_lib, entry.conf.md.dll, "wyxmd_create",
                     entry.md_create) != 0)
        return -1;
    if (_init_md(entry) != 0) {
        WYXLOG("this->_init_md failed");
        return -1;
    }
    return 0;
}

int wyxnetsrv::_load_module(netsrv_entry& entry) {
    _fill_module_list(entry);
    for (auto& item : entry.module_list) {
        module_info& rec = item.second;
        // Each module record keeps its own lib handle, which _destroy frees one by one.
        if (rec.create == nullptr &&
            load_factory(__PRETTY_FUNCTION__, rec.lib, rec.dll, "wyxmodule_create", rec.create) != 0)
            return -1;
        // md_instance is non-null here, because _create calls this only after _create_md
        // succeeded.
        entry.md_instance->register_module(rec, rec.bsid, rec.note, rec.create);
    }
    return 0;
}

void wyxnetsrv::destroy() {
    // _destroy looks each id up again but erases nothing, so the iteration stays valid; the clear
    // afterwards empties the registry, which makes a second destroy a no-op.
    for (auto& item : m_netsrvs)
        _destroy(item.first);
    m_netsrvs.clear();
}

void wyxnetsrv::_destroy(const std::string& id) {
    auto iter = m_netsrvs.find(id);
    if (iter == m_netsrvs.end())
        return;
    netsrv_entry& entry = iter->second;
    entry.ran = false;
    _release_instances(entry);

    // Only now that every instance is gone may the code behind them go.
    free_lib(__PRETTY_FUNCTION__, entry.md_lib);
    free_lib(__PRETTY_FUNCTION__, entry.ntp_lib);
    free_lib(__PRETTY_FUNCTION__, entry.btp_lib);
    for (auto& item : entry.module_list) {
        free_lib(__PRETTY_FUNCTION__, item.second.lib);
        // A module's create may point into the library just freed, so it is cleared along with it.
        item.second.create = nullptr;
    }
    free_lib(__PRETTY_FUNCTION__, entry.rdbi_lib);
    free_lib(__PRETTY_FUNCTION__, entry.ldbi_lib);

    // Factories given to register_* are cleared as well, so no factory pointer outlives a library
    // it might point into.
    entry.md_create = nullptr;
    entry.ntp_create = nullptr;
    entry.btp_create = nullptr;
    entry.rdbi_create = nullptr;
    entry.ldbi_create = nullptr;
}

wyxsession* wyxnetsrv::create_async_request(
    const std::string& host, std::uint16_t port, const std::string& nsid,
    const std::string& bsid, bool ssl, const std::string& url, std::int32_t value_index,
    std::uint64_t value, wyxsession* psession, bool pclosec, bool reserved,
    session_callback on_connect, session_callback on_finish, session_callback on_release) {
    auto iter = m_netsrvs.find(nsid);
    if (iter == m_netsrvs.end()) {
        WYXLOG("can not find netsrv with id '%s'", nsid.c_str());
        return nullptr;
    }
    // An id that was added but never given a dispatcher fails here, before the ran check.
    if (iter->second.md_instance == nullptr) {
        WYXLOG("iter->second.md_instance is NULL");
        return nullptr;
    }
    // A provisional dispatcher runs no threads: its session would never end.
    if (!iter->second.ran) {
        WYXLOG("netsrv has not been ran with id '%s'", nsid.c_str());
        return nullptr;
    }
    wyxsession* session = iter->second.md_instance->create_client(
        bsid, url, host, port, ssl, value_index, value, psession, pclosec, reserved,
        std::move(on_connect), std::move(on_finish), std::move(on_release));
    if (session == nullptr) {
        WYXLOG("iter->second.md_instance->create_client failed");
        return nullptr;
    }
    return session;
}

}  // namespace wyxcppnet
