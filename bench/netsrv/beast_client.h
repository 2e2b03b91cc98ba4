// Internal (benchmark): a bare Boost.Beast HTTP client on an io_context of
// its own thread: resolve, connect, write, read, close, one connection per GET.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace bench_netsrv {

class beast_client {
public:
    beast_client();
    ~beast_client();
    beast_client(const beast_client&) = delete;
    beast_client& operator=(const beast_client&) = delete;

    // done(ok) runs on the client's thread once the response has been read.
    // Safe from any thread.
    void get(const std::string& host, std::uint16_t port, const std::string& target,
             std::function<void(bool ok)> done);

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

}  // namespace bench_netsrv
