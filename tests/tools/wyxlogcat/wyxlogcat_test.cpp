// Runs the real wyxlogcat over files the real logger wrote.
#include "log/wyxlog.h"

#include "log/log_record.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wyxcppbase::wyxlog;

// The built tool's path goes first as argv[0], followed by the files in the order given.
test_support::command_result run_wyxlogcat(const std::vector<std::string>& files) {
    std::vector<std::string> argv{WYXLOGCAT_PATH};
    argv.insert(argv.end(), files.begin(), files.end());
    return test_support::run_command(argv);
}

class wyxlogcat_test : public ::testing::Test {
protected:
    // Logging is switched on through process-wide globals, with a size limit of 1u << 30 bytes (1
    // GiB).
    void SetUp() override {
        ASSERT_TRUE(m_dir.ok());
        wyxcppbase::g_log_enabled = 1;
        wyxcppbase::g_log_max_size = 1u << 30;
    }
    // The globals outlive the fixture, so logging and scrambling are switched back off for later
    // tests.
    void TearDown() override {
        wyxcppbase::g_log_enabled = 0;
        wyxcppbase::g_log_scrambled = 0;
    }

    // Logs lines in two blocks (two loggers) and returns the file's name.
    std::string write_log(const std::string& name, const std::vector<std::string>& messages) {
        wyxlog first;
        wyxlog second;
        first.set_file_name(m_dir.file(name));
        second.set_file_name(m_dir.file(name));
        // Messages alternate between the loggers, both writing into the same file: with five
        // messages, indices 0, 2 and 4 go to first and 1 and 3 go to second.
        for (std::size_t i = 0; i < messages.size(); ++i)
            wyxlog::append(i % 2 ? &second : &first, "a.cpp", "f", 1, "%s", messages[i].c_str());
        // Both loggers are flushed before the name is returned, so the file is complete when
        // wyxlogcat reads it.
        first.flush();
        second.flush();
        return first.file_name();
    }

    test_support::temp_dir m_dir{"wyxlogcat-test"};
};

// The messages mix Chinese text with a pipe and a trailing backslash, a 1023-character line and a
// tab, and each is expected back whole.
const std::vector<std::string> k_messages = {
    "plain ascii", "软件下载失败 | 路径\\", std::string(1023, 'L'), "tab\there", "last"};

TEST_F(wyxlogcat_test, scrambled_log_reads_back_as_the_text_log) {
    wyxcppbase::g_log_scrambled = 1;
    std::string scrambled = write_log("scrambled.log", k_messages);
    test_support::command_result result = run_wyxlogcat({scrambled});
    ASSERT_TRUE(result.ok()) << result.err;
    EXPECT_EQ(result.err, "");

    // Same lines as the decoder finds, one per record.
    wyxcppbase::log_records records =
        wyxcppbase::decode_log_records(test_support::read_file(scrambled));
    std::string expected;
    for (const std::string& line : records.lines)
        expected += line + "\n";
    EXPECT_EQ(result.out, expected);
    for (const std::string& message : k_messages)
        EXPECT_NE(result.out.find("] " + message + "\n"), std::string::npos) << message;
    // Five messages plus one pid line for each of the two loggers gives 7 records.
    EXPECT_EQ(records.lines.size(), k_messages.size() + 2);  // two pid lines
}

TEST_F(wyxlogcat_test, text_log_is_printed_as_it_is) {
    std::string text = write_log("text.log", k_messages);
    test_support::command_result result = run_wyxlogcat({text});
    ASSERT_TRUE(result.ok()) << result.err;
    // A log that is not scrambled is copied to stdout byte for byte.
    EXPECT_EQ(result.out, test_support::read_file(text));
}

TEST_F(wyxlogcat_test, damaged_record_is_reported_with_its_offset) {
    std::string good;
    // A single well-formed record. Each case appends a damaged tail after it, so the damage starts
    // at offset good.size().
    wyxcppbase::append_log_record("2026-Dec-15 11:30:52.123456 [pid:1]", good);
    const struct {
        const char* what;
        std::string tail;
    } cases[] = {
        {"length past the end", std::string("\x40\x00\x00\x00" "short", 9)},
        {"cut length", std::string("\x07\x00", 2)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_dir.write_file("damaged.log", good + c.tail));
        test_support::command_result result = run_wyxlogcat({m_dir.file("damaged.log")});
        // A damaged record gives exit status 1, not the 2 used for read and usage errors.
        EXPECT_EQ(result.exit_code, 1) << c.what;
        EXPECT_NE(result.err.find("damaged record at offset " + std::to_string(good.size())),
                  std::string::npos)
            << c.what << ": " << result.err;
        // The records before the damage are printed, no garbage after them.
        EXPECT_EQ(result.out, "2026-Dec-15 11:30:52.123456 [pid:1]\n") << c.what;
    }
}

TEST_F(wyxlogcat_test, missing_file_and_no_arguments_fail) {
    test_support::command_result missing = run_wyxlogcat({m_dir.file("absent.log")});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("absent.log"), std::string::npos) << missing.err;

    test_support::command_result usage = run_wyxlogcat({});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

TEST_F(wyxlogcat_test, several_files_are_printed_in_order) {
    // Switching g_log_scrambled between the two writes gives one scrambled file and one text file,
    // so a mixed argument list is covered.
    wyxcppbase::g_log_scrambled = 1;
    std::string scrambled = write_log("one.log", {"from one"});
    wyxcppbase::g_log_scrambled = 0;
    std::string text = write_log("two.log", {"from two"});
    test_support::command_result result = run_wyxlogcat({scrambled, text});
    ASSERT_TRUE(result.ok()) << result.err;
    std::string::size_type one = result.out.find("] from one\n");
    std::string::size_type two = result.out.find("] from two\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    // Output follows argument order, so the first file's line comes before the second's.
    EXPECT_LT(one, two);
}

}  // namespace
