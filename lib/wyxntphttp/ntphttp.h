// Public: the HTTP and HTTPS transport of the framework.
#pragma once

#include "wyxntphttp/wyxntp.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace wyxcppnet {

class wyxsockhttp;

// Every started connect, write and read ends in exactly one notify(session,
// na); a start that fails notifies nothing and answers -1 or null instead.
// Each operation's timer lives on the io_context of the session's socket, so
// the completion and the timeout of one operation never run at the same time.
class wyxntphttp : public wyxntp {
public:
    using timer_ptr = std::shared_ptr<boost::asio::steady_timer>;

    explicit wyxntphttp(int pool_size);
    ~wyxntphttp() override;

    int listen(const std::vector<std::string>& ipaddrs,
               const std::vector<std::uint16_t>& ports, int addrmode) override;
    int listen(const std::string& ipaddr, std::uint16_t port) override;
    // Not supported: answers -1.
    int async_accept(const std::string& ipaddr, std::uint16_t port) override;
    int async_accept() override;
    wyxsession* async_connect(const std::string& bsid, const std::string& url,
                              const std::string& host, std::uint16_t port, bool ssl,
                              int value_index, std::uint64_t value,
                              wyxsession* psession, bool pclosec, bool reserved,
                              session_callback on_connect, session_callback on_finish,
                              session_callback on_release,
                              std::uint32_t timeout) override;
    wyxsession* async_connect(const std::string& bsid, const std::string& url,
                              const std::string& host, std::uint16_t port, bool ssl,
                              int value_index, std::uint64_t value,
                              wyxsession* psession, bool pclosec, bool reserved,
                              session_callback on_connect, session_callback on_finish,
                              session_callback on_release) override;
    // Writes the socket's request; buf, bufsize and buflen are only checked.
    int async_send(wyxsession* session, const unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t buflen, std::uint32_t timeout) override;
    int async_send(wyxsession* session, const unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t buflen) override;
    // Reads a whole response, past the interim (1xx) answers before it, each
    // in a step of its own; bytes only goes into the timeout text.
    int async_recv(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t bytes, std::uint32_t timeout) override;
    int async_recv(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                   std::uint32_t bytes) override;
    // Into a file: one read step, continued by the transport until complete.
    int async_recv_some(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                        std::uint32_t bytes, std::uint32_t timeout) override;
    int async_recv_some(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                        std::uint32_t bytes) override;
    // Stops and joins the I/O threads and closes the listeners; no handler
    // runs afterwards. Safe to call twice.
    void stop() override;

    // A session of role type (nr_code) with a new socket object, or null.
    wyxsession* _get_session(int type);
    int _async_handshake(wyxsession* session);

    void _connected(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                    const boost::system::error_code& error);
    void _handshaked(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                     const boost::system::error_code& error);
    void _sended(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                 unsigned bytes, const boost::system::error_code& error);
    void _received(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                   unsigned bytes, unsigned timeout, std::size_t transferred,
                   const boost::system::error_code& error);

    void _connect_timeout(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                          unsigned seconds, const boost::system::error_code& error);
    void _handshake_timeout(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                            unsigned seconds, const boost::system::error_code& error);
    void _send_timeout(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                       unsigned seconds, unsigned bytes, const boost::system::error_code& error);
    void _recv_timeout(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                       unsigned seconds, unsigned bytes, const boost::system::error_code& error);

    int _async_accept(boost::asio::ip::tcp::acceptor* acceptor);
    // The accept itself, without a line: false when no session could be had,
    // which each caller logs as its own failure.
    bool _start_accept(boost::asio::ip::tcp::acceptor* acceptor);
    void _accept_wait(boost::asio::ip::tcp::acceptor* acceptor);
    void _accepted(boost::asio::ip::tcp::acceptor* acceptor, wyxsession* session,
                   const boost::system::error_code& error);
    void _close_acceptors();

    // Where a failure line is written from (source file, function as
    // __PRETTY_FUNCTION__ or qualified name, line): shared steps log as
    // their caller.
    struct log_site {
        const char* file;
        const char* function;
        unsigned line;
    };

    // Seconds every TLS handshake gets, whatever the connect timeout; no
    // configuration sets it (tests shorten it).
    std::uint32_t handshake_timeout = 30;
    // Seconds an acceptor waits before looking again when the limit is reached.
    static constexpr unsigned accept_retry_seconds = 3;
    // Interim (1xx) answers a read goes past before the final answer; each
    // read step has its own timeout, so without a bound a server that sends
    // them without end would hold the read open for ever.
    static constexpr unsigned max_interim_responses = 16;

    std::list<std::unique_ptr<boost::asio::ip::tcp::acceptor>> m_acceptors;
    // Cleared by stop(); read by accept completions on I/O threads.
    std::atomic<bool> m_running{true};

private:
    // The operation token: steady-clock nanoseconds plus the session's next
    // sequence number; strictly increasing per session, never 0.
    static std::uint64_t _make_token(wyxsession* session);
    static wyxsockhttp* _sock(wyxsession* session);
    // A timer on the socket's io_context, expiring in seconds; null with ec
    // set (or ec clear when there is no memory).
    static timer_ptr _make_timer(wyxsession* session, unsigned seconds,
                                 boost::system::error_code& ec);
    // The start every operation shares: its timer, expiring in seconds, and
    // its slot claimed with a new token. False after the failure line,
    // written under the caller's site; nothing is claimed then.
    static bool _start_operation(const log_site& site, wyxsession* session, int slot,
                                 unsigned seconds, timer_ptr& timer, std::uint64_t& token);
    // True when the answer just read is an interim one (1xx, 101 aside):
    // the final answer follows on the same connection.
    static bool _is_interim(wyxsockhttp* sock, int status);
    // Starts the next step of the read in flight, which stays one receive
    // operation; false when it could not be started.
    bool _continue_recv(wyxsession* session, unsigned bytes, unsigned timeout);
    // Shared tail of the four timeout handlers once they won the slot.
    static void _expire(wyxsession* session, const timer_ptr& timer, const std::string& text);
    // Parent links made by async_connect, undone when the start fails.
    static void _unlink_parent(wyxsession* session, wyxsession* parent, bool pclosec,
                               int async_units);
};

// Built-in factory, the signature of a plug-in's "wyxntp_create" export.
wyxntp* wyxntphttp_create(int pool_size);

}  // namespace wyxcppnet
