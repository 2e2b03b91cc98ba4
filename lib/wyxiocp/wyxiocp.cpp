#include "wyxiocp/wyxiocp.h"

#include "log/wyxlog.h"
#include "platform/crash/crash_filter.h"

#include <boost/system/error_code.hpp>

#include <stdexcept>

namespace wyxcppnet {

wyxiocp::wyxiocp(uint32_t size) {
    if (size == 0)
        throw std::runtime_error("io_context_pool size is 0");
    m_io_contexts.reserve(size);
    m_next.reserve(size);
    for (uint32_t i = 0; i < size; ++i) {
        auto io = std::make_shared<boost::asio::io_context>();
        m_io_contexts.push_back(io);
        m_works.emplace_back(boost::asio::make_work_guard(*io));
        m_next.push_back(i + 1);
    }
    m_next.back() = 0;
}

wyxiocp::~wyxiocp() {
    // A thread left running would go on using an io_context freed below, so
    // an owner that forgot stop() gets it here; from a pool thread itself
    // joining is impossible and the threads are detached as before.
    bool on_pool_thread = false;
    bool running = false;
    for (auto& t : m_threads) {
        if (t && t->joinable()) {
            running = true;
            if (t->get_id() == boost::this_thread::get_id())
                on_pool_thread = true;
        }
    }
    if (running && !on_pool_thread)
        stop();
    m_next.clear();
    for (auto& t : m_threads) {
        if (t && t->joinable())
            t->detach();
    }
    m_threads.clear();
    m_works.clear();
    m_io_contexts.clear();
}

void wyxiocp::start() {
    for (uint32_t i = 0; i < m_io_contexts.size(); ++i) {
        m_threads.push_back(
            std::make_shared<boost::thread>([this, i] { _run_thread(i); }));
    }
}

void wyxiocp::stop() {
    for (auto& io : m_io_contexts)
        io->stop();
    for (auto& t : m_threads) {
        if (t->joinable())
            t->join();
    }
}

boost::asio::io_context& wyxiocp::next() {
    uint32_t index = m_current.load();
    m_current.exchange(m_next[index]);
    return *m_io_contexts[index];
}

void wyxiocp::_run_thread(uint32_t i) {
    // An overflow of this thread's stack is dumped too.
    if (platform::prepare_thread_for_crash_dump() != 0)
        WYXLOG_FLUSH("platform::prepare_thread_for_crash_dump failed");
    boost::system::error_code ec;
    m_io_contexts[i]->run(ec);
    if (ec) {
        WYXLOG_FLUSH("m_io_contexts[%u]->run failed <%d: %s>", i, ec.value(),
                     ec.message().c_str());
    }
    wyxcppbase::wyxlog::release_context();
}

}  // namespace wyxcppnet
