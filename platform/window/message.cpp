/*
 * Carries messages and invoke calls from any thread to window objects on the GUI thread. A call
 * made on the GUI thread dispatches at once. Another thread queues a pending_send under g_mutex,
 * asks the app to run drain through CallAfter, and waits on g_changed while the GUI thread marks
 * it running, then done or failed. Until become_gui_thread runs, every off-thread send fails with
 * ESHUTDOWN; close_sends and leave_gui_thread fail whatever is queued and wake the waiters.
 * Callers learn the reason for a failure through set_last_error.
 */
#include "platform/window/message.h"

#include "platform/os/last_error.h"
#include "platform/window/gui_thread.h"

#include <wx/app.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace window {

namespace {

struct pending_send {
    enum class state { queued, running, done, failed };
    window_handle window = 0;
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    // Points at the caller's function, which lives while send waits on it.
    const std::function<void(window_object&)>* fn = nullptr;  // an invoke instead of a message
    // queued until drain takes it, then running, then done or failed; a timed wait only waits for
    // it to leave queued.
    state status = state::queued;
    std::intptr_t result = 0;
    int error = 0;
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::deque<std::shared_ptr<pending_send>> g_queue;
std::thread::id g_gui_thread;
// Both this and g_open must be true for another thread to queue a send.
bool g_gui_running = false;
bool g_open = false;

void fail_with(int error) {
    switch (error) {
    case EINVAL: set_last_error(EINVAL, "invalid window handle"); break;
    case ETIMEDOUT: set_last_error(ETIMEDOUT, "the window did not answer in time"); break;
    case ESHUTDOWN: set_last_error(ESHUTDOWN, "the window's thread has ended its message loop"); break;
    default: set_last_error(error); break;
    }
}

// GUI thread: runs one send against the live window; false when it is gone.
bool dispatch(pending_send& send) {
    window_object* target = find_window(send.window);
    // A window destroyed between queuing and running fails the send with EINVAL.
    if (!target) return false;
    if (send.fn)
        (*send.fn)(*target);
    else
        send.result = target->window_proc(send.message, send.wparam, send.lparam);
    return true;
}

// GUI thread: runs what other threads queued, oldest first.
void drain() {
    for (;;) {
        std::shared_ptr<pending_send> send;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_queue.empty()) return;
            // Popped and marked running under the same lock, so a timed-out sender taking the lock
            // later sees it begun and waits for it instead of withdrawing it.
            send = g_queue.front();
            g_queue.pop_front();
            send->status = pending_send::state::running;
        }
        g_changed.notify_all();
        // Runs without the lock, because a handler that sends again calls is_gui_thread, which
        // takes g_mutex.
        bool ran = dispatch(*send);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            send->status = ran ? pending_send::state::done : pending_send::state::failed;
            send->error = ran ? 0 : EINVAL;
        }
        g_changed.notify_all();
    }
}

void fail_queued_locked() {
    for (auto& send : g_queue) {
        // Each waiter holds its own shared_ptr, so the entries outlive the clear and their waiters
        // read failed with ESHUTDOWN.
        send->status = pending_send::state::failed;
        send->error = ESHUTDOWN;
    }
    g_queue.clear();
}

// The one road of every send. timeout_ms < 0: wait without limit.
bool send(pending_send& request, long timeout_ms) {
    // A zero or unknown handle fails with EINVAL on either thread, before anything is queued.
    if (request.window == 0 || !window_exists(request.window)) {
        fail_with(EINVAL);
        return false;
    }
    if (is_gui_thread()) {
        if (dispatch(request)) return true;
        fail_with(EINVAL);
        return false;
    }
    // The queue and this waiter share the copy; its result goes back into request only on success.
    auto shared = std::make_shared<pending_send>(request);
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_gui_running || !g_open) {
        lock.unlock();
        fail_with(ESHUTDOWN);
        return false;
    }
    g_queue.push_back(shared);
    // Without an app object nothing schedules drain, and the send waits until another drain runs
    // or the queue is failed.
    if (wxTheApp) wxTheApp->CallAfter(&drain);
    auto begun = [&] { return shared->status != pending_send::state::queued; };
    // E.g. with 200 ms: if drain has not taken it within 200 ms it is withdrawn. Once it is
    // running, the wait below has no limit, so handler time is never counted.
    if (timeout_ms >= 0 &&
        !g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), begun)) {
        // Not begun in time: withdraw it, so it never runs later.
        for (auto it = g_queue.begin(); it != g_queue.end(); ++it)
            if (*it == shared) { g_queue.erase(it); break; }
        lock.unlock();
        fail_with(ETIMEDOUT);
        return false;
    }
    g_changed.wait(lock, [&] {
        return shared->status == pending_send::state::done ||
               shared->status == pending_send::state::failed;
    });
    if (shared->status == pending_send::state::failed) {
        int error = shared->error;
        lock.unlock();
        fail_with(error);
        return false;
    }
    request.result = shared->result;
    return true;
}

}  // namespace

bool is_gui_thread() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Read under the lock because become_gui_thread writes g_gui_thread.
    return g_gui_running && std::this_thread::get_id() == g_gui_thread;
}

std::intptr_t send_message(window_handle window, std::uint32_t message, std::uintptr_t wparam,
                           std::intptr_t lparam) {
    pending_send request;
    request.window = window;
    request.message = message;
    request.wparam = wparam;
    request.lparam = lparam;
    // A failed send answers 0; the reason is left in the last error.
    return send(request, -1) ? request.result : 0;
}

int send_message_timeout(window_handle window, std::uint32_t message, std::uintptr_t wparam,
                         std::intptr_t lparam, unsigned flags, unsigned timeout_ms,
                         std::intptr_t* result) {
    // Only the form whose timeout covers the wait to begin is supported, since a running handler
    // is never interrupted.
    if (!(flags & SMTO_NOTIMEOUTIFNOTHUNG)) {
        set_last_error(EINVAL, "a timeout while the handler runs is not supported");
        return 0;
    }
    pending_send request;
    request.window = window;
    request.message = message;
    request.wparam = wparam;
    request.lparam = lparam;
    if (!send(request, static_cast<long>(timeout_ms))) return 0;
    if (result) *result = request.result;
    return 1;
}

int invoke(window_handle handle, const std::function<void(window_object&)>& fn) {
    pending_send request;
    request.window = handle;
    request.fn = &fn;
    // 0 or -1 only; what fn does is returned through its own captures.
    return send(request, -1) ? 0 : -1;
}

void become_gui_thread() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_gui_thread = std::this_thread::get_id();
    g_gui_running = true;
    g_open = true;
}

void leave_gui_thread() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_gui_running = false;
        g_open = false;
        // Queued sends are failed under the same lock before the waiters are woken.
        fail_queued_locked();
    }
    g_changed.notify_all();
}

void open_sends() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Sets only the gate; with no GUI thread running, sends still fail.
    g_open = true;
}

void close_sends() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_open = false;
        fail_queued_locked();
    }
    g_changed.notify_all();
}

std::size_t queued_sends() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_queue.size();
}

}  // namespace window
}  // namespace platform
