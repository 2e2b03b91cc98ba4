#include "support/fault_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A header not complete within this many bytes makes async_read_until fail, and the connection is
// finished.
constexpr size_t kMaxRequestHeader = 64 * 1024;

// mid_body promises 1000 bytes but carries 100, so the client sees a body cut short.
fault_script script_for(fault_kind kind, size_t large_body_size) {
  using ending = fault_script::ending;
  const std::string mid_body = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: text/plain\r\n\r\n" +
                               patterned_bytes(100);
  switch (kind) {
    case fault_kind::never_answer: return {"", ending::stall};
    case fault_kind::half_header_stall: return {"HTTP/1.1 200 OK\r\nContent-Le", ending::stall};
    case fault_kind::close_mid_body: return {mid_body, ending::close};
    case fault_kind::stall_mid_body: return {mid_body, ending::stall};
    case fault_kind::reset: return {"", ending::reset};
    case fault_kind::large_body:
      return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large_body_size) +
                  "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
                  fault_server::large_body(large_body_size),
              ending::close};
  }
  // Reached only for a value outside the listed enumerators.
  return {"", ending::close};
}

}  // namespace

struct fault_server::impl {
  struct connection {
    explicit connection(asio::io_context& io) : socket(io), request(kMaxRequestHeader) {}
    tcp::socket socket;
    asio::streambuf request;
    char discard[4096];
  };

  // Shared so each write handler can hold its own reference to the bytes being sent.
  explicit impl(fault_script s) : script(std::make_shared<const std::string>(s.response)), end(s.end) {}

  void accept() {
    auto conn = std::make_shared<connection>(io);
    // Capturing conn keeps the socket alive while the accept is pending. Re-arming after each
    // success keeps io.run busy until stop closes the acceptor.
    acceptor.async_accept(conn->socket, [this, conn](const boost::system::error_code& ec) {
      if (ec) return;  // closed by stop()
      ++accepted;
      live.insert(conn);
      read_request(conn);
      accept();
    });
  }

  void read_request(const std::shared_ptr<connection>& conn) {
    asio::async_read_until(conn->socket, conn->request, "\r\n\r\n",
                           [this, conn](const boost::system::error_code& ec, std::size_t header_size) {
                             if (ec) return finish(conn);
                             {
                               std::lock_guard<std::mutex> lock(mutex);
                               auto data = conn->request.data();
                               // Only the header, up to and including the blank line, is copied;
                               // body bytes read with it stay unused in the streambuf.
                               last_request.assign(asio::buffers_begin(data), asio::buffers_begin(data) + header_size);
                             }
                             answer(conn);
                           });
  }

  void answer(const std::shared_ptr<connection>& conn) {
    if (script->empty()) return send_held(conn);
    // The script text is shared and outlives the write.
    asio::async_write(conn->socket, asio::buffer(*script),
                      [this, conn, keep = script](const boost::system::error_code& ec, std::size_t) {
                        if (ec) return finish(conn);
                        send_held(conn);
                      });
  }

  void send_held(const std::shared_ptr<connection>& conn) {
    if (held->empty()) return after_answer(conn);
    // Before release, connections queue here. Since released never goes back to false, later
    // connections write the held part straight away.
    if (!released) return waiting.push_back(conn);
    asio::async_write(conn->socket, asio::buffer(*held),
                      [this, conn, keep = held](const boost::system::error_code& ec, std::size_t) {
                        if (ec) return finish(conn);
                        after_answer(conn);
                      });
  }

  void after_answer(const std::shared_ptr<connection>& conn) {
    boost::system::error_code ignored;
    switch (end) {
      case fault_script::ending::close:
        // Sending FIN gives the client a clean end of stream; the socket is closed only once the
        // client closes or stop runs.
        conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
        return drain(conn);  // close once the client has closed its side (or stop())
      case fault_script::ending::reset:
        // A zero linger timeout makes close send RST instead of FIN.
        conn->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        return finish(conn);
      case fault_script::ending::stall:
        // Nothing more is sent; the connection stays open until the client closes or stop runs.
        return drain(conn);
    }
  }

  // Reads and drops whatever the client sends until it closes.
  void drain(const std::shared_ptr<connection>& conn) {
    conn->socket.async_read_some(asio::buffer(conn->discard), [this, conn](const boost::system::error_code& ec, std::size_t) {
      if (ec) return finish(conn);
      drain(conn);
    });
  }

  void finish(const std::shared_ptr<connection>& conn) {
    boost::system::error_code ignored;
    conn->socket.close(ignored);
    // Dropping the live reference frees the connection once no pending handler holds it.
    live.erase(conn);
  }

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::shared_ptr<const std::string> script;
  std::shared_ptr<const std::string> held = std::make_shared<const std::string>();
  fault_script::ending end;
  bool released = false;                             // on the server's thread only
  std::vector<std::shared_ptr<connection>> waiting;  // for release(), likewise
  std::set<std::shared_ptr<connection>> live;  // touched on the server's thread only
  std::atomic<unsigned> accepted{0};
  uint16_t port = 0;
  mutable std::mutex mutex;
  std::string last_request;
  bool running = false;
};

fault_server::fault_server(fault_kind kind, size_t large_body_size)
    : m(std::make_unique<impl>(script_for(kind, large_body_size))) {}

fault_server::fault_server(fault_script script) : m(std::make_unique<impl>(std::move(script))) {}

fault_server::~fault_server() { stop(); }

bool fault_server::start(std::string* error, uint16_t port) {
  std::string ignored;
  if (!error) error = &ignored;
  if (m->running) {
    *error = "fault_server already started";
    return false;
  }
  boost::system::error_code ec;
  // Port 0 lets the kernel choose; local_endpoint then records the port actually bound.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  m->acceptor.open(endpoint.protocol(), ec);
  if (!ec) m->acceptor.bind(endpoint, ec);
  if (!ec) m->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) m->port = m->acceptor.local_endpoint(ec).port();
  if (ec) {
    *error = "fault_server listen failed: " + ec.message();
    return false;
  }
  // Queued before the thread starts, so io.run has work and does not return at once.
  m->accept();
  m->thread = std::thread([this] { m->io.run(); });
  m->running = true;
  return true;
}

void fault_server::stop() {
  if (!m->running) return;
  m->running = false;
  // Posted so the acceptor and the live set are touched only on the server's thread.
  asio::post(m->io, [this] {
    boost::system::error_code ignored;
    m->acceptor.close(ignored);
    for (const auto& conn : m->live) conn->socket.close(ignored);
    m->live.clear();
  });
  // The handlers of the closed sockets run with operation_aborted; then run() returns.
  if (m->thread.joinable()) m->thread.join();
}

uint16_t fault_server::port() const { return m->port; }

std::string fault_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m->port) + path;
}

unsigned fault_server::connections() const { return m->accepted.load(); }

void fault_server::hold_back(std::string part) {
  m->held = std::make_shared<const std::string>(std::move(part));
}

void fault_server::release() {
  // released and waiting belong to the server's thread, so they are changed only inside a posted
  // handler.
  asio::post(m->io, [this] {
    m->released = true;
    std::vector<std::shared_ptr<impl::connection>> ready;
    ready.swap(m->waiting);
    for (const auto& conn : ready) m->send_held(conn);
  });
}

std::string fault_server::last_request() const {
  std::lock_guard<std::mutex> lock(m->mutex);
  return m->last_request;
}

std::string fault_server::large_body(size_t size) { return patterned_bytes(size); }

}  // namespace test_support
