// Public: the socket object of the HTTP and HTTPS transport.
#pragma once

#include "wyxsockhttp/file_response_parser.h"
#include "wyxsockhttp/wyxsock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>

namespace wyxcppnet {

class wyxsockhttp : public wyxsock {
public:
    using http_request =
        boost::beast::http::request<boost::beast::http::string_body>;
    using http_response =
        boost::beast::http::response<boost::beast::http::string_body>;
    using http_file_parser = file_response_parser;

    // Both streams live on io. The TLS stream is made when first asked for
    // (see tcpssl_stream), so a socket that never carries TLS never sets up
    // OpenSSL: the listener's sessions and plain HTTP requests.
    explicit wyxsockhttp(boost::asio::io_context& io);
    ~wyxsockhttp() override;
    wyxsockhttp(const wyxsockhttp&) = delete;
    wyxsockhttp& operator=(const wyxsockhttp&) = delete;

    int init_local_endpoint() override;
    int init_remote_endpoint() override;
    boost::asio::ip::tcp::socket* tcp() override { return nullptr; }
    boost::asio::ip::udp::socket* udp() override { return nullptr; }
    void* reserved_a() override { return nullptr; }
    void* reserved_b() override { return nullptr; }
    void* reserved_c() override { return nullptr; }
    void* reserved_d() override { return nullptr; }
    boost::beast::tcp_stream& tcp_stream() override { return m_tcp_stream; }
    // The TLS stream, made on the first call with the TLS context of the
    // trust setting of that moment: TLS 1.2 only, OpenSSL's default verify
    // paths (read when a handshake first checks a certificate), peer
    // verification, shared by every socket of that SSL_CERT_FILE and
    // SSL_CERT_DIR. Throws boost::system::system_error when it cannot be made.
    // The first call must come before the socket is shared between threads;
    // the transport makes it through init_tls_stream when it sets up a TLS
    // connection.
    tls_stream& tcpssl_stream() override;
    void close() override;
    void shutdown() override;
    int reserved_e(void*, uint32_t) override { return 0; }

    // Makes the TLS stream unless it is there: 0, or -1 with ec saying why the
    // TLS context or stream could not be made.
    int init_tls_stream(boost::system::error_code& ec);

    // The request a module fills and the transport writes.
    http_request& request() { return m_request; }
    // Target of reads while response_to_file is 1.
    http_file_parser& response_file() { return *m_response_file; }
    // Target of reads while response_to_file is 0.
    http_response& response() { return m_response; }
    // Makes ready for the answer that follows an interim (1xx) one, of
    // which only the header was read: an empty response, or a new file parse
    // that keeps the open file body and the parser's settings (a reference
    // to response_file() taken before no longer holds). The bytes already
    // in buffer() stay for the next answer. Counts interim_responses.
    void next_response();
    // Read buffer of every HTTP read on this socket.
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    // The TLS stream's context (made with the stream), shared with other
    // sockets: read it, do not change it (per-connection TLS settings go on
    // tcpssl_stream()).
    boost::asio::ssl::context& ssl_context();

    // The listening acceptor an accepted connection came from; not owned.
    boost::asio::ip::tcp::acceptor* acceptor = nullptr;
    // Interim answers read past so far, before the final one.
    unsigned interim_responses = 0;

private:
    // The socket the endpoint readers use, after ssl; null while ssl is 1 and
    // there is no TLS stream yet (nothing is connected then).
    boost::asio::ip::tcp::socket* _active_socket();

    // Declared before the TLS stream, which is made from it; null until then.
    std::shared_ptr<boost::asio::ssl::context> m_ssl_context;
    boost::beast::tcp_stream m_tcp_stream;
    std::optional<tls_stream> m_tcpssl_stream;
    http_request m_request;
    // Always engaged; made anew by next_response (Beast's parser cannot be
    // reset or assigned).
    std::optional<http_file_parser> m_response_file{std::in_place};
    http_response m_response;
    boost::beast::flat_buffer m_buffer;
};

}  // namespace wyxcppnet
