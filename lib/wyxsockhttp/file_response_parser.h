// Public: the parser a file download reads its response into.
#pragma once

#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>

namespace wyxcppnet {

// Beast's response parser with a file body that remembers the limits set on
// it, which Beast's parser does not tell, so that the parse of a later
// message on the same connection (the answer after an interim one) can be
// set up alike. Set the limits through this class, not through a reference
// to Beast's parser, or they are not remembered.
class file_response_parser
    : public boost::beast::http::response_parser<boost::beast::http::file_body> {
public:
    using base = boost::beast::http::response_parser<boost::beast::http::file_body>;

    // How a parse is set up; a limit that was never set stays Beast's default.
    struct settings {
        boost::optional<boost::optional<std::uint64_t>> body_limit;
        boost::optional<std::uint32_t> header_limit;
        bool eager = false;
        bool skip = false;
    };

    file_response_parser() = default;
    explicit file_response_parser(const settings& from);

    void body_limit(boost::optional<std::uint64_t> limit);
    void header_limit(std::uint32_t limit);
    settings current_settings() const;

private:
    settings m_settings;
};

}  // namespace wyxcppnet
