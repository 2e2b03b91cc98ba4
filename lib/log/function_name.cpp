#include "log/function_name.h"

#include <cstring>

namespace wyxcppbase {

namespace {

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

// True when text[begin, end) holds only cv/ref qualifiers and blanks, the
// part of a signature that follows its parameter list.
bool only_qualifiers(const std::string& text, std::size_t begin, std::size_t end) {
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
std::size_t matching_open_paren(const std::string& text, std::size_t close) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')')
            ++depth;
        else if (text[i] == '(' && --depth == 0)
            return i;
    }
    return std::string::npos;
}

// Start of the qualified name that ends at end: after the last blank that is
// outside brackets (the one that ends a return type or a "static").
std::size_t name_start(const std::string& text, std::size_t end) {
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
std::size_t operator_keyword(const std::string& text, std::size_t end) {
    static const char keyword[] = "operator";
    const std::size_t length = sizeof keyword - 1;
    std::size_t found = std::string::npos;
    for (std::size_t at = text.find(keyword); at != std::string::npos && at < end;
         at = text.find(keyword, at + 1)) {
        bool starts_word = at == 0 || !is_identifier_char(text[at - 1]);
        bool ends_word = at + length >= text.size() || !is_identifier_char(text[at + length]);
        if (starts_word && ends_word)
            found = at;
    }
    return found;
}

std::string cut(std::string text);

// "ns::fn()::<lambda(int)>" -> "ns::fn::<lambda>".
std::string cut_lambda(const std::string& text, std::size_t lambda_at) {
    return cut(text.substr(0, lambda_at)) + "::<lambda>";
}

std::string cut(std::string text) {
    // Template arguments that GCC appends: " [with T = int]".
    std::size_t with = text.rfind(" [with ");
    if (with != std::string::npos && text.back() == ']')
        text.erase(with);

    std::size_t lambda = text.rfind("::<lambda");
    std::size_t close = text.rfind(')');
    bool has_parameters = close != std::string::npos &&
                          only_qualifiers(text, close + 1, text.size());
    if (lambda != std::string::npos && (!has_parameters || close < lambda))
        return cut_lambda(text, lambda);

    std::size_t end = text.size();
    if (has_parameters) {
        std::size_t open = matching_open_paren(text, close);
        // In a plain "ns::cls::operator()" the parentheses are the symbol.
        if (open != std::string::npos && operator_keyword(text, open) != std::string::npos &&
            operator_keyword(text, open) + 8 == open)
            has_parameters = false;
        else if (open != std::string::npos)
            end = open;
    }
    while (end > 0 && text[end - 1] == ' ')
        --end;

    // A function returning a function pointer: "void (* ns::fn(int))(int)".
    if (end > 0 && text[end - 1] == ')') {
        std::size_t open = matching_open_paren(text, end - 1);
        if (open != std::string::npos && open + 1 < end && text[open + 1] == '*')
            return cut(text.substr(open + 2, end - 1 - (open + 2)));
    }

    std::size_t op = operator_keyword(text, end);
    std::size_t start = op != std::string::npos ? name_start(text, op) : name_start(text, end);
    return text.substr(start, end - start);
}

}  // namespace

std::string qualified_function_name(const char* pretty) {
    if (!pretty)
        return std::string();
    return cut(pretty);
}

}  // namespace wyxcppbase
