// Internal: cuts a __PRETTY_FUNCTION__ signature down to its qualified name.
#pragma once

#include <string>

namespace wyxcppbase {

// "static int ns::cls<T>::fn(int) const [with T = int]" -> "ns::cls<T>::fn".
// A plain qualified name comes back unchanged; a lambda becomes
// "ns::fn::<lambda>".
std::string qualified_function_name(const char* pretty);

// The same, appended to out (no allocation of its own).
void append_qualified_function_name(const char* pretty, std::string& out);

}  // namespace wyxcppbase
