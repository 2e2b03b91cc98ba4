// The worker loop of the dispatcher: taking events, holding sessions,
// waiting rounds, closing and completing sessions.
#include "wyxmd/md.h"

#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "platform/crash/crash_filter.h"
#include "wyxdbinone/wyxdbi.h"
#include "wyxmd/circle_settings.h"
#include "wyxmd/peer_endpoints.h"
#include "wyxntphttp/wyxntp.h"
#include "wyxsockhttp/wyxsock.h"

#include <boost/chrono/duration.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <exception>

namespace wyxcppnet {

namespace {

const char* const k_worker_function = "wyxcppnet::wyxmd::_worker_thread";
const char* const k_peer_function = "wyxcppnet::wyxmd::_toclose_peer_session";

// Slots of async_flags the close round looks at.
constexpr int k_send_flag = 1;
constexpr int k_recv_flag = 2;

uint64_t monotonic_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void sleep_ms(uint32_t ms) {
    if (ms != 0)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
}

// Close events go to the session's own dispatcher.
wyxmd* dispatcher_of(wyxsession* session, wyxmd* fallback) {
    return session->md() != nullptr ? session->md() : fallback;
}

bool try_hold(wyxsession* session) {
    uint8_t expected = 0;
    return session->busy.compare_exchange_strong(expected, 1);
}

void release_hold(wyxsession* session) { session->busy.store(0); }

// A peer's hold for peer closing. When the peer is held, it is told so
// before a second try: either that try finds the hold given up, or the
// holder, looking after it gives the hold up, finds the note.
bool try_hold_or_tell(wyxsession* peer) {
    if (try_hold(peer))
        return true;
    peer->handoff.peer_missed.store(true);
    return try_hold(peer);
}

// The session this thread holds for a round, if any.
thread_local wyxsession* t_round_session = nullptr;

bool nothing_in_flight(wyxsession* session) {
    for (const auto& flag : session->async_flags) {
        if (flag.load() != 0)
            return false;
    }
    return true;
}

// Under the session's handoff mutex: a round of the holder begins.
void mark_round_start(wyxsession* session) {
    session_handoff& handoff = session->handoff;
    handoff.in_round = true;
    handoff.round_seq = session->get_na_seq();
    handoff.nothing_in_flight = nothing_in_flight(session);
}

// Under the session's handoff mutex: the hold ends. Cleared under the
// mutex, so an event raised from now on finds the session free, never held
// by a worker that no longer looks; what is still kept moves to left.
void end_holding_locked(wyxsession* session, bool clear_busy,
                        std::vector<std::int32_t>& left) {
    session_handoff& handoff = session->handoff;
    if (!handoff.kept.empty())
        left.swap(handoff.kept);
    handoff.in_round = false;
    if (clear_busy)
        release_hold(session);
    t_round_session = nullptr;
}

bool is_completion(int na) { return na == na_connect || na == na_send || na == na_recv; }

// Runs one of a session's callbacks at most once. The callback is emptied
// before it runs and a parent's count is given back even when the callback
// throws, so a throwing callback neither runs twice nor leaves its parent
// waiting for ever.
void run_callback(wyxsession* session, session_callback copy,
                  session_callback& field) {
    if (copy.empty())
        return;
    field.clear();
    wyxsession* parent = session->psession;
    if (parent == nullptr) {
        copy(session, session);
        return;
    }
    struct give_back {
        wyxsession* parent;
        ~give_back() { parent->async_count.fetch_sub(1); }
    } guard{parent};
    copy(parent, session);
}

// True while the session is tied to a parent or to any child. Children made
// without pclosec count as well, so a parent is never recycled under a
// child that still points at it.
bool peers_attached(wyxsession* session) {
    if (session->psession != nullptr || session->child_count.load() != 0)
        return true;
    for (wyxsession* child : session->children) {
        if (child != nullptr)
            return true;
    }
    return false;
}

}  // namespace

struct wyxmd::worker_state {
    wyxcppbase::wyxdbi* rdbi = nullptr;
    wyxcppbase::wyxdbi* ldbi = nullptr;
    circle_settings circle;
};

void wyxmd::_worker_thread(wyxcppbase::wyxdbi* rdbi, wyxcppbase::wyxdbi* ldbi,
                           boost::interprocess::interprocess_semaphore& start_sem,
                           bool& ok) {
    ok = false;
    // An overflow of this thread's stack is dumped too.
    if (platform::prepare_thread_for_crash_dump() != 0)
        WYXLOG_FLUSH_AS(k_worker_function, "platform::prepare_thread_for_crash_dump failed");
    if (rdbi != nullptr && rdbi->thread_init() != 0) {
        WYXLOG_FLUSH_AS(k_worker_function, "rdbi->thread_init failed");
        start_sem.post();
        _exit_worker(rdbi, ldbi);
        return;
    }
    if (ldbi != nullptr && ldbi->thread_init() != 0) {
        WYXLOG_FLUSH_AS(k_worker_function, "ldbi->thread_init failed");
        start_sem.post();
        _exit_worker(rdbi, ldbi);
        return;
    }
    ok = true;
    // From here on start_sem and ok belong to the creator again.
    start_sem.post();

    if (rdbi != nullptr) {
        auto entry = wyxcppbase::g_dbi_info.find(m_rdbi_name);
        if (entry != wyxcppbase::g_dbi_info.end())
            rdbi->m_info = entry->second;
    }
    if (ldbi != nullptr) {
        auto entry = wyxcppbase::g_dbi_info.find(m_ldbi_name);
        if (entry != wyxcppbase::g_dbi_info.end())
            ldbi->m_info = entry->second;
    }

    worker_state worker;
    worker.rdbi = rdbi;
    worker.ldbi = ldbi;
    for (;;) {
        bool woken = false;
        try {
            m_event_sem.wait();
            woken = true;
        } catch (const std::exception& e) {
            WYXLOG_FLUSH_AS(k_worker_function, "m_event_sem.wait exception <%s>",
                            e.what());
        }
        if (!m_running)
            break;
        if (woken)
            _run_round(worker);
        else
            sleep_ms(10);  // a failing semaphore must not spin the thread
        if (!m_running)
            break;
    }
    _exit_worker(rdbi, ldbi);
}

void wyxmd::_exit_worker(wyxcppbase::wyxdbi* rdbi, wyxcppbase::wyxdbi* ldbi) {
    if (rdbi != nullptr)
        rdbi->thread_exit();
    if (ldbi != nullptr)
        ldbi->thread_exit();
    m_exited_sem.post();
    wyxcppbase::wyxlog::release_context();
}

void wyxmd::_run_round(worker_state& worker) {
    event taken;
    try {
        boost::mutex::scoped_lock lock(m_queue_mutex);
        if (m_events.empty())
            return;
        taken = std::move(m_events.front());
        m_events.pop_front();
    } catch (const std::exception& e) {
        WYXLOG_FLUSH_AS(k_worker_function, "exception before an event was taken <%s>",
                        e.what());
        return;
    }
    wyxsession* session = taken.session;
    if (session == nullptr)
        return;

    if (!try_hold(session)) {
        // Another worker has the session: this round holds nothing, so on an
        // exception it only reports; it neither queues nor clears a hold.
        try {
            _busy_round(worker, taken);
        } catch (const std::exception& e) {
            wyxcppbase::wyxlog::release_context();
            WYXLOG_FLUSH_AS(k_worker_function,
                            "exception with busy session %p and na %d failed <%s>",
                            static_cast<void*>(session), taken.na, e.what());
        }
        return;
    }

    // The events kept for this hold run here, one round each, in the order
    // they were raised, before any other worker can have the session.
    _begin_holding(session);
    while (_held_round(worker, taken)) {
        int next_na = 0;
        if (!_next_kept(session, next_na))
            return;
        taken.bsid.clear();
        taken.na = next_na;
    }
}

bool wyxmd::_held_round(worker_state& worker, const event& taken) {
    wyxsession* session = taken.session;
    bool released = false;
    const char* failure = nullptr;
    std::string failure_text;
    try {
        session->na = taken.na;
        if (!taken.bsid.empty())
            session->bsid = taken.bsid;
        session->step.fetch_add(1);
        session->rdbi = worker.rdbi;
        session->ldbi = worker.ldbi;
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::wyxlog::set_context(&session->logger);
        const uint64_t started_ns = monotonic_ns();

        _dispatch(worker, session);
        return _after_dispatch(worker, session, started_ns, released);
    } catch (const std::exception& e) {
        failure_text = e.what();
        failure = failure_text.c_str();
    } catch (...) {
        failure = "unknown exception";
    }

    WYXLOG_FLUSH_AS(k_worker_function,
                    "exception with session %p and na %d and async_count %d failed <%s>",
                    static_cast<void*>(session), session->na,
                    session->async_count.load(), failure);
    if (released) {
        // The session may already be back in the pool: touch it no more.
        wyxcppbase::wyxlog::release_context();
        return false;
    }
    // A round cut short by an exception did not do its work: the requester
    // must not read the session as a success.
    if (session->errcode == 0)
        session->errcode = -1;
    try {
        dispatcher_of(session, this)->post(session, na_close);
    } catch (const std::exception&) {
        // Nothing left to try: the session stays held rather than half-closed.
        wyxcppbase::wyxlog::release_context();
        try {
            _queue_all(session, _end_holding(session, false));
        } catch (const std::exception&) {
        }
        return false;
    }
    wyxcppbase::wyxlog::release_context();
    return true;
}

void wyxmd::_begin_holding(wyxsession* session) {
    std::lock_guard<std::mutex> lock(session->handoff.mutex);
    mark_round_start(session);
    t_round_session = session;
}

bool wyxmd::_next_kept(wyxsession* session, int& na) {
    std::vector<std::int32_t> left;
    {
        std::lock_guard<std::mutex> lock(session->handoff.mutex);
        session_handoff& handoff = session->handoff;
        if (!handoff.kept.empty() && m_running) {
            na = handoff.kept.front();
            handoff.kept.erase(handoff.kept.begin());
            mark_round_start(session);
            return true;
        }
        end_holding_locked(session, true, left);
    }
    _queue_all(session, left);
    return false;
}

std::vector<std::int32_t> wyxmd::_end_holding(wyxsession* session, bool clear_busy) {
    std::vector<std::int32_t> left;
    std::lock_guard<std::mutex> lock(session->handoff.mutex);
    end_holding_locked(session, clear_busy, left);
    return left;
}

void wyxmd::_queue_all(wyxsession* session, const std::vector<std::int32_t>& events) {
    for (std::int32_t na : events)
        dispatcher_of(session, this)->_queue(session, na);
}

bool wyxmd::_keep_for_holder(wyxsession* session, int na) {
    if (session == nullptr)
        return false;
    session_handoff& handoff = session->handoff;
    std::lock_guard<std::mutex> lock(handoff.mutex);
    if (!handoff.in_round)
        return false;
    // The holder's own events, and completions of what its round started:
    // the round started an operation, and none was in flight before it.
    const bool own = t_round_session == session;
    const bool started_in_round = is_completion(na) && handoff.nothing_in_flight &&
                                  session->get_na_seq() != handoff.round_seq;
    if (!own && !started_in_round)
        return false;
    handoff.kept.push_back(na);
    return true;
}

void wyxmd::_observe(wyxsession* session, int kind, int na, uint32_t circle_count,
                     bool past_limit) {
    if (circle_observer.empty())
        return;
    circle_round round;
    round.session = session;
    round.kind = kind;
    round.na = na;
    round.circle_count = circle_count;
    round.past_limit = past_limit;
    circle_observer(round);
}

void wyxmd::_dispatch(worker_state& worker, wyxsession* session) {
    switch (session->na) {
        case na_connect:
            _call_on_connect(session);
            m_onconnect(session);
            break;
        case na_send:
            m_onsend(session);
            break;
        case na_recv:
            m_onrecv(session);
            break;
        case na_accept:
            m_onaccept(session);
            break;
        case na_close:
            _close_round(worker, session);
            break;
        case na_module:
            m_onmodule(session);
            break;
        default:
            WYXLOG_AS(k_worker_function, "unknown session->na '%s'",
                      session->na_text().c_str());
            session->errcode = -1;
            break;
    }
}

void wyxmd::_close_round(worker_state& worker, wyxsession* session) {
    if (session->async_flags[k_send_flag].load() != 0) {
        if (_wait_round(worker, session, 2))
            return;
    }

    wyxsock* sock = session->sock();
    if (sock != nullptr && sock->cancelled == 0) {
        if (boost::asio::ip::tcp::socket* tcp = sock->tcp()) {
            boost::system::error_code ec;
            tcp->cancel(ec);
            if (ec) {
                if (is_operation_unsupported(ec))
                    sock->shutdown();
                else
                    WYXLOG_AS(k_worker_function,
                              "session->sock()->tcp()->cancel failed <%d: %s>",
                              ec.value(), ec.message().c_str());
            }
        }
        if (boost::asio::ip::udp::socket* udp = sock->udp()) {
            boost::system::error_code ec;
            udp->cancel(ec);
            if (ec) {
                if (is_operation_unsupported(ec))
                    sock->shutdown();
                else
                    WYXLOG_AS(k_worker_function,
                              "session->sock()->udp()->cancel failed <%d: %s>",
                              ec.value(), ec.message().c_str());
            }
        }
        sock->cancelled = 1;
    }

    if (session->async_flags[k_recv_flag].load() != 0)
        _wait_round(worker, session, 3);
}

void wyxmd::_circle_line(worker_state& worker, wyxsession* session, int kind,
                         uint32_t circle_count, int na,
                         const peer_endpoints& endpoints) {
    WYXLOG_FLUSH_AS(
        k_worker_function,
        "empty circle %d with session=%p, circle_count=%u, circle_limit=%u, "
        "circle_sleep=%u, na=%d, nr=%d, async_count=%d, step=%u, na_seq=%llu, "
        "local_ipaddr=%s, local_port=%d, remote_ipaddr=%s, remote_port=%d",
        kind, static_cast<void*>(session), circle_count, worker.circle.limit(),
        worker.circle.sleep(), na, session->nr, session->async_count.load(),
        session->step.load(), static_cast<unsigned long long>(session->get_na_seq()),
        endpoints.local_ipaddr.c_str(), endpoints.local_port,
        endpoints.remote_ipaddr.c_str(), endpoints.remote_port);
}

bool wyxmd::_wait_round(worker_state& worker, wyxsession* session, int kind) {
    worker.circle.read_once();
    sleep_ms(worker.circle.sleep());
    const uint32_t circle_count = session->circle_count.fetch_add(1) + 1;
    if (circle_count <= worker.circle.limit()) {
        session->async_count.fetch_add(1);
        _observe(session, kind, session->na, circle_count, false);
        dispatcher_of(session, this)->post(session, na_close);
        return true;
    }
    _circle_line(worker, session, kind, circle_count, session->na,
                 peer_endpoints::of(session->sock()));
    _observe(session, kind, session->na, circle_count, true);
    return false;
}

void wyxmd::_busy_round(worker_state& worker, const event& taken) {
    wyxsession* session = taken.session;
    worker.circle.read_once();
    sleep_ms(worker.circle.sleep());
    const uint32_t circle_count = session->circle_count.fetch_add(1) + 1;
    if (circle_count > worker.circle.limit() && wyxcppbase::g_log_enabled == 1) {
        // The holder may be recycling the session, which deletes its socket
        // under the pool lock: read the socket only under that lock.
        wyxntp* transport = dispatcher_of(session, this)->m_ntp;
        peer_endpoints endpoints;
        if (transport != nullptr) {
            boost::recursive_mutex::scoped_lock lock(transport->pool_mutex);
            endpoints = peer_endpoints::of(session->sock());
        }
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::wyxlog::set_context(&session->logger);
        _circle_line(worker, session, 1, circle_count, taken.na, endpoints);
        wyxcppbase::wyxlog::release_context();
    }
    _observe(session, 1, taken.na, circle_count, circle_count > worker.circle.limit());
    // Straight to the queue: a real collision is never taken for the
    // holder's own event.
    _queue(session, taken.na);
}

void wyxmd::_wait_for_peers(worker_state& worker, wyxsession* session) {
    // A kind 4 wait sleeps without the hold: two peers that wait for each
    // other then find each other free at their next try.
    worker.circle.read_once();
    const uint32_t circle_count = session->circle_count.fetch_add(1) + 1;
    const int na = session->na;
    if (circle_count <= worker.circle.limit()) {
        // Counted before the hold is given up, so no other round can take
        // the session to -1 while this one sleeps.
        session->async_count.fetch_add(1);
        wyxcppbase::wyxlog::release_context();
        _observe(session, 4, na, circle_count, false);
        _queue_all(session, _end_holding(session, true));
        sleep_ms(worker.circle.sleep());
        dispatcher_of(session, this)->post(session, na_close);
        return;
    }
    _circle_line(worker, session, 4, circle_count, session->na,
                 peer_endpoints::of(session->sock()));
    wyxcppbase::wyxlog::release_context();
    _observe(session, 4, na, circle_count, true);
    const uint64_t use = session->handoff.uses.load();
    _queue_all(session, _end_holding(session, true));
    _retry_missed_peers(session, use);
}

void wyxmd::_retry_missed_peers(wyxsession* session, uint64_t use) {
    // Past the limit nothing queues this session again, so a peer that
    // tried it while this worker still held it would wait for ever for a
    // close from it, and it for one from the peer. Such a miss is tried
    // again here, once the hold is given up, until a try meets no hold.
    while (session->handoff.peer_missed.exchange(false)) {
        if (!try_hold(session))
            return;  // a peer holds it now, and queues its close
        if (session->handoff.uses.load() != use) {
            release_hold(session);  // already closed by a peer, and reused since
            return;
        }
        wyxcppbase::wyxlog::release_context();
        wyxcppbase::wyxlog::set_context(&session->logger);
        _toclose_peer_session(session);
        // A peer that let this session go queued its close, counted; only a
        // session that let its last peer go itself closes now.
        const bool close_now =
            !peers_attached(session) && session->async_count.load() == 0;
        wyxcppbase::wyxlog::release_context();
        release_hold(session);
        if (close_now) {
            dispatcher_of(session, this)->post(session, na_close);
            return;
        }
    }
}

bool wyxmd::_after_dispatch(worker_state& worker, wyxsession* session,
                            uint64_t started_ns, bool& released) {
    const uint64_t interval = monotonic_ns() - started_ns;
    if (interval > session->step_max_interval)
        session->step_max_interval = interval;

    session->async_count.fetch_sub(1);
    // Read again: a child's callback on another worker may have lowered it.
    const int32_t count = session->async_count.load();

    if (count == 0) {
        std::exception_ptr failure;
        try {
            _complete_session(session);
        } catch (...) {
            failure = std::current_exception();
        }
        _toclose_peer_session(session);
        if (failure)
            std::rethrow_exception(failure);
        if (peers_attached(session)) {
            released = true;
            _wait_for_peers(worker, session);
            return false;
        }
        // Kept for this worker: the close round follows at once.
        dispatcher_of(session, this)->post(session, na_close);
        wyxcppbase::wyxlog::release_context();
        return true;
    }
    if (count == -1) {
        _recycle(worker, session, released);
        return false;
    }
    wyxcppbase::wyxlog::release_context();
    return true;
}

void wyxmd::_recycle(worker_state& worker, wyxsession* session, bool& released) {
    // After an exception cut a completion short, finish it here: the
    // module goes, and the peers are let go before the session is reused.
    if (session->module() != nullptr)
        _release_module(session);
    if (peers_attached(session)) {
        _toclose_peer_session(session);
        if (peers_attached(session)) {
            released = true;
            _wait_for_peers(worker, session);
            return;
        }
    }

    try {
        m_onclose(session);
    } catch (const std::exception& e) {
        // The session still goes back to the pool; a second close event
        // would take its count below -1 and it would never be reused.
        WYXLOG_FLUSH_AS(k_worker_function,
                        "exception with session %p and na %d and async_count %d failed <%s>",
                        static_cast<void*>(session), session->na,
                        session->async_count.load(), e.what());
    }
    // Nothing may be kept for a session on its way back to the pool; what
    // is left goes to the queue, as any event for it would.
    const std::vector<std::int32_t> left = _end_holding(session, false);
    session->handoff.uses.fetch_add(1);
    released = true;
    if (m_ntp != nullptr)
        m_ntp->release_session(session);
    wyxcppbase::wyxlog::release_context();
    _queue_all(session, left);
}

void wyxmd::_call_on_connect(wyxsession* session) {
    run_callback(session, session->get_on_connect(), session->on_connect);
}

void wyxmd::_call_on_finish(wyxsession* session) {
    run_callback(session, session->get_on_finish(), session->on_finish);
}

void wyxmd::_call_on_release(wyxsession* session) {
    run_callback(session, session->get_on_release(), session->on_release);
}

void wyxmd::_release_module(wyxsession* session) {
    wyxmodule* module = session->module();
    if (module == nullptr)
        return;
    session->m_module = nullptr;
    struct deleter {
        wyxmodule* module;
        ~deleter() { delete module; }
    } guard{module};
    module->detach(session);
}

void wyxmd::_complete_session(wyxsession* session) {
    // Each step runs even when an earlier one throws; the first exception
    // is passed on once the session is done with.
    std::exception_ptr first;
    try {
        _call_on_finish(session);
    } catch (...) {
        first = std::current_exception();
    }
    try {
        _call_on_release(session);
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    try {
        _release_module(session);
    } catch (...) {
        if (!first)
            first = std::current_exception();
    }
    if (first)
        std::rethrow_exception(first);
}

void wyxmd::_notify_peer_line(wyxsession* session, wyxsession* peer, bool child) {
    if (wyxcppbase::g_log_enabled != 1)
        return;
    if (!session->logger.is_empty()) {
        if (child)
            WYXLOG_AS(k_peer_function, "notify child session %p to close",
                      static_cast<void*>(peer));
        else
            WYXLOG_AS(k_peer_function, "notify parent session %p to close",
                      static_cast<void*>(peer));
    }
    const peer_endpoints endpoints = peer_endpoints::of(session->sock());
    WYXLOG_FLUSH_AS(
        k_peer_function,
        child ? "_toclose_peer_session with parent session %p to notify child "
                "session %p, nr='%s', na='%s', bsid='%s', bs_note='%s', step=%u, "
                "async_count=%d, step_max_interval=%llu, na_seq=%llu, "
                "send_buflen=%u, recv_buflen=%u, errcode=%d, errstr='%s', "
                "local_ipaddr=%s, local_port=%d, remote_ipaddr=%s, remote_port=%d"
              : "_toclose_peer_session with child session %p to notify parent "
                "session %p, nr='%s', na='%s', bsid='%s', bs_note='%s', step=%u, "
                "async_count=%d, step_max_interval=%llu, na_seq=%llu, "
                "send_buflen=%u, recv_buflen=%u, errcode=%d, errstr='%s', "
                "local_ipaddr=%s, local_port=%d, remote_ipaddr=%s, remote_port=%d",
        static_cast<void*>(session), static_cast<void*>(peer),
        session->nr_text().c_str(), session->na_text().c_str(),
        session->bsid.c_str(), session->bs_note.c_str(), session->step.load(),
        session->async_count.load(),
        static_cast<unsigned long long>(session->step_max_interval),
        static_cast<unsigned long long>(session->get_na_seq()),
        session->send_headlen + session->send_bodylen,
        session->recv_headlen + session->recv_bodylen, session->errcode,
        session->errstr.c_str(), endpoints.local_ipaddr.c_str(),
        endpoints.local_port, endpoints.remote_ipaddr.c_str(),
        endpoints.remote_port);
}

void wyxmd::_toclose_peer_session(wyxsession* session) {
    uint8_t idle = 0;
    if (!session->peer_closing.compare_exchange_strong(idle, 1))
        return;
    // This call tries every peer again: an earlier miss is answered by it.
    session->handoff.peer_missed.store(false);
    struct clear_guard {
        wyxsession* session;
        ~clear_guard() { session->peer_closing.store(0); }
    } closing{session};
    // A peer's close event is queued only once the peer is let go again, so
    // the worker that takes it does not find the peer still held here.
    struct hold_guard {
        wyxsession* held;
        ~hold_guard() {
            if (held != nullptr)
                release_hold(held);
        }
        void let_go() {
            release_hold(held);
            held = nullptr;
        }
    };

    for (size_t i = 0; i < session->children.size(); ++i) {
        wyxsession* child = session->children[i];
        if (child == nullptr || !try_hold_or_tell(child))
            continue;  // a busy child stays attached; its next call, or ours, tries again
        hold_guard held{child};
        if (session->children[i] == nullptr)
            continue;
        const bool closes_with = child->pclosec;
        if (closes_with) {
            session->child_count.fetch_sub(1);
            child->async_count.fetch_add(1);
        }
        session->children[i] = nullptr;
        child->psession = nullptr;
        if (!closes_with)
            continue;
        held.let_go();
        dispatcher_of(child, this)->post(child, na_close);
        _notify_peer_line(session, child, true);
    }

    wyxsession* parent = session->psession;
    if (parent == nullptr || !try_hold_or_tell(parent))
        return;
    hold_guard held{parent};
    if (session->psession == nullptr)
        return;
    for (wyxsession*& entry : parent->children) {
        if (entry == session) {
            entry = nullptr;
            break;
        }
    }
    const bool closes_with = session->pclosec;
    if (closes_with) {
        parent->child_count.fetch_sub(1);
        parent->async_count.fetch_add(1);
    }
    session->psession = nullptr;
    if (!closes_with)
        return;
    held.let_go();
    dispatcher_of(parent, this)->post(parent, na_close);
    _notify_peer_line(session, parent, false);
}

}  // namespace wyxcppnet
