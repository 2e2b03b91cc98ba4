#include "platform/os/executable_path.h"

#include "platform/os/last_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// What the kernel adds to the path of an executable whose file was removed
// or replaced since it started (a package upgrade does that): the program's
// name is still the path without it.
const char k_removed_mark[] = " (deleted)";

void drop_removed_mark(std::string& path) {
    const std::size_t mark_size = sizeof k_removed_mark - 1;
    struct stat file;
    // A file that really ends so, and is there, keeps its name.
    if (path.size() > mark_size &&
        path.compare(path.size() - mark_size, mark_size, k_removed_mark) == 0 &&
        ::lstat(path.c_str(), &file) != 0)
        path.erase(path.size() - mark_size);
}

}  // namespace

int executable_path(std::string& out) {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            record_errno();
            return -1;
        }
        // A result that fills the buffer may have been cut: grow and retry.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            drop_removed_mark(path);
            out.swap(path);
            return 0;
        }
        if (buffer.size() >= 65536) {
            set_last_error(ENAMETOOLONG);
            return -1;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
