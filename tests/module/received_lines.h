// Internal test helper of the module tests: the lines the transport's read
// completion writes into the process's log, from a mark on, so that each case
// of a table sees only its own.
#pragma once

#include "module/service_rig.h"

#include <cstddef>
#include <string>
#include <vector>

namespace module_test {

const char k_received[] = "wyxcppnet::wyxntphttp::_received";
// The line that ends every failed read, as messages() shows it.
const char k_read_failed[] = "wyxcppnet::wyxntphttp::_received failed with session %p";

class received_lines {
public:
    received_lines() : m_mark(log_lines().size()) {}

    // The messages logged under the read completion since the mark; the
    // session's address in the failure line is shown as "%p".
    std::vector<std::string> messages() const {
        const std::vector<varnex_test::log_entry> lines = log_lines();
        const std::string failed(k_read_failed, sizeof k_read_failed - 3);
        std::vector<std::string> found;
        // A log that was rotated meanwhile starts anew.
        for (std::size_t at = lines.size() >= m_mark ? m_mark : 0; at < lines.size(); ++at) {
            if (lines[at].function != k_received)
                continue;
            const std::string& message = lines[at].message;
            found.push_back(message.rfind(failed, 0) == 0 ? k_read_failed : message);
        }
        return found;
    }

private:
    std::size_t m_mark;
};

}  // namespace module_test
