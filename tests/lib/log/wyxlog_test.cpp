/*
 * Tests the wyxlog logger from append to the file on disk. append buffers formatted lines in one
 * logger. flush writes them as a block: a pid line, the lines, and in text mode a closing empty
 * line; in scrambled mode each line is a length-prefixed record. Before writing, flush moves the
 * file to a numbered backup once its size reaches g_log_max_size. log_test gives each test a fresh
 * directory and uses log_switches to save and restore the global switches. log_mode_test runs the
 * same cases in both modes. Other tests cover the record encoding, the header layout, the
 * per-thread context, log file names, error text and init.
 */
#include "log/wyxlog.h"

#include "lib/log/log_capture.h"
#include "log/log_key.h"
#include "log/log_record.h"
#include "platform/os/last_error.h"
#include "platform/os/process_id.h"
#include "platform/os/thread_id.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using varnex_test::message_of;
using wyxcppbase::wyxlog;

// Matches a timestamp such as a four-digit year, an English month abbreviation and the day, then
// the time with six fractional digits.
const char k_time[] =
    "\\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{2} "
    "\\d{2}:\\d{2}:\\d{2}\\.\\d{6}";

// Splits on "\n" only, keeping empty lines inside the text; a trailing newline adds no empty last
// element, so "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Every test writes its own files in a fresh directory, with logging on and
// the process-wide switches put back afterwards.
class log_test : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs if the directory could not be made.
    void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

    std::string file(const std::string& name) const { return m_dir.file(name); }

    // The lines of a log file, whichever mode wrote it.
    static std::vector<std::string> log_lines(const std::string& path) {
        // The mode is read from g_log_scrambled at call time, so the lines must be read while the
        // mode that wrote the file is still set.
        std::string contents = test_support::read_file(path);
        if (wyxcppbase::g_log_scrambled != 1)
            return split_lines(contents);
        wyxcppbase::log_records records = wyxcppbase::decode_log_records(contents);
        // A damaged record fails the test, but the lines decoded before it are still returned.
        EXPECT_FALSE(records.damaged) << path;
        return records.lines;
    }

    // Its constructor turns logging on in text mode with a 1 GiB size limit, so files rotate only
    // in tests that lower g_log_max_size.
    varnex_test::log_switches m_switches;
    test_support::temp_dir m_dir{"wyxlog-test"};
};

// Both file modes, for the cases whose outcome must not depend on the mode.
class log_mode_test : public log_test, public ::testing::WithParamInterface<unsigned char> {
protected:
    void SetUp() override {
        log_test::SetUp();
        // Runs after the base SetUp has saved the switches, so log_switches restores the mode when
        // the test ends.
        wyxcppbase::g_log_scrambled = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(modes, log_mode_test, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<unsigned char>& info) {
                             // Gives the instances readable suffixes instead of 0 and 1.
                             return info.param == 1 ? std::string("scrambled")
                                                    : std::string("text");
                         });

TEST_P(log_mode_test, message_length_limit_is_1023_characters) {
    // 256, 512 and 1024 are where the message buffer grows.
    const struct {
        std::size_t length;
        bool logged;
    } cases[] = {{0, true},     {255, true},   {256, true},    {511, true},  {512, true},
                 {1023, true},  {1024, false}, {1025, false},  {2047, false}, {2048, false},
                 {5000, false}};
    // Each case uses a fresh logger and its own file, so a dropped message cannot be hidden by an
    // earlier case's output.
    for (const auto& c : cases) {
        wyxlog log;
        log.set_file_name(file("limit" + std::to_string(c.length) + ".log"));
        std::string message(c.length, 'm');
        wyxlog::append(&log, "a.cpp", "f", 1, "%s", message.c_str());
        // A message of 1024 characters or more is dropped whole: nothing is buffered, so is_empty
        // stays true.
        EXPECT_EQ(log.is_empty(), !c.logged) << c.length;
        log.flush();
        std::vector<std::string> lines = log_lines(log.file_name());
        if (c.logged) {
            ASSERT_GE(lines.size(), 2u) << c.length;
            // lines[0] is the block's pid line, so the message is on lines[1].
            EXPECT_EQ(message_of(lines[1]), message) << c.length;
        } else {
            // With nothing buffered, flush creates no file.
            EXPECT_FALSE(exists(log.file_name())) << c.length;
        }
    }
}

TEST_P(log_mode_test, long_message_built_from_arguments_is_formatted_whole) {
    wyxlog log;
    log.set_file_name(file("args.log"));
    std::string part(300, 'p');
    // Each part is longer than the first 256-byte buffer, so the formatter must be able to run
    // again with the same arguments; the result is 300 + 5 + 300 + 2 = 607 characters, under the
    // 1023 limit.
    wyxlog::append(&log, "a.cpp", "f", 1, "%s|%d|%s|%u", part.c_str(), -42, part.c_str(), 7u);
    log.flush();
    std::vector<std::string> lines = log_lines(log.file_name());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(message_of(lines[1]), part + "|-42|" + part + "|7");
}

TEST_P(log_mode_test, flush_with_nothing_pending_writes_nothing) {
    wyxlog log;
    log.set_file_name(file("empty.log"));
    log.flush();
    EXPECT_FALSE(exists(log.file_name()));

    // Nor does it add a pid line to a file that exists.
    wyxlog::append(&log, "a.cpp", "f", 1, "one");
    log.flush();
    // Measured after the first real flush, so the second flush, with nothing pending, must leave
    // the size unchanged.
    auto size = std::filesystem::file_size(log.file_name());
    log.flush();
    EXPECT_EQ(std::filesystem::file_size(log.file_name()), size);
}

TEST_P(log_mode_test, flush_with_logging_off_writes_nothing_but_empties) {
    wyxlog log;
    log.set_file_name(file("off.log"));
    wyxlog::append(&log, "a.cpp", "f", 1, "kept while off");
    ASSERT_FALSE(log.is_empty());
    // The buffered line is discarded at flush and never reaches the disk.
    wyxcppbase::g_log_enabled = 0;
    log.flush();
    EXPECT_TRUE(log.is_empty());
    EXPECT_FALSE(exists(log.file_name()));

    // Only exactly 1 means on.
    wyxlog::append(&log, "a.cpp", "f", 1, "two means off");
    // The message was buffered while the switch was still 1; the flush runs with it set to 2.
    wyxcppbase::g_log_enabled = 2;
    log.flush();
    EXPECT_TRUE(log.is_empty());
    EXPECT_FALSE(exists(log.file_name()));
}

TEST_P(log_mode_test, two_loggers_write_two_blocks_each_with_its_pid_line) {
    // Both loggers write to one path, so the file shows one block per logger, in the order of
    // their flushes.
    const std::string path = file("blocks.log");
    wyxlog first;
    wyxlog second;
    first.set_file_name(path);
    second.set_file_name(path);
    wyxlog::append(&first, "a.cpp", "f", 1, "first %d", 1);
    wyxlog::append(&first, "a.cpp", "f", 2, "first %d", 2);
    wyxlog::append(&second, "b.cpp", "g", 3, "second %d", 1);
    first.flush();
    second.flush();

    std::vector<std::string> lines = log_lines(path);
    // The pid line holds only the timestamp and this process's id.
    const std::regex pid_line(std::string("^") + k_time + " \\[pid:" +
                              std::to_string(platform::current_process_id()) + "\\]$");
    std::vector<std::string> expected_messages;
    if (GetParam() == 1) {
        // Scrambled mode: two pid records plus three message records, with no empty lines between
        // blocks.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_TRUE(std::regex_match(lines[0], pid_line)) << lines[0];
        EXPECT_EQ(message_of(lines[1]), "first 1");
        EXPECT_EQ(message_of(lines[2]), "first 2");
        EXPECT_TRUE(std::regex_match(lines[3], pid_line)) << lines[3];
        EXPECT_EQ(message_of(lines[4]), "second 1");
    } else {
        // Each text block ends with an empty line; line ends are "\n" alone.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_TRUE(std::regex_match(lines[0], pid_line)) << lines[0];
        EXPECT_EQ(message_of(lines[1]), "first 1");
        EXPECT_EQ(message_of(lines[2]), "first 2");
        EXPECT_EQ(lines[3], "");
        EXPECT_TRUE(std::regex_match(lines[4], pid_line)) << lines[4];
        EXPECT_EQ(message_of(lines[5]), "second 1");
        EXPECT_EQ(lines[6], "");
        // Text mode writes no carriage returns on any platform.
        EXPECT_EQ(test_support::read_file(path).find('\r'), std::string::npos);
    }
}

TEST_F(log_test, scrambled_record_is_length_then_line_xored_with_the_key) {
    wyxcppbase::g_log_scrambled = 1;
    wyxlog log;
    log.set_file_name(file("records.log"));
    // The message contains "|" and ends in a backslash, so the decoded text must keep every byte
    // of the input unchanged.
    wyxlog::append(&log, "a.cpp", "f", 1, "%s", "文件下载 | 失败\\");  // GBK bytes
    wyxlog::append(&log, "a.cpp", "f", 2, "%s", std::string(1000, 'k').c_str());
    log.flush();

    std::string contents = test_support::read_file(log.file_name());
    wyxcppbase::log_records records = wyxcppbase::decode_log_records(contents);
    ASSERT_FALSE(records.damaged);
    ASSERT_EQ(records.lines.size(), 3u);
    std::size_t expected_size = 0;
    for (const std::string& line : records.lines)
        expected_size += 4 + line.size();
    // Shows the file is nothing but records, each a 4-byte length followed by that many data
    // bytes, with no padding or separators.
    EXPECT_EQ(contents.size(), expected_size);
    EXPECT_EQ(message_of(records.lines[1]), "文件下载 | 失败\\");
    EXPECT_EQ(message_of(records.lines[2]), std::string(1000, 'k'));

    // The data of a record is the line XORed with the key, index restarting
    // at 0 for each record: scrambling the stored bytes again gives the line.
    const std::string& line = records.lines[0];
    // Only the first length byte is compared; for this pid line, which is under 256 bytes, that
    // byte holds the whole length, and the lower byte comes first.
    ASSERT_EQ(static_cast<unsigned char>(contents[0]), line.size());
    unsigned char buffer[2048] = {};
    unsigned length = 0;
    // XOR with the same key is its own inverse, so scrambling the stored data once more gives back
    // the plain line.
    ASSERT_EQ(wyxlog::scramble(contents.substr(4, line.size()), buffer, &length), 0);
    EXPECT_EQ(length, line.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), line);
}

TEST(wyxlog_scramble, rejects_null_output_and_lines_of_2048_bytes) {
    // 2048 bytes is enough, because scramble refuses input of 2048 bytes or more.
    unsigned char buffer[2048];
    unsigned length = 12345;
    EXPECT_EQ(wyxlog::scramble("x", nullptr, &length), -1);
    EXPECT_EQ(wyxlog::scramble(std::string(2048, 'x'), buffer, &length), -1);
    // A rejected call leaves the length it was given untouched.
    EXPECT_EQ(length, 12345u);
    EXPECT_EQ(wyxlog::scramble(std::string(2047, 'x'), buffer, &length), 0);
    EXPECT_EQ(length, 2047u);
    // A null length pointer is accepted, and an empty line succeeds.
    EXPECT_EQ(wyxlog::scramble("", buffer, nullptr), 0);
}

TEST(log_records, decoding_stops_at_a_damaged_record_and_names_its_offset) {
    std::string good;
    // 4 length bytes plus 8 data bytes; with the empty record that follows, good is 16 bytes long.
    wyxcppbase::append_log_record("line one", good);  // 12 bytes
    wyxcppbase::append_log_record("", good);          // 4 bytes
    const struct {
        const char* what;
        std::string tail;
        std::size_t lines;
        bool damaged;
    } cases[] = {
        {"whole file", "", 2, false},
        {"length runs past the end", std::string("\x09\x00\x00\x00" "abc", 7), 2, true},
        {"cut inside the length", std::string("\x01\x00", 2), 2, true},
        {"length of 2048", std::string("\x00\x08\x00\x00", 4) + std::string(2048, 'z'), 2,
         true},
        {"huge length", std::string("\xff\xff\xff\xff", 4), 2, true},
    };
    for (const auto& c : cases) {
        wyxcppbase::log_records records = wyxcppbase::decode_log_records(good + c.tail);
        ASSERT_EQ(records.lines.size(), c.lines) << c.what;
        EXPECT_EQ(records.lines[0], "line one") << c.what;
        EXPECT_EQ(records.lines[1], "") << c.what;
        EXPECT_EQ(records.damaged, c.damaged) << c.what;
        if (c.damaged) {
            // The offset is 16, where the bad record starts; the two good records before it are
            // still returned.
            EXPECT_EQ(records.damaged_offset, good.size()) << c.what;
        }
    }
}

TEST(log_records, key_index_restarts_in_step_over_long_data) {
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string out(data.size(), '\0');
    wyxcppbase::apply_log_key(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                              reinterpret_cast<unsigned char*>(&out[0]));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Over 5000 bytes, the key index must wrap to 0 every k_log_key_size bytes.
        ASSERT_EQ(static_cast<unsigned char>(out[i]),
                  static_cast<unsigned char>(data[i]) ^
                      wyxcppbase::k_log_key[i % wyxcppbase::k_log_key_size])
            << i;
    }
}

// Writes a file of exactly size bytes.
void write_bytes(const std::string& path, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // In a void helper, ASSERT_NE returns only from the helper; the calling test goes on and fails
    // later, at its own checks.
    ASSERT_NE(out, nullptr);
    std::string bytes(size, 'o');
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// Rotation happens when the existing file's size is at or above the limit before the block is
// written: 999 bytes appends, while 1000 and 1001 move the file first.
TEST_P(log_mode_test, rotates_when_the_file_reaches_the_limit_exactly) {
    const unsigned limit = 1000;
    wyxcppbase::g_log_max_size = limit;
    const struct {
        const char* name;
        std::size_t size;
        bool rotates;
    } cases[] = {{"below.log", limit - 1, false}, {"at.log", limit, true},
                 {"above.log", limit + 1, true}};
    for (const auto& c : cases) {
        wyxlog log;
        log.set_file_name(file(c.name));
        write_bytes(log.file_name(), c.size);
        wyxlog::append(&log, "a.cpp", "f", 1, "after");
        log.flush();
        // The first backup is the file name with "0" appended.
        const std::string backup = log.file_name() + "0";
        EXPECT_EQ(exists(backup), c.rotates) << c.name;
        auto size = std::filesystem::file_size(log.file_name());
        if (c.rotates) {
            // The backup holds exactly the bytes that were there before, and the new file holds
            // only the new block.
            EXPECT_EQ(std::filesystem::file_size(backup), c.size) << c.name;
            EXPECT_LT(size, 200u) << c.name;  // started anew with this block only
        } else {
            EXPECT_GT(size, c.size) << c.name;
        }
    }
}

TEST_P(log_mode_test, rotation_fills_backups_then_goes_back_to_backup_0) {
    // Every flush after the first finds the file at the limit.
    wyxcppbase::g_log_max_size = 1;
    wyxlog log;
    log.set_file_name(file("rotate.log"));
    const std::string name = log.file_name();
    auto flush_block = [&](int block) {
        wyxlog::append(&log, "a.cpp", "f", 1, "block %d", block);
        log.flush();
    };
    // Takes the first message of a file, or "(none)" if there is no such line.
    auto block_in = [&](const std::string& path) {
        std::vector<std::string> lines = log_lines(path);
        return lines.size() >= 2 ? message_of(lines[1]) : std::string("(none)");
    };

    flush_block(1);
    std::vector<int> indexes;
    for (int block = 2; block <= 6; ++block) {
        flush_block(block);
        // The index of the next backup to use; after four rotations it wraps from 3 back to 0, so
        // backups 0 to 3 exist.
        indexes.push_back(wyxcppbase::g_log_rotation[name]);
        if (block == 5) {
            // Rotations 1 to 4 done: backups hold what rotations 4, 3, 2, 1 moved.
            EXPECT_EQ(block_in(name), "block 5");
            EXPECT_EQ(block_in(name + "0"), "block 4");
            EXPECT_EQ(block_in(name + "1"), "block 3");
            EXPECT_EQ(block_in(name + "2"), "block 2");
            EXPECT_EQ(block_in(name + "3"), "block 1");
        }
    }
    EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3, 0, 1}));
    // Rotation 5 starts at index 0 again and replaces backup 0 only.
    EXPECT_EQ(block_in(name), "block 6");
    EXPECT_EQ(block_in(name + "0"), "block 5");
    EXPECT_EQ(block_in(name + "1"), "block 3");
    EXPECT_EQ(block_in(name + "2"), "block 2");
    EXPECT_EQ(block_in(name + "3"), "block 1");
    // With the index wrapped, no fifth backup is ever made.
    EXPECT_FALSE(exists(name + "4"));
}

// Parses "w<thread> b<block> l<line>" messages.
bool parse_message(const std::string& message, int& thread, int& block, int& line) {
    // True only when all three numbers were read.
    return std::sscanf(message.c_str(), "w%d b%d l%d", &thread, &block, &line) == 3;
}

TEST_P(log_mode_test, concurrent_flushes_write_whole_blocks) {
    constexpr int k_threads = 8;
    constexpr int k_blocks = 150;
    constexpr int k_lines = 5;
    const std::string path = file("threads.log");
    // Threads that have no context of their own log to g_log_default, so it is pointed at the
    // shared file.
    wyxcppbase::g_log_default.set_file_name(path);

    // Half of the threads log into loggers of their own, as sessions do; the
    // other half share the shared logger, as threads without a target do.
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t, &path] {
            wyxlog own;
            own.set_file_name(path);
            // Even threads log into their own logger; odd threads get the shared default, because
            // a new thread starts with no context set.
            wyxlog* target = t % 2 == 0 ? &own : wyxlog::get_context();
            for (int b = 0; b < k_blocks; ++b) {
                for (int l = 0; l < k_lines; ++l)
                    wyxlog::append(target, "a.cpp", "f", 1, "w%d b%d l%d", t, b, l);
                // One flush per block of five lines, so each own logger writes 150 separate
                // blocks.
                target->flush();
            }
            // Clears this thread's context before the thread ends; own goes out of scope right
            // after.
            wyxlog::release_context();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::string> lines = log_lines(path);
    const std::regex pid_line(std::string("^") + k_time + " \\[pid:\\d+\\]$");
    std::set<std::tuple<int, int, int>> seen;
    std::size_t i = 0;
    int own_blocks = 0;
    while (i < lines.size()) {
        // Each block must open with a pid line; a block split by another thread's write would fail
        // here.
        ASSERT_TRUE(std::regex_match(lines[i], pid_line)) << "line " << i << ": " << lines[i];
        ++i;
        // An own logger's block holds exactly its five lines, in order.
        int first_thread = -1;
        int first_block = -1;
        int count = 0;
        // A block ends at an empty line in text mode, or at the next pid record in scrambled mode.
        for (; i < lines.size() && !lines[i].empty() && lines[i].find("[pid:") == std::string::npos;
             ++i, ++count) {
            int t, b, l;
            ASSERT_TRUE(parse_message(message_of(lines[i]), t, b, l)) << lines[i];
            // The set catches a line written twice; the final count catches a line lost.
            EXPECT_TRUE(seen.emplace(t, b, l).second) << "written twice: " << lines[i];
            if (count == 0) {
                first_thread = t;
                first_block = b;
            }
            // Only even threads use their own loggers, so the first line's thread tells which
            // logger wrote the block; lines from odd threads can mix inside a shared-logger block.
            if (first_thread % 2 == 0) {
                EXPECT_EQ(t, first_thread) << lines[i];
                EXPECT_EQ(b, first_block) << lines[i];
                EXPECT_EQ(l, count) << lines[i];
            }
        }
        EXPECT_GT(count, 0);
        if (first_thread % 2 == 0) {
            EXPECT_EQ(count, k_lines);
            ++own_blocks;
        }
        if (GetParam() == 0) {
            ASSERT_LT(i, lines.size());
            EXPECT_EQ(lines[i], "");
            ++i;
        }
    }
    // 4 threads times 150 blocks gives 600 own-logger blocks.
    EXPECT_EQ(own_blocks, k_threads / 2 * k_blocks);
    // 8 x 150 x 5 = 6000 distinct lines in all.
    EXPECT_EQ(seen.size(), std::size_t(k_threads * k_blocks * k_lines));
}

TEST_F(log_test, thread_ending_without_release_leaves_shared_logger_intact) {
    wyxcppbase::g_log_default.set_file_name(file("shared.log"));
    wyxlog own;
    own.set_file_name(file("own.log"));
    std::thread([&own] {
        // Logged before the thread sets a context, so the line goes to the shared logger.
        WYXLOG("from the ending thread %d", 1);
        wyxlog::set_context(&own);
        WYXLOG("into the own logger");
        // ends without release_context
    }).join();

    // The thread ended without releasing its context, yet both loggers still hold their buffered
    // lines.
    EXPECT_FALSE(wyxcppbase::g_log_default.is_empty());
    EXPECT_FALSE(own.is_empty());
    WYXLOG_FLUSH("from the main thread");
    std::vector<std::string> lines = log_lines(file("shared.log"));
    // Text mode: the pid line, two messages and the closing empty line, as one block.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(message_of(lines[1]), "from the ending thread 1");
    EXPECT_EQ(message_of(lines[2]), "from the main thread");
    own.flush();
    lines = log_lines(file("own.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(message_of(lines[1]), "into the own logger");
}

TEST_F(log_test, context_is_per_thread_and_defaults_to_the_shared_logger) {
    wyxlog own;
    // Before any set_context, a thread's context is the shared logger.
    EXPECT_EQ(wyxlog::get_context(), &wyxcppbase::g_log_default);
    wyxlog::set_context(&own);
    EXPECT_EQ(wyxlog::get_context(), &own);
    wyxlog* seen_by_other = nullptr;
    std::thread([&seen_by_other] { seen_by_other = wyxlog::get_context(); }).join();
    // set_context on this thread does not change what another thread sees.
    EXPECT_EQ(seen_by_other, &wyxcppbase::g_log_default);
    wyxlog::release_context();
    // release_context brings this thread back to the shared logger.
    EXPECT_EQ(wyxlog::get_context(), &wyxcppbase::g_log_default);
}

}  // namespace

namespace probe_ns {

struct probe {
    // Passes the real __FILE__ and __PRETTY_FUNCTION__, so the header must cut both as it does for
    // the macros.
    void member(wyxlog* log) const { wyxlog::append(log, __FILE__, __PRETTY_FUNCTION__, 77, "m"); }
};

}  // namespace probe_ns

namespace {

TEST_F(log_test, header_carries_time_thread_file_function_and_line) {
    const struct {
        const char* source;
        const char* component;
    } sources[] = {{"/src/lib/log/wyxlog.cpp", "wyxlog.cpp"},
                   {"C:\\src\\lib\\wyxfile.cpp", "wyxfile.cpp"},
                   {"src\\mixed/dir\\md.cpp", "md.cpp"},
                   {"plain.cpp", "plain.cpp"},
                   {"dir/", ""}};
    const std::string tid = std::to_string(platform::current_thread_id());
    for (const auto& s : sources) {
        wyxlog log;
        log.set_file_name(file("header.log"));
        wyxlog::append(&log, s.source, "int wyxcppbase::wyxstring::format(std::string&, const char*, ...)",
                       4242, "msg %s", "x");
        log.flush();
        std::vector<std::string> lines = log_lines(log.file_name());
        ASSERT_GE(lines.size(), 2u);
        // All cases write to the same file, and in text mode each block ends with an empty line,
        // so the message just written is second from last.
        const std::string& line = lines[lines.size() - 2];
        const std::regex header(std::string("^") + k_time + " tid:" + tid + " \\[" +
                                s.component + ":wyxcppbase::wyxstring::format:4242\\] msg x$");
        EXPECT_TRUE(std::regex_match(line, header)) << line;
    }

    // Through the real __PRETTY_FUNCTION__ of a member.
    wyxlog log;
    log.set_file_name(file("member.log"));
    probe_ns::probe().member(&log);
    log.flush();
    std::vector<std::string> lines = log_lines(log.file_name());
    ASSERT_GE(lines.size(), 2u);
    // __FILE__ is cut to its file name, and the signature to probe_ns::probe::member.
    EXPECT_NE(lines[1].find(" [wyxlog_test.cpp:probe_ns::probe::member:77] m"), std::string::npos)
        << lines[1];
}

TEST_F(log_test, header_too_long_for_its_buffer_keeps_1023_bytes_and_the_message) {
    wyxlog log;
    log.set_file_name(file("long_header.log"));
    const std::string function(1100, 'f');
    // A function name of 1100 bytes makes the header longer than its buffer.
    wyxlog::append(&log, "a.cpp", function.c_str(), 1, "msg");
    log.flush();
    std::vector<std::string> lines = log_lines(log.file_name());
    ASSERT_GE(lines.size(), 2u);
    // The header is cut to 1023 bytes and the whole message follows it: 1023 + 3 = 1026.
    EXPECT_EQ(lines[1].size(), 1023u + 3u);
    EXPECT_EQ(lines[1].substr(1023), "msg");
    EXPECT_NE(lines[1].find(" [a.cpp:ffff"), std::string::npos);
}

TEST_F(log_test, file_name_follows_the_executable) {
    const struct {
        const char* executable;
        const char* log_name;
    } cases[] = {{"/opt/varnex/varnex.client", "/opt/varnex/varnex.client.log"},
                 {"/opt/varnex/varnex.client.exe", "/opt/varnex/varnex.client.log"},
                 {"/opt/tool.EXE", "/opt/tool.EXE.log"},
                 {".exe", ".exe.log"},
                 {"", "wyxdbglog.log"}};
    for (const auto& c : cases)
        EXPECT_EQ(wyxlog::file_name_for(c.executable), c.log_name) << c.executable;

    std::string executable;
    ASSERT_EQ(wyxlog::module_path(executable), 0);
    // default_file_name is the running executable's path from module_path, plus ".log".
    EXPECT_EQ(wyxlog::default_file_name(), executable + ".log");

    // A logger without a name takes the default one at its first flush.
    wyxcppbase::g_log_enabled = 0;
    wyxlog log;
    wyxlog::append(&log, "a.cpp", "f", 1, "x");
    log.flush();
    // After a flush with logging off, the logger still has no file name.
    EXPECT_EQ(log.file_name(), "");
}

TEST(wyxlog_last_error_text, is_english_and_unknown_without_text) {
    const struct {
        int code;
        const char* text;
        const char* expected;
    } cases[] = {{ENOENT, nullptr, "No such file or directory"},
                 {0, nullptr, "unknown"},
                 {987654, nullptr, "unknown"},
                 {-1, "loader said no\r\n", "loader said no"},
                 {-1, "one end\n\n\n", "one end\n"}};
    for (const auto& c : cases) {
        if (c.text)
            platform::set_last_error(c.code, c.text);
        else
            platform::set_last_error(c.code);
        EXPECT_EQ(wyxlog::last_error_text(), c.expected) << c.code;
    }
}

// Runs init with the environment naming a locale that is not installed.
TEST(wyxlog_init, switches_logging_on_and_survives_a_missing_locale) {
    ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    // The argument is not used by any of the checks below.
    wyxlog::init("ignored");
    ::unsetenv("LC_ALL");
    EXPECT_EQ(wyxcppbase::g_log_enabled, 1);
    // init sets a 2 MiB size limit (2097152 bytes) and four backups.
    EXPECT_EQ(wyxcppbase::g_log_max_size, 2097152u);
    EXPECT_EQ(wyxcppbase::g_log_rotate_count, 4);
    // init adds a rotation index entry for the default log file.
    EXPECT_EQ(wyxcppbase::g_log_rotation.count(wyxlog::default_file_name()), 1u);
    // The locale LC_ALL names does not exist, so init falls back to the "C" locale instead of
    // failing.
    EXPECT_EQ(std::locale().name(), "C");
    // This test has no log_switches fixture, so it turns logging off again itself.
    wyxcppbase::g_log_enabled = 0;
}

}  // namespace
