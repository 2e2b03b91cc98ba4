// Public: the socket object of the HTTP and HTTPS transport.
#pragma once

#include "wyxsockhttp/wyxsock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>

namespace wyxcppnet {

class wyxsockhttp : public wyxsock {
public:
    using http_request =
        boost::beast::http::request<boost::beast::http::string_body>;
    using http_response =
        boost::beast::http::response<boost::beast::http::string_body>;
    using http_file_parser =
        boost::beast::http::response_parser<boost::beast::http::file_body>;

    // Both streams live on io. The TLS context is TLS 1.2 only, trusts
    // OpenSSL's default verify paths and verifies the peer; it is shared by
    // every socket made under the same SSL_CERT_FILE and SSL_CERT_DIR, and
    // reads its trust store only when a handshake first checks a certificate.
    // A failure to set it up throws (boost::system::system_error).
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
    tls_stream& tcpssl_stream() override { return m_tcpssl_stream; }
    void close() override;
    void shutdown() override;
    int reserved_e(void*, uint32_t) override { return 0; }

    // The request a module fills and the transport writes.
    http_request& request() { return m_request; }
    // Target of reads while response_to_file is 1.
    http_file_parser& response_file() { return m_response_file; }
    // Target of reads while response_to_file is 0.
    http_response& response() { return m_response; }
    // Read buffer of every HTTP read on this socket.
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    // Shared with other sockets: read it, do not change it (per-connection
    // TLS settings go on tcpssl_stream()).
    boost::asio::ssl::context& ssl_context() { return *m_ssl_context; }

    // The listening acceptor an accepted connection came from; not owned.
    boost::asio::ip::tcp::acceptor* acceptor = nullptr;

private:
    // The socket the endpoint readers and the transport use, after ssl.
    boost::asio::ip::tcp::socket& _active_socket();

    // Declared before the TLS stream, which is made from it.
    std::shared_ptr<boost::asio::ssl::context> m_ssl_context;
    boost::beast::tcp_stream m_tcp_stream;
    tls_stream m_tcpssl_stream;
    http_request m_request;
    http_file_parser m_response_file;
    http_response m_response;
    boost::beast::flat_buffer m_buffer;
};

}  // namespace wyxcppnet
