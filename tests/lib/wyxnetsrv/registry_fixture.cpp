/*
 * Helpers shared by the registry tests. A global environment points default log lines at a file in
 * a temporary directory and turns logging on. A probe reports whether a library is mapped. Two
 * builders make a business entry and a small configuration, and the fixture's reset clears every
 * registry table before and after each test.
 */
#include "registry_fixture.h"

#include <dlfcn.h>

namespace varnex_test {

void logging_environment::SetUp() {
    wyxcppbase::g_log_default.set_file_name(m_dir.file("default.log"));
    wyxcppbase::g_log_scrambled = 0;
    wyxcppbase::g_log_enabled = 1;
}

void logging_environment::TearDown() {
    wyxcppbase::g_log_default.flush();
    wyxcppbase::g_log_enabled = 0;
}


bool library_loaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only for a library already mapped, so the probe never loads
    // one; the handle it does get is closed at once to leave the reference count as it was.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

wyxcppnet::bs_info make_bs(const std::string& bsid, const std::string& dll) {
    wyxcppnet::bs_info bs;
    bs.name = "mod." + bsid;
    bs.dll = dll;
    bs.note = "note of " + bsid;
    bs.bsid = bsid;
    return bs;
}

wyxcppnet::netsrv_conf make_conf(const std::string& id) {
    wyxcppnet::netsrv_conf conf;
    conf.id = id;
    conf.rdbi.name = "rdbi.test";
    conf.ldbi.name = "ldbi.test";
    conf.ntp.name = "ntp.test";
    conf.ntp.params["ntp.key"] = "ntp.value";
    conf.btp.name = "btp.test";
    conf.btp.params["btp.key"] = "btp.value";
    conf.md.name = "md.test";
    conf.iocp_size = 1;
    conf.worker_count = 2;
    conf.init_bufsize = 1024;
    conf.max_send_bufsize = 65536;
    conf.connect_timeout = 5;
    conf.send_timeout = 10;
    conf.recv_timeout = 10;
    conf.accept_limit = 0;
    conf.bslist["0x01-0x01-c"] = make_bs("0x01-0x01-c", "");
    return conf;
}

void registry_test::reset() {
    // destroy empties the service table but leaves the ip and port lists given to set_ipaddrs and
    // set_ports, so they are cleared here as well.
    wyxcppnet::wyxnetsrv::destroy();
    wyxcppnet::wyxnetsrv::m_ipaddrs.clear();
    wyxcppnet::wyxnetsrv::m_ports.clear();
}

}  // namespace varnex_test
