// Internal: the TLS client context the HTTP sockets share, one per trust store.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace wyxcppnet {

// The TLS 1.2 client context (min and max pinned, compression off, peer
// verification) for the trust store that SSL_CERT_FILE and SSL_CERT_DIR name at
// this moment. Made on first use of that setting and shared from then on;
// thread-safe. Its trust store (OpenSSL's default certificate file and
// directory, as those variables moved them when the context was made) is read
// once, at the context's first certificate check, on the thread running that
// handshake: a program that speaks only plain HTTP never reads it. Null with ec
// set when the context cannot be made; a failure is not remembered, the next
// call tries again. Callers must not change the context: every socket of that
// setting uses it.
std::shared_ptr<boost::asio::ssl::context> shared_tls12_client_context(
    boost::system::error_code& ec);

}  // namespace wyxcppnet
