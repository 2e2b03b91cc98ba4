// Internal (tests): what one logger writes, read back from a file of its own.
#pragma once

#include "log/wyxlog.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace varnex_test {

struct log_entry {
    std::string function;
    std::string message;
};

// Points log at a fresh text log file and switches logging on for the
// object's life; the process-wide switches are put back afterwards.
class log_capture {
public:
    explicit log_capture(wyxcppbase::wyxlog& log) : m_log(log) {
        m_enabled = wyxcppbase::g_log_enabled;
        m_scrambled = wyxcppbase::g_log_scrambled;
        m_max_size = wyxcppbase::g_log_max_size;
        wyxcppbase::g_log_enabled = 1;
        wyxcppbase::g_log_scrambled = 0;
        wyxcppbase::g_log_max_size = 1u << 30;
        m_log.set_file_name(m_dir.file("capture.log"));
    }
    ~log_capture() {
        wyxcppbase::g_log_enabled = m_enabled;
        wyxcppbase::g_log_scrambled = m_scrambled;
        wyxcppbase::g_log_max_size = m_max_size;
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Everything the file holds so far, pid lines and block ends left out.
    // Does not flush: the tests decide who flushes.
    std::vector<log_entry> written() const {
        std::vector<log_entry> entries;
        const std::string text = test_support::read_file(m_dir.file("capture.log"));
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = text.substr(start, end - start);
            const std::string::size_type open = line.find(" [", line.find(" tid:"));
            const std::string::size_type close = line.find("] ", open);
            if (line.find(" tid:") == std::string::npos || open == std::string::npos ||
                close == std::string::npos)
                continue;
            const std::string where = line.substr(open + 2, close - open - 2);
            const std::string::size_type first = where.find(':');
            const std::string::size_type last = where.rfind(':');
            entries.push_back({where.substr(first + 1, last - first - 1), line.substr(close + 2)});
        }
        return entries;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const log_entry& e : written()) out.push_back(e.message);
        return out;
    }
    // Flushes the logger first.
    std::vector<std::string> flushed_messages() {
        m_log.flush();
        return messages();
    }
    bool file_exists() const {
        return !test_support::read_file(m_dir.file("capture.log")).empty();
    }

private:
    wyxcppbase::wyxlog& m_log;
    test_support::temp_dir m_dir{"log-capture"};
    unsigned char m_enabled = 0;
    unsigned char m_scrambled = 0;
    unsigned m_max_size = 0;
};

// Makes log the calling thread's log target for the object's life.
class log_target {
public:
    explicit log_target(wyxcppbase::wyxlog& log) {
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::wyxlog::set_context(&log);
    }
    ~log_target() { wyxcppbase::wyxlog::release_context(); }
    log_target(const log_target&) = delete;
    log_target& operator=(const log_target&) = delete;
};

}  // namespace varnex_test
