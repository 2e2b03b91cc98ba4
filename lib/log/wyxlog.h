// Public: the process's debug logger.
//
// Every component logs through WYXLOG(...) (and WYXLOG_FLUSH(...) where a
// failure line must reach the file at once). Lines collect in the calling
// thread's log target and are written to the log file by flush().
#pragma once

#include <boost/thread/recursive_mutex.hpp>

#include <list>
#include <map>
#include <string>

namespace wyxcppbase {

class wyxlog {
public:
    wyxlog();
    ~wyxlog();  // flushes what is pending
    wyxlog(const wyxlog&) = delete;
    wyxlog& operator=(const wyxlog&) = delete;

    // Switches logging on and sets the size limits; called once at start-up.
    static void init(const std::string& dir);

    // Formats one line into log's pending lines; never touches the disk.
    // function may be a plain qualified name or a __PRETTY_FUNCTION__
    // signature, which is cut down to its qualified name.
    static void append(wyxlog* log, const char* source, const char* function,
                       unsigned line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // Writes the pending lines as one block (when logging is on) and empties them.
    void flush();
    bool is_empty();

    // The calling thread's log target; the shared logger when it has none.
    static wyxlog* get_context();
    static void set_context(wyxlog* log);
    static void release_context();

    static std::string last_error_text();
    static std::string default_file_name();
    // The log file name for an executable at path: a trailing ".exe" is
    // replaced by ".log", else ".log" is appended; "wyxdbglog.log" for "".
    static std::string file_name_for(const std::string& executable_path);
    static int module_path(std::string& out);

    void rotate();
    // Text blocks end each line with "\n" alone (no CR) and the block with
    // an empty line; scrambled blocks are records (see log/log_record.h).
    void write_text(const std::string& pid_line);
    void write_scrambled(const std::string& pid_line);

    // out receives line XORed with the key; -1 when out is null or the line
    // has 2048 bytes or more.
    static int scramble(const std::string& line, unsigned char* out,
                        unsigned* out_len);

    // The file this logger writes to (empty before its first flush).
    const std::string& file_name() const { return m_file_name; }
    // Points this logger at another file (tests and tools); the name joins the
    // rotation table as the default name does in init.
    void set_file_name(const std::string& name);

private:
    std::list<std::string> m_lines;
    std::string m_file_name;
};

extern unsigned char g_log_enabled;
extern unsigned char g_log_scrambled;
extern unsigned int g_log_max_size;
extern int g_log_rotate_count;
extern boost::recursive_mutex g_log_mutex;
extern std::map<std::string, int> g_log_rotation;
extern wyxlog g_log_default;

}  // namespace wyxcppbase

// Log one line under the site given (file, function, line): for a step shared
// by several operations that logs as the operation that called it.
#define WYXLOG_AT(file, function, line, ...)                                 \
    do {                                                                     \
        if (::wyxcppbase::g_log_enabled == 1)                                \
            ::wyxcppbase::wyxlog::append(::wyxcppbase::wyxlog::get_context(), \
                                         (file), (function), (line),         \
                                         __VA_ARGS__);                       \
    } while (0)

// Log one line into the calling thread's target (only while logging is on).
#define WYXLOG(...) WYXLOG_AT(__FILE__, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)

// Log one line under the function name given: for a helper that logs on
// behalf of the operation that called it, so the line names that operation.
#define WYXLOG_AS(function, ...) WYXLOG_AT(__FILE__, (function), __LINE__, __VA_ARGS__)

// Log one line under the function name given and flush the calling thread's
// target, for failure lines that must reach the file at once.
#define WYXLOG_FLUSH_AS(function, ...)                                       \
    do {                                                                     \
        if (::wyxcppbase::g_log_enabled == 1) {                              \
            ::wyxcppbase::wyxlog* wyxlog_target_ =                           \
                ::wyxcppbase::wyxlog::get_context();                         \
            ::wyxcppbase::wyxlog::append(wyxlog_target_, __FILE__,           \
                                         (function), __LINE__, __VA_ARGS__); \
            wyxlog_target_->flush();                                         \
        }                                                                    \
    } while (0)

// Log one line and flush the calling thread's target.
#define WYXLOG_FLUSH(...) WYXLOG_FLUSH_AS(__PRETTY_FUNCTION__, __VA_ARGS__)
