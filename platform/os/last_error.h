// Public: the calling thread's last platform error, kept per thread.
//
// Platform calls that fail record their error here (errno, or the dynamic
// loader's own text); callers read it right after the failing call to build
// a failure line such as "dlopen '%s' failed <%d: %s>".
#pragma once

#include <string>

namespace platform {

// The calling thread's last recorded error code; 0 when none was recorded.
int last_error_code();

// The English text of the calling thread's last error: the text recorded
// with it, else the system's text for its code; "unknown" when there is
// none (also for code 0).
std::string last_error_text();

// The English text the system has for an errno value; "unknown" when it
// has none.
std::string error_text(int code);

// Records code (with the system's text for it) as the thread's last error.
void set_last_error(int code);

// Records code with an explicit text (for errors that carry their own).
void set_last_error(int code, const std::string& text);

// Records the current errno as the thread's last error.
void record_errno();

}  // namespace platform
