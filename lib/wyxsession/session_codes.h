// Public: the codes sessions, transports and dispatchers exchange, and their texts.
#pragma once

#include <cstdint>

namespace wyxcppnet {

// Network action: the event being dispatched, and what a transport reports
// through its notify callable. 5 is not a valid event.
enum na_code : std::int32_t {
    na_connect = 0,
    na_send = 1,
    na_recv = 2,
    na_accept = 3,
    na_close = 4,  // queued only by the dispatcher itself
    na_module = 6,
};

// Role of a session; also the index of the transport's live counters.
enum nr_code : std::int32_t {
    nr_server = 1,  // made for an accepted connection
    nr_client = 2,  // made for an outgoing connection
};

// Result of a session's work.
enum session_errcode : std::int32_t {
    session_ok = 0,
    session_failed = -1,
    session_timeout = 10060,  // the Windows Sockets WSAETIMEDOUT; errstr says which timer
};

// "unknown" for every value outside the table, 5 included.
inline const char* na_code_text(std::int32_t na) {
    switch (na) {
        case na_connect: return "connect";
        case na_send: return "send";
        case na_recv: return "receive";
        case na_accept: return "accept";
        case na_close: return "close";
        case na_module: return "module";
        default: return "unknown";
    }
}

inline const char* nr_code_text(std::int32_t nr) {
    switch (nr) {
        case nr_server: return "server";
        case nr_client: return "client";
        default: return "unknown";
    }
}

}  // namespace wyxcppnet
