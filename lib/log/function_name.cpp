#include "log/function_name.h"

#include <cstring>
#include <string_view>

namespace wyxcppbase {

namespace {

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

// True when text[begin, end) holds only cv/ref qualifiers and blanks, the
// part of a signature that follows its parameter list.
bool only_qualifiers(std::string_view text, std::size_t begin, std::size_t end) {
    static const char* const words[] = {"const", "volatile", "noexcept", "transaction_safe"};
    std::size_t i = begin;
    while (i < end) {
        char c = text[i];
        if (c == ' ' || c == '&') {
            ++i;
            continue;
        }
        bool matched = false;
        for (const char* word : words) {
            std::size_t length = std::strlen(word);
            if (text.compare(i, length, word) == 0 &&
                (i + length == end || !is_identifier_char(text[i + length]))) {
                i += length;
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

// Index of the '(' that opens the parameter list closed at close, or npos.
std::size_t matching_open_paren(std::string_view text, std::size_t close) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')')
            ++depth;
        else if (text[i] == '(' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// Start of the qualified name that ends at end: after the last blank that is
// outside brackets (the one that ends a return type or a "static").
std::size_t name_start(std::string_view text, std::size_t end) {
    int depth = 0;
    for (std::size_t i = end; i-- > 0;) {
        char c = text[i];
        if (c == '>' || c == ')' || c == ']' || c == '}')
            ++depth;
        else if ((c == '<' || c == '(' || c == '[' || c == '{') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            return i + 1;
    }
    return 0;
}

// Position of the keyword "operator" that names the function in
// text[0, end), or npos. Its operator symbol would confuse bracket counting.
std::size_t operator_keyword(std::string_view text, std::size_t end) {
    static const char keyword[] = "operator";
    const std::size_t length = sizeof keyword - 1;
    std::size_t found = std::string_view::npos;
    for (std::size_t at = text.find(keyword); at != std::string_view::npos && at < end;
         at = text.find(keyword, at + 1)) {
        bool starts_word = at == 0 || !is_identifier_char(text[at - 1]);
        bool ends_word = at + length >= text.size() || !is_identifier_char(text[at + length]);
        if (starts_word && ends_word)
            found = at;
    }
    return found;
}

void cut(std::string_view text, std::string& out);

// Last position of needle in text, or npos. Forward searches: rfind of a
// string compares at every position, and this runs for every log line.
std::size_t last_of(std::string_view text, std::string_view needle) {
    std::size_t found = std::string_view::npos;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1))
        found = at;
    return found;
}

// "ns::fn()::<lambda(int)>" -> "ns::fn::<lambda>".
void cut_lambda(std::string_view text, std::size_t lambda_at, std::string& out) {
    cut(text.substr(0, lambda_at), out);
    out.append("::<lambda>");
}

void cut(std::string_view text, std::string& out) {
    // Template arguments that GCC appends: " [with T = int]".
    if (!text.empty() && text.back() == ']') {
        std::size_t with = last_of(text, " [with ");
        if (with != std::string_view::npos)
            text = text.substr(0, with);
    }

    std::size_t lambda = text.find('<') == std::string_view::npos
                             ? std::string_view::npos
                             : last_of(text, "::<lambda");
    std::size_t close = text.rfind(')');
    bool has_parameters = close != std::string_view::npos &&
                          only_qualifiers(text, close + 1, text.size());
    if (lambda != std::string_view::npos && (!has_parameters || close < lambda))
        return cut_lambda(text, lambda, out);

    std::size_t end = text.size();
    if (has_parameters) {
        std::size_t open = matching_open_paren(text, close);
        // In a plain "ns::cls::operator()" the parentheses are the symbol.
        if (open != std::string_view::npos && operator_keyword(text, open) != std::string_view::npos &&
            operator_keyword(text, open) + 8 == open)
            has_parameters = false;
        else if (open != std::string_view::npos)
            end = open;
    }
    while (end > 0 && text[end - 1] == ' ')
        --end;

    // A function returning a function pointer: "void (* ns::fn(int))(int)".
    if (end > 0 && text[end - 1] == ')') {
        std::size_t open = matching_open_paren(text, end - 1);
        if (open != std::string_view::npos && open + 1 < end && text[open + 1] == '*')
            return cut(text.substr(open + 2, end - 1 - (open + 2)), out);
    }

    std::size_t op = operator_keyword(text, end);
    std::size_t start = op != std::string_view::npos ? name_start(text, op) : name_start(text, end);
    out.append(text.substr(start, end - start));
}

}  // namespace

void append_qualified_function_name(const char* pretty, std::string& out) {
    if (pretty)
        cut(pretty, out);
}

std::string qualified_function_name(const char* pretty) {
    std::string name;
    append_qualified_function_name(pretty, name);
    return name;
}

}  // namespace wyxcppbase
