/*
 * Copies a socket's local and remote addresses and ports into a plain record, leaving empty texts
 * and zeros for null.
 */
#include "wyxmd/peer_endpoints.h"

#include "wyxsockhttp/wyxsock.h"

namespace wyxcppnet {

peer_endpoints peer_endpoints::of(const wyxsock* sock) {
    peer_endpoints endpoints;
    if (sock == nullptr)
        return endpoints;
    endpoints.local_ipaddr = sock->local_ipaddr;
    // Ports are atomics, so each is read once with load.
    endpoints.local_port = sock->local_port.load();
    endpoints.remote_ipaddr = sock->remote_ipaddr;
    endpoints.remote_port = sock->remote_port.load();
    return endpoints;
}

}  // namespace wyxcppnet
