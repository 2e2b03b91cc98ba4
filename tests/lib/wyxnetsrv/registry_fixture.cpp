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

log_capture::log_capture() : m_dir("netsrv-log") {
    m_log.set_file_name(m_dir.file("test.log"));
    wyxcppbase::wyxlog::set_context(&m_log);
}

log_capture::~log_capture() {
    wyxcppbase::wyxlog::release_context();
    m_log.flush();
}

std::string log_capture::text() {
    m_log.flush();
    return test_support::read_file(m_log.file_name());
}

bool log_capture::has_under(const std::string& function, const std::string& message) {
    // A header reads "... [file:function:line] ", the message follows it.
    const std::string text_now = text();
    const std::string where = ":" + function + ":";
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text_now.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = text_now.substr(start, end - start);
        const std::string::size_type close = line.find("] ");
        if (close == std::string::npos || line.substr(close + 2) != message)
            continue;
        const std::string::size_type at = line.rfind(where, close);
        if (at != std::string::npos && line.find_first_not_of("0123456789", at + where.size()) == close)
            return true;
    }
    return false;
}

bool library_loaded(const std::string& path) {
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
    wyxcppnet::wyxnetsrv::destroy();
    wyxcppnet::wyxnetsrv::m_ipaddrs.clear();
    wyxcppnet::wyxnetsrv::m_ports.clear();
}

}  // namespace varnex_test
