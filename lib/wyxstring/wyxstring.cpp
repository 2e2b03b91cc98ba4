/*
 * printf-style formatting into a heap buffer that grows by doubling, up to a fixed limit, and
 * regex splitting that keeps only the non-empty pieces.
 */
#include "wyxstring/wyxstring.h"

#include "log/wyxlog.h"

#include <boost/regex.hpp>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

namespace wyxcppbase {

namespace {

// Sizes go 256, 512, 1024, then 2048, which is refused. A 300-character text needs two passes; a
// 1500-character text fails.
const unsigned k_first_size = 256;
// A text that needs a buffer of this size is refused: callers get at most
// 1023 characters.
const unsigned k_refused_size = 2048;

}  // namespace

void wyxstring::format(std::string& out, const char* format, ...)
{
    if (format == nullptr) {
        WYXLOG("invalid parameter[format is NULL]");
        WYXLOG_FLUSH("%s failed", "wyxcppbase::wyxstring::format");
        out.clear();
        return;
    }

    unsigned size = k_first_size;
    std::unique_ptr<char[]> buffer;
    int needed = -1;
    for (;;) {
        // The nothrow form turns a failed allocation into a logged failure instead of an
        // exception.
        buffer.reset(new (std::nothrow) char[size]);
        if (!buffer) {
            WYXLOG("new(nothrow) char[%u] failed", size);
            break;
        }
        buffer[0] = '\0';
        va_list args;
        // A va_list is consumed by vsnprintf, so it is started afresh on every pass.
        va_start(args, format);
        needed = std::vsnprintf(buffer.get(), size, format, args);
        va_end(args);
        // A negative result is an encoding error and ends the loop; otherwise the text fits when
        // needed is below size, which leaves room for the terminator.
        if (needed < 0 || static_cast<unsigned>(needed) < size)
            break;
        // Grow by doubling; a text that would need the largest buffer is
        // refused without allocating it.
        size *= 2;
        if (size >= k_refused_size) {
            needed = -1;
            break;
        }
    }

    if (!buffer || needed < 0) {
        WYXLOG_FLUSH("%s failed", "wyxcppbase::wyxstring::format");
        out.clear();
        return;
    }
    // needed counts the characters without the terminating null.
    out.assign(buffer.get(), static_cast<std::size_t>(needed));
}

int wyxstring::extract(const std::string& text, const std::string& pattern,
                       std::vector<std::string>& out)
{
    try {
        const boost::regex expression(pattern);
        std::vector<std::string> pieces;
        // Submatch -1 yields the text between the matches rather than the matches themselves.
        boost::sregex_token_iterator it(text.begin(), text.end(), expression, -1);
        const boost::sregex_token_iterator end;
        for (; it != end; ++it) {
            // Empty pieces are dropped: "/a//b" split on "/" gives "a" and "b".
            if (it->length() > 0)
                pieces.push_back(it->str());
        }
        // The swap happens only after the whole split has succeeded, so an exception leaves out
        // untouched.
        out.swap(pieces);
        return 0;
    } catch (...) {
        WYXLOG("exception");
        return -1;
    }
}

}  // namespace wyxcppbase
