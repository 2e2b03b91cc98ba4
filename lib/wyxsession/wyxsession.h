// Public: one pooled network conversation, shared by every layer of the framework.
#pragma once

#include "log/wyxlog.h"
#include "wyxsession/session_codes.h"
#include "wyxsession/session_handoff.h"

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace wyxcppbase {
class wyxdbi;
}

namespace wyxcppnet {

class wyxmd;
class wyxmodule;
class wyxsock;
class wyxsession;

// (parent session or the session itself, session); an empty callback is never called.
using session_callback = boost::function<void(wyxsession* first, wyxsession* second)>;

// Free value slots and operation slots of a session.
constexpr std::int32_t session_value_count = 32;
constexpr std::int32_t session_async_flag_count = 9;

// Operation slots of async_flags, by kind of operation.
enum session_async_slot : std::int32_t {
    async_slot_connect = 0,
    async_slot_send = 1,
    async_slot_recv = 2,
    async_slot_handshake = 7,
};

// Owned by the transport that created it and reused through its pool: the
// session owns its two buffers and its logger, nothing it points to.
// Fields marked atomic may be touched by several threads at once; the others
// belong to whoever holds the session (the worker holding busy, or the thread
// starting its first operation).
class wyxsession {
public:
    wyxsession();
    virtual ~wyxsession();
    wyxsession(const wyxsession&) = delete;
    wyxsession& operator=(const wyxsession&) = delete;

    // Back to the state of a fresh session; md, module, index, the buffer
    // sizes and capacities and the logger are kept, the buffers zeroed.
    void reset();

    // Puts buflen bytes of body behind the packed head, doubling the send
    // buffer up to max_send_bufsize when it does not fit. A null body only
    // sets send_bodylen. 0, or -1 with nothing changed.
    int set_send_body(const void* body, std::uint32_t bufsize, std::uint32_t buflen);
    // Capacity n for a buffer, keeping its used bytes; new bytes are zero.
    // 0, or -1 with the old buffer kept.
    int init_send_buf(std::uint32_t n);
    int init_recv_buf(std::uint32_t n);

    std::string na_text() const { return na_code_text(na); }
    std::string nr_text() const { return nr_code_text(nr); }

    // Indexes 0 to 31; any other index is refused with a log line.
    void set_value(std::int32_t index, std::uint64_t value);
    // Compare-exchange of async_flags[index] (0 to 8); false when it did not
    // swap or the index is out of range.
    bool test_set_async_flag(std::int32_t index, std::uint64_t expected, std::uint64_t desired);
    // The operation sequence number after adding 1.
    std::uint64_t next_na_seq();
    std::uint64_t get_na_seq() const;

    // Copies, so the dispatcher can run a callback and then clear the field.
    session_callback get_on_connect() const { return on_connect; }
    session_callback get_on_release() const { return on_release; }
    session_callback get_on_finish() const { return on_finish; }

    // Close summary into the calling thread's log target, then a flush; only
    // while logging is on and only when that target holds pending lines.
    void save_dbglog();

    // A field cannot share its accessor's name: the three pointers are the
    // fields m_md, m_sock and m_module, read through these and written directly.
    wyxmd* md() const { return m_md; }
    wyxsock* sock() const { return m_sock; }
    wyxmodule* module() const { return m_module; }

    std::int32_t nr;  // nr_code
    std::int32_t na;  // na_code
    wyxmd* m_md;      // dispatcher of the service; read through md()
    std::string bsid;
    std::string module_bsid;  // bsid the current module was made for
    std::int32_t errcode;     // session_errcode; the first error recorded stays
    std::string errstr;
    std::uint32_t send_state;
    std::uint32_t recv_state;  // 1 head, 2 body
    std::uint8_t recv_body_ready;
    std::uint8_t recv_continue;
    std::uint32_t recv_bytes;
    std::uint32_t send_headlen;
    std::uint32_t send_bodylen;
    std::uint32_t send_bufsize;
    unsigned char* send_buf;  // owned
    std::uint32_t recv_headlen;
    std::uint32_t recv_bodylen;
    std::uint32_t recv_bufsize;
    unsigned char* recv_buf;  // owned
    std::uint32_t init_bufsize;
    std::uint32_t max_send_bufsize;
    std::atomic<std::uint32_t> step;  // 1 connected, 2 sent, 3 received
    std::atomic<std::uint64_t> na_seq;
    std::atomic<std::uint64_t> values[session_value_count];
    wyxcppbase::wyxlog logger;  // the thread's log target while a worker dispatches the session
    std::vector<wyxsession*> children;  // a detached child's entry is null, never erased
    wyxsession* psession;
    std::atomic<std::int32_t> child_count;
    wyxcppbase::wyxdbi* rdbi;
    wyxcppbase::wyxdbi* ldbi;
    std::string url;
    session_callback on_connect;
    session_callback on_release;
    session_callback on_finish;
    std::atomic<std::int32_t> async_count;  // 0 completes the session, -1 recycles it
    std::atomic<std::uint64_t> async_flags[session_async_flag_count];
    bool pclosec;
    std::string bs_note;
    std::atomic<std::uint8_t> busy;
    std::atomic<std::uint8_t> peer_closing;
    wyxmodule* m_module;  // created and deleted by the dispatcher; read through module()
    wyxsock* m_sock;      // deleted by the transport's release_session; read through sock()
    std::uint32_t index;  // position in the transport's session_list; never 0
    std::uint64_t step_max_interval;  // nanoseconds of the monotonic clock
    std::atomic<std::uint32_t> circle_count;
    std::uint32_t connect_timeout;  // seconds
    std::uint32_t send_timeout;
    std::uint32_t recv_timeout;
    session_handoff handoff;  // the dispatcher's; left alone by reset()

private:
    // Shared by the two buffers: capacity n, keeping the first `used` bytes;
    // failures are logged under the caller's name.
    static int _init_buf(const char* caller, unsigned char*& buf, std::uint32_t& bufsize,
                         std::uint32_t used, std::uint32_t n);
};

}  // namespace wyxcppnet
