#include "wyxntphttp/wyxntp.h"

#include "log/wyxlog.h"
#include "wyxsockhttp/wyxsock.h"

#include <algorithm>

namespace wyxcppnet {

wyxntp::wyxntp(int pool_size)
    : iocp(static_cast<std::uint32_t>(pool_size < 0 ? 0 : pool_size)),
      init_bufsize(32768),
      max_send_bufsize(65536),
      connect_timeout(8),
      send_timeout(32),
      recv_timeout(32),
      accept_limit(100),
      type(0),
      md(nullptr),
      session_list(1, nullptr) {
    for (auto& count : live_count) count.store(0);
}

wyxntp::~wyxntp() { close_all(); }

void wyxntp::add_session(wyxsession* s) {
    if (s == nullptr) return;
    boost::lock_guard<boost::recursive_mutex> lock(pool_mutex);
    s->index = static_cast<std::uint32_t>(session_list.size());
    session_list.push_back(s);
}

wyxsession* wyxntp::take_free_session() {
    boost::lock_guard<boost::recursive_mutex> lock(pool_mutex);
    while (!free_indexes.empty()) {
        const std::uint32_t index = free_indexes.front();
        free_indexes.pop_front();
        if (index < session_list.size() && session_list[index] != nullptr)
            return session_list[index];
    }
    return nullptr;
}

void wyxntp::sessions(std::vector<wyxsession*>& out) {
    boost::lock_guard<boost::recursive_mutex> lock(pool_mutex);
    out = session_list;
}

void wyxntp::release_session(wyxsession* s) {
    if (s == nullptr) return;
    wyxsock* sock = nullptr;
    {
        boost::lock_guard<boost::recursive_mutex> lock(pool_mutex);
        // A session of another pool would be handed out by this one.
        if (s->index == 0 || s->index >= session_list.size() || session_list[s->index] != s) {
            WYXLOG_FLUSH("invalid parameter[session %p is not in the pool]",
                         static_cast<void*>(s));
            return;
        }
        // Taken off under the lock, where a worker that does not hold the
        // session reads it.
        sock = s->m_sock;
        s->m_sock = nullptr;
        if (sock != nullptr && s->nr >= 0 && s->nr < 3) live_count[s->nr].fetch_sub(1);
    }
    // Closing the socket and clearing the session need no pool lock: nobody
    // takes the session before its index is queued below. Under the lock
    // they kept every new request waiting.
    delete sock;
    s->save_dbglog();
    s->reset();
    boost::lock_guard<boost::recursive_mutex> lock(pool_mutex);
    // Queued twice, one session would be handed to two users at once.
    if (std::find(free_indexes.begin(), free_indexes.end(), s->index) == free_indexes.end())
        free_indexes.push_back(s->index);
}

void wyxntp::close_all() {
    boost::lock_guard<boost::recursive_mutex> lock(pool_mutex);
    for (std::size_t i = 0; i < session_list.size(); ++i) {
        wyxsession* s = session_list[i];
        if (s == nullptr) continue;
        release_session(s);
        delete s;
        session_list[i] = nullptr;
    }
    // Every index in it now names a deleted session.
    free_indexes.clear();
}

}  // namespace wyxcppnet
