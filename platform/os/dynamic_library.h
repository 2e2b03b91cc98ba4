// Public: loading shared libraries and looking up their symbols.
#pragma once

#include <string>

namespace platform {

// Opaque handle of a loaded library; null means none.
using library_handle = void*;

// Loads the shared library at path (dlopen, all symbols bound now); null on
// failure, with the loader's message as the last error text.
library_handle load_library(const std::string& path);

// The address of symbol name in library; null on failure (last error set).
void* find_symbol(library_handle library, const std::string& name);

// Unloads library; 0, or -1 on failure (last error set) or a null handle.
int free_library(library_handle library);

}  // namespace platform
