// Internal test helper of the foundation tests: collects the log lines that
// the code under test writes on this thread. While it lives, logging is on
// (text mode) and the thread's log target is a logger of its own writing to
// a temporary file; both are put back when it ends.
#pragma once

#include "log/wyxlog.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

class log_capture {
public:
    log_capture()
    {
        m_enabled = wyxcppbase::g_log_enabled;
        m_scrambled = wyxcppbase::g_log_scrambled;
        wyxcppbase::g_log_enabled = 1;
        wyxcppbase::g_log_scrambled = 0;
        m_log.set_file_name(m_dir.file("capture.log"));
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::wyxlog::set_context(&m_log);
    }
    ~log_capture()
    {
        m_log.flush();
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::g_log_enabled = m_enabled;
        wyxcppbase::g_log_scrambled = m_scrambled;
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Whole lines (header and message) written since the last call; with
    // flush false, only what the code under test has flushed itself.
    std::vector<std::string> lines(bool flush = true)
    {
        if (flush)
            m_log.flush();
        const std::string contents = test_support::read_file(m_log.file_name());
        std::vector<std::string> found;
        std::string::size_type at = m_read;
        while (at < contents.size()) {
            std::string::size_type end = contents.find('\n', at);
            if (end == std::string::npos)
                end = contents.size();
            const std::string line = contents.substr(at, end - at);
            // Pid lines and the empty line after each block carry no "tid:".
            if (line.find(" tid:") != std::string::npos)
                found.push_back(line);
            at = end + 1;
        }
        m_read = contents.size();
        return found;
    }

    // The messages of lines(flush): each line without its header.
    std::vector<std::string> messages(bool flush = true)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines(flush))
            found.push_back(message_of(line));
        return found;
    }

    static std::string message_of(const std::string& line)
    {
        const std::string::size_type end = line.find("] ");
        return end == std::string::npos ? std::string() : line.substr(end + 2);
    }

    // The function named in the line's header "[file:function:line] ".
    static std::string function_of(const std::string& line)
    {
        const std::string::size_type open = line.find(" [");
        const std::string::size_type close = line.find("] ");
        if (open == std::string::npos || close == std::string::npos)
            return std::string();
        const std::string inside = line.substr(open + 2, close - open - 2);
        const std::string::size_type first = inside.find(':');
        const std::string::size_type last = inside.rfind(':');
        if (first == last)
            return std::string();
        return inside.substr(first + 1, last - first - 1);
    }

private:
    test_support::temp_dir m_dir{"foundation-log"};
    wyxcppbase::wyxlog m_log;
    std::string::size_type m_read = 0;
    unsigned char m_enabled = 0;
    unsigned char m_scrambled = 0;
};
