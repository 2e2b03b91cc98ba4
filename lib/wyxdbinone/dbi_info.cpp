/*
 * Defines the table of database configurations by name, empty at start.
 */
#include "wyxdbinone/dbi_info.h"

namespace wyxcppbase {

std::map<std::string, dbi_info> g_dbi_info;

}  // namespace wyxcppbase
