#include "log/wyxlog.h"

#include "log/function_name.h"
#include "log/log_record.h"
#include "platform/os/executable_path.h"
#include "platform/os/last_error.h"
#include "platform/os/local_time.h"
#include "platform/os/process_id.h"
#include "platform/os/thread_id.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <locale>
#include <mutex>

namespace wyxcppbase {

// Defined in this order so that the shared logger, destroyed first at exit,
// can still take the lock and read the rotation table while it flushes.
unsigned char g_log_enabled = 0;
unsigned char g_log_scrambled = 0;
unsigned int g_log_max_size = 524288;
int g_log_rotate_count = 4;
boost::recursive_mutex g_log_mutex;
std::map<std::string, int> g_log_rotation;
wyxlog g_log_default;

namespace {

const char k_default_file_name[] = "wyxdbglog.log";

// A message is logged only when it has fewer characters than this.
constexpr int k_message_limit = 1024;
constexpr std::size_t k_header_size = 1024;
constexpr std::size_t k_pid_line_size = 256;

thread_local wyxlog* t_log_context = nullptr;

// Set once the shared logger is destroyed: a static destructor that logs
// later must not touch its freed list.
bool g_log_default_gone = false;

const char* last_path_component(const char* path) {
    const char* component = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            component = p + 1;
    }
    return component;
}

void append_decimal(std::string& out, unsigned value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        out.push_back(digits[--count]);
}

bool is_gone(const wyxlog* log) {
    return g_log_default_gone && log == &g_log_default;
}

}  // namespace

wyxlog::wyxlog() = default;

wyxlog::~wyxlog() {
    flush();
    if (this == &g_log_default)
        g_log_default_gone = true;
}

void wyxlog::init(const std::string& /*dir: the file lies beside the executable*/) {
    g_log_enabled = 1;
    g_log_rotate_count = 4;
    g_log_max_size = 2097152;
    try {
        std::string name = default_file_name();
        std::lock_guard<boost::recursive_mutex> lock(g_log_mutex);
        g_log_rotation.emplace(name, 0);
    } catch (const std::exception&) {
        // Without an entry the file is not rotated; logging still works.
    }
    try {
        std::locale::global(std::locale(""));
    } catch (const std::exception&) {
        // The environment names a locale that is not installed: keep "C".
    }
}

void wyxlog::append(wyxlog* log, const char* source, const char* function, unsigned line,
                    const char* format, ...) {
    if (!log || !format || is_gone(log))
        return;
    try {
        // Header "%s tid:%u [%s:%s:%u] " built by appending: this runs for
        // every line, and printf-style formatting is its slowest part.
        std::string text;
        text.reserve(256);
        platform::append_local_time_text(text);
        text.append(" tid:");
        append_decimal(text, platform::current_thread_id());
        text.append(" [");
        text.append(last_path_component(source ? source : ""));
        text.push_back(':');
        append_qualified_function_name(function, text);
        text.push_back(':');
        append_decimal(text, line);
        text.append("] ");
        // A header too long for its 1024-byte buffer keeps its first 1023 bytes.
        if (text.size() > k_header_size - 1)
            text.resize(k_header_size - 1);
        const std::size_t header_size = text.size();

        char message[256];
        va_list args;
        va_start(args, format);
        va_list retry;
        va_copy(retry, args);
        int message_length = std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (message_length < 0 || message_length >= k_message_limit) {
            va_end(retry);
            return;
        }
        if (static_cast<std::size_t>(message_length) < sizeof message) {
            text.append(message, static_cast<std::size_t>(message_length));
        } else {
            text.resize(header_size + static_cast<std::size_t>(message_length));
            std::vsnprintf(&text[header_size], static_cast<std::size_t>(message_length) + 1,
                           format, retry);
        }
        va_end(retry);

        std::lock_guard<boost::recursive_mutex> lock(g_log_mutex);
        log->m_lines.push_back(std::move(text));
    } catch (const std::exception&) {
        // Out of memory: the line is dropped.
    }
}

void wyxlog::flush() {
    if (is_gone(this))
        return;
    try {
        char pid_line[k_pid_line_size];
        std::snprintf(pid_line, sizeof pid_line, "%s [pid:%u]",
                      platform::local_time_text().c_str(), platform::current_process_id());

        std::lock_guard<boost::recursive_mutex> lock(g_log_mutex);
        if (g_log_enabled == 1) {
            if (m_file_name.empty())
                m_file_name = default_file_name();
            if (g_log_scrambled == 1)
                write_scrambled(pid_line);
            else
                write_text(pid_line);
        }
        m_lines.clear();
    } catch (const std::exception&) {
        // Out of memory or a failing lock: the lines are lost, as when the
        // file cannot be opened; nothing leaves the logger.
        try {
            std::lock_guard<boost::recursive_mutex> lock(g_log_mutex);
            m_lines.clear();
        } catch (const std::exception&) {
        }
    }
}

bool wyxlog::is_empty() {
    try {
        std::lock_guard<boost::recursive_mutex> lock(g_log_mutex);
        return m_lines.empty();
    } catch (const std::exception&) {
        return m_lines.empty();
    }
}

void wyxlog::set_file_name(const std::string& name) {
    std::lock_guard<boost::recursive_mutex> lock(g_log_mutex);
    m_file_name = name;
    g_log_rotation.emplace(name, 0);
}

wyxlog* wyxlog::get_context() {
    if (!t_log_context)
        t_log_context = &g_log_default;
    return t_log_context;
}

void wyxlog::set_context(wyxlog* log) {
    t_log_context = log;
}

void wyxlog::release_context() {
    t_log_context = nullptr;
}

std::string wyxlog::last_error_text() {
    std::string text = platform::last_error_text();
    for (int i = 0; i < 2 && !text.empty() && (text.back() == '\r' || text.back() == '\n'); ++i)
        text.pop_back();
    if (text.size() > 2047)
        text.resize(2047);
    return text.empty() ? std::string("unknown") : text;
}

std::string wyxlog::default_file_name() {
    std::string path;
    if (module_path(path) != 0)
        path.clear();
    return file_name_for(path);
}

std::string wyxlog::file_name_for(const std::string& executable_path) {
    if (executable_path.empty())
        return k_default_file_name;
    // Linux executables usually have no extension: keep the whole name then.
    static const char extension[] = ".exe";
    const std::size_t extension_size = sizeof extension - 1;
    std::string name = executable_path;
    if (name.size() > extension_size &&
        name.compare(name.size() - extension_size, extension_size, extension) == 0)
        name.erase(name.size() - extension_size);
    return name + ".log";
}

int wyxlog::module_path(std::string& out) {
    return platform::executable_path(out);
}

void wyxlog::rotate() {
    auto entry = g_log_rotation.find(m_file_name);
    if (entry == g_log_rotation.end())
        return;
    const int index = entry->second;
    for (int backup = index; backup >= 0; --backup) {
        std::string source =
            backup > 0 ? m_file_name + std::to_string(backup - 1) : m_file_name;
        std::string target = m_file_name + std::to_string(backup);
        std::rename(source.c_str(), target.c_str());  // a missing source is fine
    }
    entry->second = index + 1 == g_log_rotate_count ? 0 : index + 1;
}

namespace {

// Opens the log file for appending; rotates it first when it has reached the
// size limit, and then starts it anew.
std::FILE* open_for_append(wyxlog& log, const std::string& name, const char* append_mode,
                           const char* new_mode) {
    std::FILE* file = std::fopen(name.c_str(), append_mode);
    if (!file)
        return nullptr;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    long size = std::ftell(file);
    if (size >= 0 && static_cast<unsigned long>(size) >= g_log_max_size) {
        std::fclose(file);
        log.rotate();
        file = std::fopen(name.c_str(), new_mode);
    }
    return file;
}

void write_block(std::FILE* file, const std::string& block) {
    std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
}

}  // namespace

void wyxlog::write_text(const std::string& pid_line) {
    if (m_lines.empty())
        return;
    std::FILE* file = open_for_append(*this, m_file_name, "a", "w");
    if (!file)
        return;
    // Text mode on Linux: a line ends with "\n" alone.
    std::string block;
    std::size_t size = pid_line.size() + 2;
    for (const std::string& line : m_lines)
        size += line.size() + 1;
    block.reserve(size);
    block.append(pid_line).push_back('\n');
    for (const std::string& line : m_lines)
        block.append(line).push_back('\n');
    block.push_back('\n');
    write_block(file, block);
}

void wyxlog::write_scrambled(const std::string& pid_line) {
    if (m_lines.empty())
        return;
    std::FILE* file = open_for_append(*this, m_file_name, "ab+", "wb+");
    if (!file)
        return;
    std::string block;
    std::size_t size = pid_line.size() + 4;
    for (const std::string& line : m_lines)
        size += line.size() + 4;
    block.reserve(size);
    if (pid_line.size() < k_log_record_max_line)
        append_log_record(pid_line, block);
    for (const std::string& line : m_lines) {
        if (line.size() < k_log_record_max_line)
            append_log_record(line, block);
    }
    write_block(file, block);
}

int wyxlog::scramble(const std::string& line, unsigned char* out, unsigned* out_len) {
    if (!out || line.size() >= k_log_record_max_line)
        return -1;
    apply_log_key(reinterpret_cast<const unsigned char*>(line.data()), line.size(), out);
    if (out_len)
        *out_len = static_cast<unsigned>(line.size());
    return 0;
}

}  // namespace wyxcppbase
