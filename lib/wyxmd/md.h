// Public: the dispatcher of a network service: its event queue, worker
// threads and module registry, and the completion of finished sessions.
#pragma once

#include "wyxdbinone/wyxdbi.h"
#include "wyxmd/wyxmodule.h"
#include "wyxsession/wyxsession.h"

#include <boost/function.hpp>
#include <boost/interprocess/sync/interprocess_semaphore.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace wyxcppnet {

class wyxbtp;
class wyxntp;
struct module_info;
struct peer_endpoints;

class wyxmd {
public:
    // One queued piece of work: a finished transport operation or a close.
    struct event {
        wyxsession* session = nullptr;
        std::string bsid;  // when set, replaces the session's bsid before dispatch
        int na = 0;
    };

    // A registered business module, found by bsid.
    struct module_entry {
        std::string name;
        std::string bsid;
        std::string reserved_a;
        std::string note;
        std::string reserved_b;
        module_create_fn create = nullptr;
        wyxmodule* instance = nullptr;  // unused: each session gets a module of its own
    };

    // One empty circle round, as the worker that ran it decided it.
    struct circle_round {
        wyxsession* session = nullptr;
        int kind = 0;  // 1 to 4
        int na = 0;
        uint32_t circle_count = 0;  // after this round
        bool past_limit = false;
    };

    using dbi_create_fn = wyxcppbase::wyxdbi_create_fn;
    using handler = boost::function<void(wyxsession*)>;
    using circle_watch = boost::function<void(const circle_round&)>;

    wyxmd();
    virtual ~wyxmd();
    wyxmd(const wyxmd&) = delete;
    wyxmd& operator=(const wyxmd&) = delete;

    virtual void onconnect(wyxsession* session) = 0;
    virtual void onaccept(wyxsession* session) = 0;
    virtual void onsend(wyxsession* session) = 0;
    virtual void onrecv(wyxsession* session) = 0;
    virtual void onclose(wyxsession* session) = 0;
    virtual void onmodule(wyxsession* session) = 0;
    virtual const std::string& name() = 0;

    // Starts the workers, the listener (when addresses and ports are given)
    // and the transport's I/O threads. Once, on the thread that owns the service.
    int create_server(const std::vector<std::string>& ipaddrs,
                      const std::vector<uint16_t>& ports, int worker_count);
    // Stops the transport, ends and joins the workers. Safe to call twice.
    void destroy_server();
    // Starts a client session through the transport; null on failure.
    // Safe to call from any thread.
    wyxsession* create_client(const std::string& bsid, const std::string& url,
                              const std::string& host, uint16_t port, bool ssl,
                              int value_index, uint64_t value,
                              wyxsession* psession, bool pclosec, bool reserved,
                              session_callback on_connect,
                              session_callback on_finish,
                              session_callback on_release);
    // The first registration of a bsid wins. Only before create_server.
    void register_module(const module_info& info, const std::string& bsid,
                         const std::string& note, module_create_fn create);
    // Queues an event for the session. Safe to call from any thread. An
    // event the framework raises for a session held by a worker's round (the
    // holder's own, or the completion of an operation the round started)
    // goes to that worker instead, which runs it when its round ends.
    void post(wyxsession* session, int na);
    // Gives the session a module for bsid; 0 when it has one afterwards.
    // On the worker that holds the session.
    int create_module(wyxsession* session, const std::string& bsid);
    int _create_worker_thread(int count);
    wyxbtp* btp() { return m_btp; }

    boost::mutex m_queue_mutex;
    std::deque<event> m_events;
    // Thread object -> its worker's database interfaces (null key: no factory).
    std::map<boost::thread*, std::map<wyxcppbase::wyxdbi*, int>> m_workers;
    wyxntp* m_ntp = nullptr;
    wyxbtp* m_btp = nullptr;
    dbi_create_fn m_rdbi_entry = nullptr;
    dbi_create_fn m_ldbi_entry = nullptr;
    std::string m_rdbi_name;
    std::string m_ldbi_name;
    std::map<std::string, module_entry> m_modules;
    boost::interprocess::interprocess_semaphore m_event_sem{0};
    boost::interprocess::interprocess_semaphore m_exited_sem{0};
    handler m_onaccept;
    handler m_onconnect;
    handler m_onrecv;
    handler m_onsend;
    handler m_onclose;
    handler m_onmodule;
    // Read by every worker after each wake-up, so atomic.
    std::atomic<bool> m_running{false};
    // Told of every empty circle round once it decided, before it queues
    // the session's event again (tests wait on it). Set before create_server;
    // called on the worker, which may hold the session: quick, no dispatch.
    circle_watch circle_observer;

protected:
    // The body of every worker thread; returns once m_running is clear.
    void _worker_thread(wyxcppbase::wyxdbi* rdbi, wyxcppbase::wyxdbi* ldbi,
                        boost::interprocess::interprocess_semaphore& start_sem,
                        bool& ok);
    // Each runs one of the session's callbacks at most once.
    void _call_on_connect(wyxsession* session);
    void _call_on_finish(wyxsession* session);
    void _call_on_release(wyxsession* session);
    // Runs the completion callbacks and releases the module of a session
    // whose count reached 0.
    void _complete_session(wyxsession* session);
    // Detaches the session from its peers and queues close events for those
    // created to close with it. Peers are only tried, never waited for.
    void _toclose_peer_session(wyxsession* session);

private:
    struct worker_state;

    void _run_round(worker_state& worker);
    // One round of a held session; false once the round gave the hold up
    // (or the session back to the pool), true when the worker lets go.
    bool _held_round(worker_state& worker, const event& taken);
    void _dispatch(worker_state& worker, wyxsession* session);
    void _close_round(worker_state& worker, wyxsession* session);
    bool _after_dispatch(worker_state& worker, wyxsession* session,
                         uint64_t started_ns, bool& released);
    void _recycle(worker_state& worker, wyxsession* session, bool& released);
    // The queue itself, without the hand-over to a holder.
    void _queue(wyxsession* session, int na);
    // True when the event was given to the worker holding the session.
    bool _keep_for_holder(wyxsession* session, int na);
    void _begin_holding(wyxsession* session);
    // The next kept event of the session (true), or the hold let go (false).
    bool _next_kept(wyxsession* session, int& na);
    // Ends the rounds of this hold; events still kept go to the queue.
    // clear_busy: let the session go too (else the pool's reset does).
    std::vector<std::int32_t> _end_holding(wyxsession* session, bool clear_busy);
    void _queue_all(wyxsession* session, const std::vector<std::int32_t>& events);
    void _observe(wyxsession* session, int kind, int na, uint32_t circle_count,
                  bool past_limit);
    // Kind 1: another worker holds the session.
    void _busy_round(worker_state& worker, const event& taken);
    // Kinds 2 and 3: true when the close was queued again.
    bool _wait_round(worker_state& worker, wyxsession* session, int kind);
    // Kind 4: a completed session still tied to a peer.
    void _wait_for_peers(worker_state& worker, wyxsession* session);
    // Past the limit: tries the peers again after a peer missed this session.
    void _retry_missed_peers(wyxsession* session, uint64_t use);
    void _circle_line(worker_state& worker, wyxsession* session, int kind,
                      uint32_t circle_count, int na,
                      const peer_endpoints& endpoints);
    void _release_module(wyxsession* session);
    void _notify_peer_line(wyxsession* session, wyxsession* peer, bool child);
    void _exit_worker(wyxcppbase::wyxdbi* rdbi, wyxcppbase::wyxdbi* ldbi);
    void _end_failed_worker(boost::thread* thread);
};

}  // namespace wyxcppnet
