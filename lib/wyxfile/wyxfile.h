// Public: file versions, path names, the start-up directory, the running
// executable's path and loading shared libraries. Texts are narrow strings
// in the system's code page (GBK).
#pragma once

#include <string>

namespace wyxcppbase {

class wyxfile {
public:
    // Opaque handle of a loaded library; null means none.
    using module_handle = void*;

    // out = the file version of the binary at path as "%u.%u.%u.%u"; 0. On -1
    // out is unchanged.
    static int version(const std::string& path, std::string& out);

    // The last element of path, split at "/" and "\" (GBK-aware: the trail
    // byte of a double-byte character is never taken for "\"); "." when path
    // ends in a separator and is not only separators; path itself when it
    // has no separator.
    static std::string filename(const std::string& path);

    // The working directory at the first call in the process, followed by
    // "\"; the same text on every later call. Safe from any thread.
    static std::string initial_dir();

    // The running executable's full path; empty when it cannot be read.
    static std::string module_file_name();

    // The loaded library, or null after logging why not.
    static module_handle load_lib(const std::string& path);
    // The exported function name of module, or null after logging why not.
    static void* load_libapi(module_handle module, const std::string& name);
};

}  // namespace wyxcppbase
