/*
 * Assembles one in-process service from a test transport, a framing layer over it and a general
 * dispatcher, wires their pointers to one another, and registers the test module under
 * k_test_bsid. Tests start the workers with start(), open client sessions with request(), then
 * inspect the session pool and the recorded circle rounds. The destructor takes the parts down in
 * a fixed order. round_recorder keeps rounds under its own mutex, so workers can record while
 * tests query.
 */
#include "framework_rig.h"

#include "support/wait_until.h"

#include "wyxnetsrv/netsrv_records.h"
#include "wyxmd/wyxmodule.h"

#include <algorithm>

namespace varnex_test {

framework_rig::framework_rig(int io_threads)
    : ntp(new test_transport(io_threads)),
      btp(new wyxcppnet::wyxbtpnone(ntp)),
      md(new wyxcppnet::wyxmdgeneral()) {
    // The three parts reach one another through these pointers, which are all set before any
    // server runs.
    md->m_ntp = ntp;
    md->m_btp = btp;
    ntp->md = md;
    wyxcppnet::module_info info;
    info.name = "test.module";
    md->register_module(info, k_test_bsid, "test note", &test_module_create);
    // Installed in the constructor, before start(), so no round is missed.
    md->circle_observer = [this](const round_recorder::round& r) { rounds.record(r); };
}

framework_rig::~framework_rig() {
    // The order of a service's teardown: dispatcher, framing layer, transport.
    md->destroy_server();
    // As the registry's teardown: modules of sessions still in use go without detach.
    std::vector<wyxcppnet::wyxsession*> sessions;
    // Deleting each module and nulling m_module leaves no session pointing at a freed module once
    // the dispatcher and transport are deleted.
    ntp->sessions(sessions);
    for (wyxcppnet::wyxsession* session : sessions) {
        if (session != nullptr && session->module() != nullptr) {
            delete session->module();
            session->m_module = nullptr;
        }
    }
    delete md;
    delete btp;
    delete ntp;
}

int framework_rig::start(int workers) { return md->create_server({}, {}, workers); }

wyxcppnet::wyxsession* framework_rig::request(wyxcppnet::session_callback on_connect,
                                              wyxcppnet::session_callback on_finish,
                                              wyxcppnet::session_callback on_release,
                                              wyxcppnet::wyxsession* parent, bool pclosec,
                                              const std::string& url) {
    return md->create_client(k_test_bsid, url, "127.0.0.1", 80, false, 0, 0, parent,
                             pclosec, false, on_connect, on_finish, on_release);
}

std::size_t framework_rig::free_sessions() {
    boost::recursive_mutex::scoped_lock lock(ntp->pool_mutex);
    return ntp->free_indexes.size();
}

// A linear search of the free list for the session's pool index, under the same recursive pool
// mutex as free_sessions().
bool framework_rig::is_free(wyxcppnet::wyxsession* session) {
    boost::recursive_mutex::scoped_lock lock(ntp->pool_mutex);
    return std::find(ntp->free_indexes.begin(), ntp->free_indexes.end(), session->index) !=
           ntp->free_indexes.end();
}

void round_recorder::record(const round& r) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rounds.push_back(r);
    }
    // on_round runs after the lock is released, so the callback may call of(), count() or total()
    // without deadlocking on the non-recursive mutex.
    if (on_round)
        on_round(r);
}

std::vector<round_recorder::round> round_recorder::of(wyxcppnet::wyxsession* session) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<round> found;
    for (const round& r : m_rounds) {
        if (r.session == session)
            found.push_back(r);
    }
    return found;
}

std::size_t round_recorder::count(wyxcppnet::wyxsession* session, int kind) {
    std::size_t n = 0;
    // Counts over the copy that of() returns, so no lock is held while counting.
    for (const round& r : of(session))
        n += r.kind == kind ? 1 : 0;
    return n;
}

std::size_t round_recorder::total() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rounds.size();
}

bool round_recorder::wait_for(wyxcppnet::wyxsession* session, int kind, std::size_t count,
                              std::chrono::milliseconds bound) {
    // this->count names the member function, which the parameter count otherwise hides. The check
    // repeats every millisecond until bound passes.
    return test_support::wait_until([&] { return this->count(session, kind) >= count; }, bound,
                                    std::chrono::milliseconds(1));
}

}  // namespace varnex_test
