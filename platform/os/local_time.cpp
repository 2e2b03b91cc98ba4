#include "platform/os/local_time.h"

#include <ctime>

#include <cstdio>

namespace platform {

namespace {

const char* const k_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date and time of one second, rendered once: every log line formats the
// time, and localtime_r takes a process-wide lock.
struct second_text_cache {
    std::time_t second = -1;
    char text[32] = {};
    int length = 0;
};

thread_local second_text_cache t_cache;

}  // namespace

void append_local_time_text(std::string& text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != t_cache.second) {
        std::tm parts{};
        localtime_r(&now.tv_sec, &parts);
        int month = parts.tm_mon >= 0 && parts.tm_mon < 12 ? parts.tm_mon : 0;
        t_cache.length = std::snprintf(t_cache.text, sizeof t_cache.text,
                                       "%04d-%s-%02d %02d:%02d:%02d",
                                       parts.tm_year + 1900, k_month_names[month],
                                       parts.tm_mday, parts.tm_hour, parts.tm_min,
                                       parts.tm_sec);
        t_cache.second = now.tv_sec;
    }
    // ".uuuuuu", written by hand: this runs for every log line.
    char micro[7] = {'.'};
    long microseconds = static_cast<long>(now.tv_nsec / 1000) % 1000000;
    for (int i = 6; i >= 1; --i, microseconds /= 10)
        micro[i] = static_cast<char>('0' + microseconds % 10);
    text.append(t_cache.text, static_cast<std::size_t>(t_cache.length));
    text.append(micro, 7);
}

std::string local_time_text() {
    std::string text;
    text.reserve(26);
    append_local_time_text(text);
    return text;
}

}  // namespace platform
