// Internal (tests): the lines a logger writes, read back from a text log file of
// the test's own, with the function each header names and its message.
#pragma once

#include "log/wyxlog.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnex_test {

// One logged line: the function its header "[file:function:line] " names and
// the message after it.
struct log_entry {
    std::string function;
    std::string message;
    bool operator==(const log_entry& other) const {
        return function == other.function && message == other.message;
    }
};

// The function named in a logged line's header; empty for a line without one.
inline std::string function_of(const std::string& line) {
    const std::string::size_type open = line.find(" [", line.find(" tid:"));
    const std::string::size_type close = line.find("] ", open);
    if (line.find(" tid:") == std::string::npos || open == std::string::npos ||
        close == std::string::npos)
        return std::string();
    const std::string where = line.substr(open + 2, close - open - 2);
    const std::string::size_type first = where.find(':');
    const std::string::size_type last = where.rfind(':');
    return first == last ? std::string() : where.substr(first + 1, last - first - 1);
}

// What follows a logged line's header.
inline std::string message_of(const std::string& line) {
    const std::string::size_type end = line.find("] ");
    return end == std::string::npos ? std::string() : line.substr(end + 2);
}

// The logged lines of a text log, whole; pid lines and the empty line that ends
// each block carry no "tid:" and are left out.
inline std::vector<std::string> logged_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(" tid:") != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline std::vector<log_entry> log_entries(const std::string& text) {
    std::vector<log_entry> entries;
    for (const std::string& line : logged_lines(text))
        entries.push_back({function_of(line), message_of(line)});
    return entries;
}

// Logging on, in text mode and without rotation, for the object's life; the
// process-wide switches are put back afterwards. Changed under the logger's
// lock, and the on switch (which log calls read without it) only when it is
// off, so a capture can start while service threads log.
class log_switches {
public:
    log_switches() { set(1, 0, 1u << 30, m_saved); }
    ~log_switches() {
        switches ignored;
        set(m_saved.enabled, m_saved.scrambled, m_saved.max_size, ignored);
    }
    log_switches(const log_switches&) = delete;
    log_switches& operator=(const log_switches&) = delete;

private:
    struct switches {
        unsigned char enabled, scrambled;
        unsigned max_size;
    };
    static void set(unsigned char enabled, unsigned char scrambled, unsigned max_size,
                    switches& before) {
        std::lock_guard<boost::recursive_mutex> lock(wyxcppbase::g_log_mutex);
        before = {wyxcppbase::g_log_enabled, wyxcppbase::g_log_scrambled,
                  wyxcppbase::g_log_max_size};
        if (wyxcppbase::g_log_enabled != enabled) wyxcppbase::g_log_enabled = enabled;
        wyxcppbase::g_log_scrambled = scrambled;
        wyxcppbase::g_log_max_size = max_size;
    }
    switches m_saved{};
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

// Reads back what one logger writes, with logging on while it lives. Given a
// logger (a session's), it points that logger at a file of its own; without
// one, it makes a logger of its own the calling thread's log target.
class log_capture {
public:
    explicit log_capture(wyxcppbase::wyxlog& log) : m_log(log) {
        m_log.set_file_name(m_dir.file("capture.log"));
    }
    log_capture() : m_log(m_own) {
        m_log.set_file_name(m_dir.file("capture.log"));
        m_target.emplace(m_own);
    }
    ~log_capture() {
        if (&m_log == &m_own) m_own.flush();
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    wyxcppbase::wyxlog& logger() { return m_log; }

    // Everything the file holds, from its start. Does not flush: the code
    // under test decides what reaches the file.
    std::vector<log_entry> written() const { return log_entries(file_text()); }
    // Flushes the logger first.
    std::vector<std::string> flushed_messages() {
        m_log.flush();
        std::vector<std::string> out;
        for (const log_entry& e : written()) out.push_back(e.message);
        return out;
    }
    bool file_exists() const { return !file_text().empty(); }

    // Flushes the logger first: the whole file as text, and what it holds.
    std::string text() {
        m_log.flush();
        return file_text();
    }
    bool has(const std::string& part) { return text().find(part) != std::string::npos; }
    // True when one line's header names function and its message is message.
    bool has_under(const std::string& function, const std::string& message) {
        m_log.flush();
        const log_entry wanted{function, message};
        for (const log_entry& e : written())
            if (e == wanted) return true;
        return false;
    }

    // Whole lines written since the last call of lines or messages; with flush
    // false, only what the code under test has flushed itself.
    std::vector<std::string> lines(bool flush = true) {
        if (flush) m_log.flush();
        const std::string text = file_text();
        std::vector<std::string> found = logged_lines(text.substr(std::min(m_read, text.size())));
        m_read = text.size();
        return found;
    }
    std::vector<std::string> messages(bool flush = true) {
        std::vector<std::string> found;
        for (const std::string& line : lines(flush)) found.push_back(message_of(line));
        return found;
    }

private:
    std::string file_text() const { return test_support::read_file(m_dir.file("capture.log")); }

    log_switches m_switches;
    test_support::temp_dir m_dir{"log-capture"};
    wyxcppbase::wyxlog m_own;
    wyxcppbase::wyxlog& m_log;
    std::optional<log_target> m_target;  // the own logger's, while it is the target
    std::string::size_type m_read = 0;
};

}  // namespace varnex_test
