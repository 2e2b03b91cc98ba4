// Internal: a session's addresses and ports as its log lines show them.
#pragma once

#include <string>

namespace wyxcppnet {

class wyxsock;

struct peer_endpoints {
    std::string local_ipaddr;
    int local_port = 0;
    std::string remote_ipaddr;
    int remote_port = 0;

    // Empty texts and port 0 for a session without a socket object.
    static peer_endpoints of(const wyxsock* sock);
};

}  // namespace wyxcppnet
