// Public: the pool of I/O threads of one transport, one io_context per thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace wyxcppnet {

class wyxiocp {
public:
    // Throws std::runtime_error("io_context_pool size is 0") for size 0.
    explicit wyxiocp(uint32_t size);
    // The owner calls stop() first; a pool still running is stopped here,
    // unless this runs on one of its own threads (then they are detached).
    ~wyxiocp();
    wyxiocp(const wyxiocp&) = delete;
    wyxiocp& operator=(const wyxiocp&) = delete;

    // Starts one thread per io_context; a thread that cannot be created
    // throws the thread library's resource error (earlier threads keep running).
    void start();
    // Stops every io_context and joins every thread; may be called again.
    // Never call it on one of the pool's own threads.
    void stop();
    // The io_context the next object should live on, round robin.
    // Safe to call from any thread.
    boost::asio::io_context& next();

    uint32_t size() const { return static_cast<uint32_t>(m_io_contexts.size()); }

private:
    using work_guard =
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    void _run_thread(uint32_t i);

    std::vector<std::shared_ptr<boost::asio::io_context>> m_io_contexts;
    std::list<work_guard> m_works;
    std::vector<std::shared_ptr<boost::thread>> m_threads;
    std::vector<uint32_t> m_next;
    std::atomic<uint32_t> m_current{0};
};

}  // namespace wyxcppnet
