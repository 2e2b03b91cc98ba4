#include "platform/os/executable_path.h"

#include "platform/os/last_error.h"

#include <unistd.h>

#include <vector>

namespace platform {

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
            out.assign(buffer.data(), static_cast<std::size_t>(length));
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
