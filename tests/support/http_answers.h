// Public test support: raw HTTP answers for fault_server and
// openssl_http_server scripts, interim (1xx) ones among them.
#pragma once

#include <string>

namespace test_support {

const std::string k_continue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string k_processing = "HTTP/1.1 102 Processing\r\n\r\n";
const std::string k_early_hints =
    "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
const std::string k_switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n";
const std::string k_not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
const std::string k_unknown_code = "HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n";

// A final answer of 200 with body, then the connection ends.
inline std::string ok_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A final answer of 302 to location, with a body of its own.
inline std::string found_answer(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
}

}  // namespace test_support
