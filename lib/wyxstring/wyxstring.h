// Public: printf-style formatting and regular-expression splitting of byte strings.
#pragma once

#include <string>
#include <vector>

namespace wyxcppbase {

class wyxstring {
public:
    // out = the formatted text, at most 1023 characters; after any failure
    // (null format, no memory, longer text) out is empty and the failure is
    // logged and flushed.
    static void format(std::string& out, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    // out = the non-empty pieces of text between the matches of pattern
    // (Perl syntax), in order; 0. On -1 (for instance a pattern that does not
    // compile) out keeps its old content.
    static int extract(const std::string& text, const std::string& pattern,
                       std::vector<std::string>& out);
};

}  // namespace wyxcppbase
