#include "platform/os/last_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

struct last_error_state {
    int code = 0;
    std::string text;  // empty: take the system's text for code
};

thread_local last_error_state t_last_error;

}  // namespace

int last_error_code() {
    return t_last_error.code;
}

std::string last_error_text() {
    if (!t_last_error.text.empty())
        return t_last_error.text;
    return error_text(t_last_error.code);
}

std::string error_text(int code) {
    if (code == 0)
        return "unknown";
    // strerrordesc_np is English whatever the locale, and null for codes
    // the system has no text for.
    const char* text = strerrordesc_np(code);
    return text ? std::string(text) : std::string("unknown");
}

void set_last_error(int code) {
    t_last_error.code = code;
    t_last_error.text.clear();
}

void set_last_error(int code, const std::string& text) {
    t_last_error.code = code;
    t_last_error.text = text;
}

void record_errno() {
    set_last_error(errno);
}

}  // namespace platform
