// Internal (tests and benchmarks): a service on the framework's own HTTP
// transport, framing layer and dispatcher, whose GET module is built in under
// one bsid and, optionally, loaded from a plug-in under another.
#pragma once

#include <cstdint>
#include <string>

namespace varnex_test {

// The bsid of the built-in GET module.
constexpr const char* get_bsid = "0x01-0x01-c";

struct http_service_options {
    std::string id = "nsid.test.http";
    int iocp_size = 2;
    int worker_count = 4;
    std::uint32_t connect_timeout = 8;  // seconds
    std::uint32_t send_timeout = 32;
    std::uint32_t recv_timeout = 32;
    // When both are set, plugin_bsid's module comes from the library at plugin_path.
    std::string plugin_bsid;
    std::string plugin_path;
};

// Adds, registers and starts the service; 0, or -1 after the registry's lines.
int start_http_service(const http_service_options& options);

}  // namespace varnex_test
