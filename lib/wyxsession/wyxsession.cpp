/*
 * Implements the pooled session. Construction zeroes every field and then runs reset(), which also
 * returns a released session to a fresh state while keeping its buffers and their capacities. The
 * send and receive buffers are resized only through _init_buf, which allocates through the
 * swappable session_buffer allocator and copies the used head and body bytes across. set_send_body
 * builds on it to double the send buffer up to max_send_bufsize. Value slots, operation flags and
 * the sequence counter are atomics that several threads may touch at once.
 */
#include "wyxsession/wyxsession.h"

#include "wyxsession/session_buffer.h"

#include <algorithm>
#include <cstring>

namespace wyxcppnet {

wyxsession::wyxsession()
    : nr(0),
      na(0),
      m_md(nullptr),
      errcode(0),
      send_state(0),
      recv_state(0),
      recv_body_ready(0),
      recv_continue(0),
      recv_bytes(0),
      send_headlen(0),
      send_bodylen(0),
      send_bufsize(0),
      send_buf(nullptr),
      recv_headlen(0),
      recv_bodylen(0),
      recv_bufsize(0),
      recv_buf(nullptr),
      init_bufsize(0),
      max_send_bufsize(0),
      step(0),
      na_seq(0),
      psession(nullptr),
      child_count(0),
      rdbi(nullptr),
      ldbi(nullptr),
      async_count(0),
      pclosec(false),
      busy(0),
      peer_closing(0),
      m_module(nullptr),
      m_sock(nullptr),
      index(0),
      step_max_interval(0),
      circle_count(0),
      connect_timeout(0),
      send_timeout(0),
      recv_timeout(0) {
    for (auto& v : values) v.store(0);
    for (auto& f : async_flags) f.store(0);
    // reset() supplies the real starting values. The buffers are still null here, so its memsets
    // are skipped.
    reset();
}

wyxsession::~wyxsession() {
    // The buffers come from session_buffer_new (new[]), so they go back through
    // session_buffer_delete; a null buffer is fine for delete[].
    session_buffer_delete(send_buf);
    session_buffer_delete(recv_buf);
    send_buf = nullptr;
    recv_buf = nullptr;
    logger.flush();
}

void wyxsession::reset() {
    nr = nr_server;
    na = na_accept;
    bsid.clear();
    module_bsid.clear();
    errcode = session_ok;
    errstr.clear();
    send_state = 0;
    recv_state = 0;
    recv_body_ready = 0;
    recv_continue = 0;
    recv_bytes = 0;
    send_headlen = 0;
    send_bodylen = 0;
    // The whole capacity is cleared, not just the used bytes, so a reused session never carries
    // another conversation's data, while the allocation itself is kept.
    if (send_buf) std::memset(send_buf, 0, send_bufsize);
    recv_headlen = 0;
    recv_bodylen = 0;
    if (recv_buf) std::memset(recv_buf, 0, recv_bufsize);
    step.store(0);
    na_seq.store(0);
    for (auto& v : values) v.store(0);
    children.clear();
    psession = nullptr;
    child_count.store(0);
    rdbi = nullptr;
    ldbi = nullptr;
    url.clear();
    on_connect.clear();
    on_release.clear();
    on_finish.clear();
    async_count.store(0);
    for (auto& f : async_flags) f.store(0);
    pclosec = false;
    bs_note.clear();
    peer_closing.store(0);
    m_sock = nullptr;
    step_max_interval = 0;
    circle_count.store(0);
    connect_timeout = 8;
    send_timeout = 32;
    recv_timeout = 32;
    // Last: a worker leaves busy set on a session it recycles, and clearing
    // it here hands the session on only once everything else is reset.
    busy.store(0);
}

int wyxsession::set_send_body(const void* body, std::uint32_t bufsize, std::uint32_t buflen) {
    // A bufsize below buflen would mean copying past the end of the caller's source, so the call
    // is refused before anything changes.
    if (bufsize < buflen) {
        WYXLOG("invalid parameter[bufsize '%u' is less than buflen '%u']", bufsize, buflen);
        return -1;
    }
    // 64-bit arithmetic: the doubling must neither wrap nor spin on an empty buffer.
    const std::uint64_t required = std::uint64_t(send_headlen) + buflen;
    // Example: send_bufsize 1024, send_headlen 100, buflen 3000 gives required 3100; 2048 doubles
    // to 4096. A cap of 3000 cuts that to 3000, below 3100, so the call fails.
    if (required > send_bufsize) {
        std::uint64_t new_bufsize = std::uint64_t(send_bufsize) * 2;
        if (new_bufsize == 0) new_bufsize = 1;
        // Doubling past the cap changes nothing: the result is capped below.
        while (required > new_bufsize && new_bufsize < max_send_bufsize) new_bufsize *= 2;
        new_bufsize = std::min<std::uint64_t>(new_bufsize, max_send_bufsize);
        if (new_bufsize < required) {
            WYXLOG("new_bufsize '%u' is less than required buflen '%u'",
                   static_cast<unsigned>(new_bufsize), static_cast<unsigned>(required));
            return -1;
        }
        // The old body is replaced, so only the head has to survive the move;
        // this also lets a smaller cap than the current size still hold the new body.
        const std::uint32_t old_bodylen = send_bodylen;
        send_bodylen = 0;
        if (init_send_buf(static_cast<std::uint32_t>(new_bufsize)) != 0) {
            // A failed init_send_buf keeps the old buffer, so restoring the length leaves the
            // session exactly as it was.
            send_bodylen = old_bodylen;
            WYXLOG("this->init_send_buf failed");
            return -1;
        }
    }
    // With a null body or zero length only the length changes, and the bytes already there stay
    // (zero after allocation or reset).
    if (body && buflen > 0) std::memcpy(send_buf + send_headlen, body, buflen);
    send_bodylen = buflen;
    return 0;
}

// The new buffer is allocated before the old one is touched, so a failed allocation leaves buf,
// bufsize and the data in place. Example: used 150, n 512 gives 512 zeroed bytes, copies the first
// 150 and frees the old buffer.
int wyxsession::_init_buf(const char* caller, unsigned char*& buf, std::uint32_t& bufsize,
                          std::uint32_t used, std::uint32_t n) {
    if (used > n) {
        // The lengths stay as they are, so a smaller buffer would be overrun later.
        WYXLOG_AS(caller, "invalid parameter[n '%u' is less than used '%u']", n, used);
        return -1;
    }
    unsigned char* fresh = session_buffer_new(n);
    if (!fresh) {
        WYXLOG_AS(caller, "new(nothrow) u_char[%u] failed", n);
        return -1;
    }
    if (buf) {
        if (used > 0) std::memcpy(fresh, buf, used);
        session_buffer_delete(buf);
    }
    buf = fresh;
    bufsize = n;
    return 0;
}

int wyxsession::init_send_buf(std::uint32_t n) {
    // The sum is taken in 64 bits and clamped to UINT32_MAX, so an overflowing length can only
    // exceed n and be refused, never wrap to a short copy.
    const std::uint64_t used = std::uint64_t(send_headlen) + send_bodylen;
    return _init_buf("wyxcppnet::wyxsession::init_send_buf", send_buf, send_bufsize,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(used, UINT32_MAX)), n);
}

int wyxsession::init_recv_buf(std::uint32_t n) {
    const std::uint64_t used = std::uint64_t(recv_headlen) + recv_bodylen;
    return _init_buf("wyxcppnet::wyxsession::init_recv_buf", recv_buf, recv_bufsize,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(used, UINT32_MAX)), n);
}

void wyxsession::set_value(std::int32_t index, std::uint64_t value) {
    if (index < 0 || index >= session_value_count) {
        WYXLOG("invalid parameter[index '%d' is out of range]", index);
        return;
    }
    values[index].store(value);
}

bool wyxsession::test_set_async_flag(std::int32_t index, std::uint64_t expected,
                                     std::uint64_t desired) {
    if (index < 0 || index >= session_async_flag_count) {
        WYXLOG("invalid parameter[index '%d' is out of range]", index);
        return false;
    }
    // On failure compare_exchange_strong writes the current value into the local copy of expected,
    // which is then discarded; the caller learns only whether the swap happened.
    return async_flags[index].compare_exchange_strong(expected, desired);
}

// fetch_add returns the old value, so adding 1 yields the number now stored; the first call after
// reset returns 1.
std::uint64_t wyxsession::next_na_seq() { return na_seq.fetch_add(1) + 1; }

std::uint64_t wyxsession::get_na_seq() const { return na_seq.load(); }

void wyxsession::save_dbglog() {
    if (wyxcppbase::g_log_enabled != 1) return;
    wyxcppbase::wyxlog* target = wyxcppbase::wyxlog::get_context();
    // An empty target means nothing was logged during this conversation, so no summary is added
    // either.
    if (target->is_empty()) return;
    wyxcppbase::wyxlog::append(
        target, __FILE__, "wyxcppnet::wyxsession::save_dbglog", __LINE__,
        "session %p close with '%s', na='%s', bsid='%s', bs_note='%s', step=%u, "
        "async_count=%d, step_max_interval=%llu, na_seq=%llu, send_buflen=%u, "
        "recv_buflen=%u, errcode=%d, errstr='%s'",
        static_cast<void*>(this), nr_code_text(nr), na_code_text(na), bsid.c_str(), bs_note.c_str(),
        step.load(), async_count.load(), static_cast<unsigned long long>(step_max_interval),
        static_cast<unsigned long long>(get_na_seq()), send_headlen + send_bodylen,
        recv_headlen + recv_bodylen, errcode, errstr.c_str());
    target->flush();
}

}  // namespace wyxcppnet
