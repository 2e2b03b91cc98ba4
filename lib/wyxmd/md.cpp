/*
 * Starts and stops the dispatcher's worker threads, ties the transport to the event queue, and
 * keeps the bsid-to-module registry that gives sessions their modules. create_server checks that
 * the transport, the business layer and all six handlers are set. It then starts the workers one
 * at a time, points the transport's notify at post, and starts the I/O threads. Events reach
 * workers through m_events under m_queue_mutex, with one m_event_sem count per event. Each ending
 * worker posts m_exited_sem once, and destroy_server and _end_failed_worker count on that.
 */
#include "wyxmd/md.h"

#include "log/wyxlog.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxdbinone/wyxdbi.h"
#include "wyxnetsrv/netsrv_records.h"
#include "wyxntphttp/wyxntp.h"

#include <boost/bind/bind.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <exception>
#include <new>
#include <utility>

namespace wyxcppnet {

wyxmd::wyxmd() = default;

wyxmd::~wyxmd() { destroy_server(); }

int wyxmd::create_server(const std::vector<std::string>& ipaddrs,
                         const std::vector<uint16_t>& ports, int worker_count) {
    if (m_running) {
        WYXLOG("it has been created");
        return -1;
    }
    if (m_ntp == nullptr) {
        WYXLOG("ntp was not registered");
        return -1;
    }
    if (m_btp == nullptr) {
        WYXLOG("btp was not registered");
        return -1;
    }
    const struct {
        const handler& bound;
        const char* missing;
    } handlers[] = {
        {m_onaccept, "onaccept was not registered"},
        {m_onsend, "onsend was not registered"},
        {m_onrecv, "onrecv was not registered"},
        {m_onclose, "onclose was not registered"},
        {m_onconnect, "onconnect was not registered"},
        {m_onmodule, "onmodule was not registered"},
    };
    for (const auto& h : handlers) {
        if (h.bound.empty()) {
            WYXLOG("%s", h.missing);
            return -1;
        }
    }

    if (_create_worker_thread(worker_count) != 0) {
        WYXLOG("this->_create_worker_thread failed");
        return -1;
    }

    // From here on the transport raises its events through post, which may run on its I/O threads.
    m_ntp->md = this;
    m_ntp->notify = boost::bind(&wyxmd::post, this, boost::placeholders::_1,
                                boost::placeholders::_2);

    // A service without addresses or without ports skips the listener; listening needs both.
    if (!ipaddrs.empty() && !ports.empty()) {
        if (m_ntp->listen(ipaddrs, ports, 1) != 0) {
            WYXLOG("ntp->listen failed");
            return -1;
        }
        if (m_ntp->async_accept() != 0) {
            WYXLOG("ntp->async_accept failed");
            return -1;
        }
    }

    // Set before the I/O threads run, because a worker woken while m_running is false leaves its
    // loop; an event raised at once would otherwise end a worker instead of being handled.
    m_running = true;
    try {
        m_ntp->iocp.start();
    } catch (const std::exception& e) {
        // The threads started before the failure keep running until
        // destroy_server stops the transport.
        WYXLOG("ntp->iocp.start failed, exception <%s>", e.what());
        m_running = false;
        return -1;
    }
    return 0;
}

void wyxmd::_end_failed_worker(boost::thread* thread) {
    // A worker whose start-up failed still runs its exit steps on its
    // database interfaces; wait for it before they are deleted, and take
    // back the exit count it leaves so destroy_server cannot count it for a
    // worker that is still running.
    try {
        if (thread->joinable())
            thread->join();
        m_exited_sem.wait();
    } catch (const std::exception& e) {
        // Part of the worker start-up that failed, so logged as that step.
        WYXLOG_FLUSH_AS("wyxcppnet::wyxmd::_create_worker_thread",
                        "boost::thread join failed, exception <%s>", e.what());
    }
}

int wyxmd::_create_worker_thread(int count) {
    // start_sem and ok live in this frame and reach each new worker by reference. The wait below
    // keeps them alive until the worker has posted, and workers start one at a time, so ok belongs
    // to one worker at a time.
    boost::interprocess::interprocess_semaphore start_sem(0);
    bool ok = false;

    for (int i = 0; i < count; ++i) {
        wyxcppbase::wyxdbi* rdbi = nullptr;
        wyxcppbase::wyxdbi* ldbi = nullptr;
        boost::thread* thread = nullptr;
        bool started = false;

        do {
            // Without a factory the worker gets a null interface, which the worker and
            // destroy_server skip.
            if (m_rdbi_entry != nullptr) {
                rdbi = m_rdbi_entry();
                if (rdbi == nullptr) {
                    WYXLOG("m_rdbi_entry failed");
                    break;
                }
            }
            if (m_ldbi_entry != nullptr) {
                ldbi = m_ldbi_entry();
                if (ldbi == nullptr) {
                    WYXLOG("m_ldbi_entry failed");
                    break;
                }
            }
            thread = new (std::nothrow) boost::thread();
            if (thread == nullptr) {
                WYXLOG("new(nothrow) boost::thread failed");
                break;
            }
            try {
                *thread = boost::thread(&wyxmd::_worker_thread, this, rdbi, ldbi,
                                        boost::ref(start_sem), boost::ref(ok));
            } catch (const std::exception& e) {
                WYXLOG("new(nothrow) boost::thread failed, exception <%s>", e.what());
                break;
            }
            start_sem.wait();
            if (!ok) {
                WYXLOG("boost::thread return process failed");
                _end_failed_worker(thread);
                break;
            }
            started = true;
        } while (false);

        // A failed worker leaves the earlier ones running and recorded in m_workers;
        // destroy_server, also run by the destructor, ends them.
        if (!started) {
            delete thread;
            delete rdbi;
            delete ldbi;
            return -1;
        }
        // The interfaces are keyed 0 for rdbi and 1 for ldbi; when both factories are absent, the
        // two null keys collapse into one entry.
        std::map<wyxcppbase::wyxdbi*, int>& dbis = m_workers[thread];
        dbis[rdbi] = 0;
        dbis[ldbi] = 1;
    }
    return 0;
}

void wyxmd::destroy_server() {
    // Cleared first, so a worker woken below sees it false and leaves its loop without taking an
    // event.
    m_running = false;
    if (m_ntp != nullptr)
        m_ntp->stop();

    bool all_exited = true;
    // One wake and one exit per running worker: any worker may take a given wake, but the counts
    // match, so after this loop every started worker has posted its exit. A second call finds
    // m_workers empty.
    for (auto& worker : m_workers) {
        if (!worker.first->joinable())
            continue;
        try {
            m_event_sem.post();
            m_exited_sem.wait();
        } catch (const boost::interprocess::interprocess_exception& e) {
            WYXLOG_FLUSH(
                "boost::interprocess::interprocess_semaphore::post or wait "
                "exception <%d: %s>",
                e.get_error_code(), e.what());
            all_exited = false;
        }
    }

    for (auto& worker : m_workers) {
        boost::thread* thread = worker.first;
        // Every worker has left its loop; joining only waits for its last
        // steps, so no worker thread outlives the dispatcher. Without that
        // certainty, a worker that does not end in time keeps its objects.
        bool ended = true;
        if (thread->joinable()) {
            if (all_exited)
                thread->join();
            else
                ended = thread->try_join_for(boost::chrono::seconds(1));
        }
        // A worker that did not end within the second keeps its interfaces, since it may still be
        // using them.
        if (ended) {
            for (auto& dbi : worker.second) {
                if (dbi.first != nullptr) {
                    dbi.first->thread_exit();
                    delete dbi.first;
                }
            }
        }
        delete thread;
    }
    m_workers.clear();
}

void wyxmd::post(wyxsession* session, int na) {
    if (_keep_for_holder(session, na))
        return;
    _queue(session, na);
}

void wyxmd::_queue(wyxsession* session, int na) {
    event ev;
    ev.session = session;
    ev.na = na;
    {
        boost::mutex::scoped_lock lock(m_queue_mutex);
        m_events.push_back(std::move(ev));
    }
    // Posted after the lock is dropped. Each event adds exactly one count, so one wake takes one
    // event, and a worker that finds the queue empty just returns.
    m_event_sem.post();
}

wyxsession* wyxmd::create_client(const std::string& bsid, const std::string& url,
                                 const std::string& host, uint16_t port, bool ssl,
                                 int value_index, uint64_t value,
                                 wyxsession* psession, bool pclosec, bool reserved,
                                 session_callback on_connect,
                                 session_callback on_finish,
                                 session_callback on_release) {
    if (m_ntp == nullptr) {
        WYXLOG("the server has not been created");
        return nullptr;
    }
    wyxsession* session =
        m_ntp->async_connect(bsid, url, host, port, ssl, value_index, value,
                             psession, pclosec, reserved, std::move(on_connect),
                             std::move(on_finish), std::move(on_release));
    if (session == nullptr)
        WYXLOG("ntp->async_connect failed");
    return session;
}

void wyxmd::register_module(const module_info& info, const std::string& bsid,
                            const std::string& note, module_create_fn create) {
    // A duplicate bsid is ignored without a log, so the entry and create function from the first
    // call stay.
    if (m_modules.count(bsid) != 0)
        return;
    module_entry entry;
    entry.name = info.name;
    entry.bsid = bsid;
    entry.note = note;
    entry.create = create;
    m_modules.emplace(bsid, std::move(entry));
}

int wyxmd::create_module(wyxsession* session, const std::string& bsid) {
    // Copied, so writing session->bsid below cannot change the key being looked up when the caller
    // passed that very field.
    std::string requested = bsid;

    // Asking again for the module the session already has does nothing. Any other bsid drops the
    // current module first, so a failure below leaves the session with none.
    if (session->module() != nullptr) {
        if (session->module_bsid == requested)
            return 0;
        _release_module(session);
    }

    auto iter = m_modules.find(requested);
    // Only under the wyxbtpnone layer does an unknown bsid fall back, to the first entry in map
    // order. With modules "a" and "b", a request for "x" gets "a", and the session's bsid becomes
    // "a".
    if (iter == m_modules.end()) {
        wyxbtp* layer = session->md() != nullptr ? session->md()->btp() : nullptr;
        if (layer == nullptr || layer->name != "wyxbtpnone") {
            WYXLOG("can not find module for bsid '%s'", requested.c_str());
            return -1;
        }
        if (m_modules.empty()) {
            WYXLOG("can not find module for strBsid '%s'", requested.c_str());
            return -1;
        }
        iter = m_modules.begin();
        requested = iter->first;
        session->bsid = requested;
    }

    const module_entry& entry = iter->second;
    // A null create function counts as a failed creation.
    wyxmodule* module =
        entry.create != nullptr
            ? entry.create(btp(), entry.bsid, entry.reserved_a, entry.note,
                           entry.reserved_b)
            : nullptr;
    if (module == nullptr) {
        WYXLOG("iter->second.create module for bsid '%s' failed", entry.bsid.c_str());
        return -1;
    }
    session->module_bsid = requested;
    session->m_module = module;
    session->bs_note = entry.note;
    return 0;
}

}  // namespace wyxcppnet
