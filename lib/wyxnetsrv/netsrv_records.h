// Public: the value records that describe a network service to the registry.
#pragma once

#include "wyxbtpnone/wyxbtp.h"
#include "wyxdbinone/dbi_info.h"
#include "wyxdbinone/wyxdbi.h"
#include "wyxmd/wyxmodule.h"
#include "wyxntphttp/wyxntp.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wyxcppnet {

class wyxmd;

// Handle of a loaded plug-in library; null when nothing is loaded.
using lib_handle = void*;

// Signature of a dispatcher factory and of a plug-in's "wyxmd_create" export.
using md_create_fn = wyxmd* (*)();
// Signature of a database-interface factory ("wyxdbi_create").
using dbi_create_fn = wyxcppbase::wyxdbi_create_fn;

// All records are plain copyable values: copies share handles, factories and
// instances, and destroying a record frees only its own texts, maps and lists.

// A dispatcher; also the first three fields of every module record.
struct md_info {
    std::string name;
    std::string dll;
    std::string note;
};

struct ntp_info {
    std::string name;
    std::string reserved_a;
    std::string dll;
    std::string reserved_b;
    std::map<std::string, std::string> params;  // copied into the transport's params
};

struct btp_info {
    std::string name;
    std::string dll;
    std::string reserved_a;
    std::map<std::string, std::string> params;  // copied into the layer's params after init
};

// One business service (module) of a service's bslist.
struct bs_info : md_info {
    bs_info() = default;
    // Fills name, dll and note only.
    bs_info& operator=(const md_info& md) {
        md_info::operator=(md);
        return *this;
    }
    std::string bsid;  // the key under which the module is found
    std::string reserved_a;
    std::map<std::string, std::string> params;
};

// A module record of register_module and of a registry entry's module list.
struct module_info : bs_info {
    module_info() = default;
    // Fill name, dll and note, or the whole bs_info part; lib, create and
    // reserved_b stay as they are.
    module_info& operator=(const md_info& md) {
        md_info::operator=(md);
        return *this;
    }
    module_info& operator=(const bs_info& bs) {
        bs_info::operator=(bs);
        return *this;
    }
    lib_handle lib = nullptr;  // set when the registry loaded dll
    module_create_fn create = nullptr;
    std::int32_t reserved_b = 0;
};

struct netsrv_conf {
    std::string id;  // service id, the registry key
    wyxcppbase::dbi_info rdbi;
    wyxcppbase::dbi_info ldbi;
    ntp_info ntp;
    btp_info btp;
    md_info md;
    std::int32_t iocp_size = 0;
    std::int32_t worker_count = 0;
    std::vector<std::string> ipaddrs;
    std::vector<std::uint16_t> ports;
    // Copied in this order into the transport's settings of the same names.
    std::uint32_t init_bufsize = 0;
    std::uint32_t max_send_bufsize = 0;
    std::uint32_t connect_timeout = 0;  // seconds
    std::uint32_t send_timeout = 0;
    std::uint32_t recv_timeout = 0;
    std::uint32_t accept_limit = 0;
    std::string reserved_a;
    std::map<std::string, bs_info> bslist;  // bsid -> business service
};

// The registry's value per service id. Only the registry's teardown deletes
// the instances and frees the libraries; copies merely point at them.
struct netsrv_entry {
    bool ran = false;
    netsrv_conf conf;
    lib_handle ntp_lib = nullptr;
    lib_handle btp_lib = nullptr;
    lib_handle md_lib = nullptr;
    lib_handle rdbi_lib = nullptr;
    lib_handle ldbi_lib = nullptr;
    ntp_create_fn ntp_create = nullptr;
    btp_create_fn btp_create = nullptr;
    md_create_fn md_create = nullptr;
    dbi_create_fn rdbi_create = nullptr;
    dbi_create_fn ldbi_create = nullptr;
    wyxntp* ntp_instance = nullptr;
    wyxbtp* btp_instance = nullptr;
    wyxmd* md_instance = nullptr;
    wyxcppbase::wyxdbi* rdbi_instance = nullptr;
    wyxcppbase::wyxdbi* ldbi_instance = nullptr;
    std::map<std::string, module_info> module_list;  // bsid -> module
};

}  // namespace wyxcppnet
