/*
 * Checks that current_thread_id gives the kernel's id for the calling thread, distinct for each
 * thread, and that current_process_id gives the process id.
 */
#include "platform/os/thread_id.h"

#include "platform/os/process_id.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

TEST(current_thread_id, is_the_kernel_thread_id_and_differs_between_threads) {
    const std::uint32_t main_id = platform::current_thread_id();
    // The main thread's kernel id is the process id.
    EXPECT_EQ(main_id, static_cast<std::uint32_t>(getpid()));
    std::uint32_t other_id = 0;
    bool listed = false;
    // join happens before other_id and listed are read, so the thread's writes are visible to the
    // checks below.
    std::thread([&] {
        other_id = platform::current_thread_id();
        // The kernel lists each thread of the process under /proc/self/task/<tid>, so a matching
        // entry shows the id is a kernel thread id.
        listed = std::filesystem::exists("/proc/self/task/" + std::to_string(other_id));
    }).join();
    EXPECT_NE(other_id, main_id);
    EXPECT_TRUE(listed);
}

TEST(current_process_id, is_the_process_id) {
    EXPECT_EQ(platform::current_process_id(), static_cast<std::uint32_t>(getpid()));
}

}  // namespace
