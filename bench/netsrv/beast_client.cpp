/*
 * Runs each GET on the client's own thread as a chain of asynchronous steps: resolve, connect,
 * write, read. Each pending handler holds a shared_ptr to its conversation, so the object lives
 * exactly as long as a step is outstanding. get builds the conversation and posts run onto the
 * io_context, so the request is set up and every socket call is made on that one thread. The work
 * guard keeps run() from returning while no GET is pending; the destructor drops the guard, stops
 * the context and joins the thread.
 */
#include "beast_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>

namespace bench_netsrv {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// The chain of one GET, in the style of Beast's asynchronous client example.
class conversation : public std::enable_shared_from_this<conversation> {
public:
    conversation(boost::asio::io_context& io, std::function<void(bool)> done)
        : m_resolver(io), m_stream(io), m_done(std::move(done)) {}

    void run(const std::string& host, std::uint16_t port, const std::string& target) {
        m_request.version(11);
        m_request.method(http::verb::get);
        m_request.target(target);
        m_request.set(http::field::host, host);
        m_request.set(http::field::user_agent, "Boost.Beast/313");
        m_resolver.async_resolve(host, std::to_string(port),
                                 beast::bind_front_handler(&conversation::on_resolve,
                                                           shared_from_this()));
    }

private:
    void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
        // A failed step reports done(false) once and starts no next step, so the last shared_ptr
        // goes and the conversation is freed.
        if (ec)
            return m_done(false);
        m_stream.async_connect(results, beast::bind_front_handler(&conversation::on_connect,
                                                                  shared_from_this()));
    }
    void on_connect(beast::error_code ec, tcp::resolver::results_type::endpoint_type) {
        if (ec)
            return m_done(false);
        http::async_write(m_stream, m_request,
                          beast::bind_front_handler(&conversation::on_write, shared_from_this()));
    }
    void on_write(beast::error_code ec, std::size_t) {
        if (ec)
            return m_done(false);
        http::async_read(m_stream, m_buffer, m_response,
                         beast::bind_front_handler(&conversation::on_read, shared_from_this()));
    }
    void on_read(beast::error_code ec, std::size_t) {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        // Success needs a clean read and status 200; a shutdown error is ignored, as it changes
        // nothing about the response already read.
        m_done(!ec && m_response.result() == http::status::ok);
    }

    tcp::resolver m_resolver;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    http::request<http::empty_body> m_request;
    http::response<http::string_body> m_response;
    std::function<void(bool)> m_done;
};

}  // namespace

// m_work is declared before m_thread, so the guard exists before run() starts on the new thread.
beast_client::beast_client() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}

beast_client::~beast_client() {
    m_work.reset();
    // stop makes run() return even with GETs in flight, and their done is then not called by it.
    m_io.stop();
    m_thread.join();
}

void beast_client::get(const std::string& host, std::uint16_t port, const std::string& target,
                       std::function<void(bool)> done) {
    auto c = std::make_shared<conversation>(m_io, std::move(done));
    boost::asio::post(m_io, [c, host, port, target] { c->run(host, port, target); });
}

}  // namespace bench_netsrv
