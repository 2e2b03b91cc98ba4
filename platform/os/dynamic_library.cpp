#include "platform/os/dynamic_library.h"

#include "platform/os/last_error.h"

#include <dlfcn.h>

#include <cerrno>

namespace platform {

namespace {

// The loader reports its failures through dlerror(), not errno; keep its
// text, and errno when it set one, else -1.
void record_loader_error(int saved_errno) {
    const char* text = dlerror();
    set_last_error(saved_errno != 0 ? saved_errno : -1,
                   text ? std::string(text) : std::string("unknown"));
}

}  // namespace

library_handle load_library(const std::string& path) {
    dlerror();
    errno = 0;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        record_loader_error(errno);
    return library;
}

void* find_symbol(library_handle library, const std::string& name) {
    if (!library) {
        set_last_error(EINVAL, "invalid parameter[library is NULL]");
        return nullptr;
    }
    dlerror();
    errno = 0;
    void* symbol = dlsym(library, name.c_str());
    if (!symbol) {
        const char* text = dlerror();
        // A symbol whose value is null is not a usable function either.
        set_last_error(errno != 0 ? errno : -1,
                       text ? std::string(text) : "symbol '" + name + "' is null");
    }
    return symbol;
}

int free_library(library_handle library) {
    if (!library) {
        set_last_error(EINVAL, "invalid parameter[library is NULL]");
        return -1;
    }
    dlerror();
    errno = 0;
    if (dlclose(library) != 0) {
        record_loader_error(errno);
        return -1;
    }
    return 0;
}

}  // namespace platform
