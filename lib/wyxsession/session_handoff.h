// Public: what a dispatcher keeps in a session for the worker that holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace wyxcppnet {

// While a worker holds a session for a round, the events the framework
// raises for it itself (the holder's own close events, the completions of
// operations the round started) wait here for that worker instead of
// meeting the held session in the queue. Only the dispatcher uses it; the
// fields but peer_missed are read and written under mutex.
struct session_handoff {
    std::mutex mutex;
    bool in_round = false;
    // The session's operation sequence number when the round began, and
    // whether no operation of it was in flight then.
    std::uint64_t round_seq = 0;
    bool nothing_in_flight = false;
    std::vector<std::int32_t> kept;  // na codes, in the order they were raised
    // A peer closing tried to take this session and found it held.
    std::atomic<bool> peer_missed{false};
    // Raised each time the session goes back to the pool.
    std::atomic<std::uint64_t> uses{0};
};

}  // namespace wyxcppnet
