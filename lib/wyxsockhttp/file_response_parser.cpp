/*
 * Keeps a copy of every limit set on Beast's parser, so current_settings can return settings from
 * which a later parser is built identically.
 */
#include "wyxsockhttp/file_response_parser.h"

namespace wyxcppnet {

file_response_parser::file_response_parser(const settings& from) {
    if (from.body_limit)
        body_limit(*from.body_limit);
    if (from.header_limit)
        header_limit(*from.header_limit);
    eager(from.eager);
    skip(from.skip);
}

void file_response_parser::body_limit(boost::optional<std::uint64_t> limit) {
    // emplace marks the body limit as set even when limit is empty.
    m_settings.body_limit.emplace(limit);
    base::body_limit(limit);
}

void file_response_parser::header_limit(std::uint32_t limit) {
    m_settings.header_limit = limit;
    base::header_limit(limit);
}

file_response_parser::settings file_response_parser::current_settings() const {
    settings now = m_settings;
    now.eager = eager();
    now.skip = skip();
    return now;
}

}  // namespace wyxcppnet
