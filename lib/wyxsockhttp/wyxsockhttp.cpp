/*
 * The socket object of the HTTP transport: a plain Beast TCP stream made with the object, and a
 * TLS stream over a second TCP socket that init_tls_stream builds only on first need from the
 * shared TLS 1.2 client context. The ssl flag chooses which of the two the endpoint readers look
 * at, while close and shutdown act on every socket that exists. Requests, responses and the read
 * buffer live here, and next_response rebuilds the response target between an interim answer and
 * the final one.
 */
#include "wyxsockhttp/wyxsockhttp.h"

#include "log/wyxlog.h"
#include "wyxsockhttp/tls_client_context.h"

#include <new>
#include <utility>

namespace wyxcppnet {

namespace {

namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// Reads one endpoint of s into address and port; the texts name the step
// that failed, or are null when the caller logs nothing.
struct endpoint_texts {
    const char* endpoint;
    const char* address;
    const char* port;
};

// printf texts for the remote reader, each filled with the error's value and message. The local
// reader passes no texts, so it logs nothing.
constexpr endpoint_texts remote_plain_texts{
    "stream.socket().remote_endpoint failed with <%d: %s>",
    "stream.socket().remote_endpoint.address().to_string failed with <%d: %s>",
    "stream.socket().remote_endpoint.port() failed with <%d: %s>"};

constexpr endpoint_texts remote_tls_texts{
    "boost::beast::get_lowest_layer(m_tcpssl_stream).socket().remote_endpoint "
    "failed with <%d: %s>",
    "boost::beast::get_lowest_layer(m_tcpssl_stream).socket().remote_endpoint."
    "address().to_stringg failed with <%d: %s>",
    "boost::beast::get_lowest_layer(m_tcpssl_stream).socket().remote_endpoint."
    "port() failed with <%d: %s>"};

enum class endpoint_side { local, remote };

// Both calls report failure through ec rather than throwing.
tcp::endpoint read_endpoint(tcp::socket& s, endpoint_side side,
                            boost::system::error_code& ec) {
    return side == endpoint_side::local ? s.local_endpoint(ec)
                                        : s.remote_endpoint(ec);
}

// 0 on success, else the error's value after logging texts (when given)
// under caller, the operation that reads the endpoint. A null socket is one
// that was never made, so never connected.
int read_endpoint_into(const char* caller, tcp::socket* s, endpoint_side side,
                       const endpoint_texts* texts, std::string& address_out,
                       std::atomic<uint16_t>& port_out) {
    boost::system::error_code ec;
    // A null socket means ssl is 1 but no TLS stream has been made yet.
    if (s == nullptr) {
        ec = boost::asio::error::not_connected;
        if (texts)
            WYXLOG_AS(caller, texts->endpoint, ec.value(), ec.message().c_str());
        return ec.value();
    }
    tcp::endpoint endpoint = read_endpoint(*s, side, ec);
    if (ec) {
        if (texts)
            WYXLOG_AS(caller, texts->endpoint, ec.value(), ec.message().c_str());
        // The result is kept nonzero so that callers can always tell a failure from the 0 of
        // success.
        return ec.value() != 0 ? ec.value() : -1;
    }
    std::string address;
    // to_string reports failure by throwing system_error, so it is caught here and logged under
    // the address text.
    try {
        address = endpoint.address().to_string();
    } catch (const boost::system::system_error& e) {
        if (texts)
            WYXLOG_AS(caller, texts->address, e.code().value(), e.code().message().c_str());
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    // The second read supplies the port.
    endpoint = read_endpoint(*s, side, ec);
    if (ec) {
        if (texts)
            WYXLOG_AS(caller, texts->port, ec.value(), ec.message().c_str());
        return ec.value() != 0 ? ec.value() : -1;
    }
    // Both out fields are written only after every read has succeeded, so on failure local_ipaddr
    // or remote_ipaddr and the port keep their old values.
    address_out = address;
    port_out.exchange(endpoint.port());
    return 0;
}

void shutdown_and_close(tcp::socket& s) {
    if (s.is_open()) {
        boost::system::error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
    }
    boost::system::error_code ignored;
    s.close(ignored);
}

void shutdown_send(tcp::socket& s) {
    if (s.is_open()) {
        boost::system::error_code ignored;
        s.shutdown(tcp::socket::shutdown_send, ignored);
    }
}

}  // namespace

wyxsockhttp::wyxsockhttp(boost::asio::io_context& io) : m_tcp_stream(io) {}

wyxsockhttp::~wyxsockhttp() { close(); }

// Idempotent. The context is fetched only while no stream exists, and a failure leaves the socket
// without a TLS stream, so a later call tries again.
int wyxsockhttp::init_tls_stream(boost::system::error_code& ec) {
    ec.clear();
    if (m_tcpssl_stream)
        return 0;
    std::shared_ptr<ssl::context> ctx = shared_tls12_client_context(ec);
    if (!ctx)
        return -1;
    try {
        // Building the stream can throw system_error (OpenSSL could not make the connection state)
        // or bad_alloc. Both are turned into ec.
        m_tcpssl_stream.emplace(m_tcp_stream.get_executor(), *ctx);
    } catch (const boost::system::system_error& e) {
        ec = e.code();
        return -1;
    } catch (const std::bad_alloc&) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
        return -1;
    }
    // Stored only once the stream exists, so m_ssl_context is non-null exactly when
    // m_tcpssl_stream is engaged. Holding it keeps the context alive for this socket's lifetime.
    m_ssl_context = std::move(ctx);
    return 0;
}

wyxsock::tls_stream& wyxsockhttp::tcpssl_stream() {
    boost::system::error_code ec;
    if (init_tls_stream(ec) != 0)
        throw boost::system::system_error(ec, "TLS 1.2 client stream");
    return *m_tcpssl_stream;
}

ssl::context& wyxsockhttp::ssl_context() {
    // Called only to make sure the stream and context exist. It throws rather than returning on
    // failure, so the dereference below never meets a null pointer.
    tcpssl_stream();
    return *m_ssl_context;
}

tcp::socket* wyxsockhttp::_active_socket() {
    // Any value other than 1 selects the plain stream's socket.
    if (ssl != 1)
        return &m_tcp_stream.socket();
    return m_tcpssl_stream ? &boost::beast::get_lowest_layer(*m_tcpssl_stream).socket() : nullptr;
}

int wyxsockhttp::init_local_endpoint() {
    return read_endpoint_into(__PRETTY_FUNCTION__, _active_socket(), endpoint_side::local,
                              nullptr, local_ipaddr, local_port);
}

int wyxsockhttp::init_remote_endpoint() {
    // The log texts follow ssl. Any nonzero error value from the reader is reported to the caller
    // as -1.
    const endpoint_texts& texts = ssl == 1 ? remote_tls_texts : remote_plain_texts;
    return read_endpoint_into(__PRETTY_FUNCTION__, _active_socket(), endpoint_side::remote,
                              &texts, remote_ipaddr, remote_port) == 0
               ? 0
               : -1;
}

void wyxsockhttp::next_response() {
    ++interim_responses;
    if (response_to_file != 1) {
        m_response = http_response();
        return;
    }
    // The settings are copied and the open file body is moved out before emplace destroys the old
    // parser, then the body is moved into the new parser.
    const http_file_parser::settings settings = m_response_file->current_settings();
    boost::beast::http::file_body::value_type body = std::move(m_response_file->get().body());
    m_response_file.emplace(settings);
    m_response_file->get().body() = std::move(body);
}

void wyxsockhttp::close() {
    shutdown_and_close(m_tcp_stream.socket());
    // The TLS stream's TCP socket exists only once the stream has been made.
    if (m_tcpssl_stream)
        shutdown_and_close(boost::beast::get_lowest_layer(*m_tcpssl_stream).socket());
}

void wyxsockhttp::shutdown() {
    shutdown_send(m_tcp_stream.socket());
    if (m_tcpssl_stream)
        shutdown_send(boost::beast::get_lowest_layer(*m_tcpssl_stream).socket());
}

}  // namespace wyxcppnet
