// Internal: the TLS client context the HTTP sockets share, one per trust store.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace wyxcppnet {

// The TLS 1.2 client context (min and max pinned, compression off, OpenSSL's
// default verify paths, peer verification) for the trust store that
// SSL_CERT_FILE and SSL_CERT_DIR name at this moment. Made on first use of
// that setting and shared from then on, since loading the trust store costs
// far more than a request; thread-safe. Null with ec set when it cannot be
// made; a failure is not remembered, the next call tries again.
// Callers must not change the context: every socket of that setting uses it.
std::shared_ptr<boost::asio::ssl::context> shared_tls12_client_context(
    boost::system::error_code& ec);

}  // namespace wyxcppnet
