// Public: the configuration record of one database, and the process-wide
// table of them by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace wyxcppbase {

// Plain value record; a new one has empty texts and zero numbers.
// type, dll and note describe the implementation (the same three texts as a
// component description of the network framework).
struct dbi_info {
    std::string name;
    std::string type;
    std::string dll;
    std::string note;
    std::string host;
    std::uint16_t port = 0;
    std::string reserved_a;
    std::string reserved_b;
    std::string reserved_c;
    std::string charset;
    std::int32_t reserved_d = 0;
    std::int32_t reserved_e = 0;
    std::string reserved_f;
};

// Filled during start-up before any worker thread exists, only read after.
extern std::map<std::string, dbi_info> g_dbi_info;

}  // namespace wyxcppbase
