/*
 * Exercises the wyxfile helpers against real files: reading the file version stamped in a binary's
 * version section, cutting the last name out of a path, the start directory and program path, and
 * loading a shared library and its exports. Binaries are built on the fly with elf_image inside a
 * temp_dir, so each version case sets the exact record words. Failing calls are checked through a
 * log_capture made before the call, so the one line the call logs is the message seen. The version
 * failure cases also check that the output argument keeps its old value.
 */
#include "wyxfile/wyxfile.h"

#include "elf_image.h"
#include "lib/log/log_capture.h"
#include "platform/os/dynamic_library.h"
#include "platform/version/version_record.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxcppbase::wyxfile;
using texts = std::vector<std::string>;

// True when prefix is the start of text; compare clamps the length, so a prefix longer than text
// gives false instead of throwing.
bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(wyxfile_version, reads_the_stamped_file_version_of_this_program)
{
    // This program is stamped 1.0.2023.813.
    std::string out = "old";
    // out starts as "old" so the check shows version overwrites it on success.
    ASSERT_EQ(wyxfile::version(wyxfile::module_file_name(), out), 0);
    EXPECT_EQ(out, "1.0.2023.813");
}

TEST(wyxfile_version, file_version_not_product_version_in_16_bit_parts)
{
    test_support::temp_dir dir;
    elf_image::layout l;
    // The first word is the signature, which the failing case below sets to 1. The next two words
    // are the file version, read as 16-bit halves with the high half first: 0xFFFF0000 gives
    // 65535.0 and 0x000A0010 gives 10.16. The last two words, the product version, must not show
    // up in the result.
    l.sections = {{VARNEX_VERSION_SECTION, 1,
                   elf_image::record(0xFEEF04BD, 0xFFFF0000, 0x000A0010, 0x00090009, 0x00090009)}};
    ASSERT_TRUE(dir.write_file("stamped", elf_image::build(l)));
    std::string out;
    ASSERT_EQ(wyxfile::version(dir.file("stamped"), out), 0);
    EXPECT_EQ(out, "65535.0.10.16");
}

TEST(wyxfile_version, failures_log_their_step_and_leave_out_unchanged)
{
    test_support::temp_dir dir;
    elf_image::layout wrong_signature;
    wrong_signature.sections = {{VARNEX_VERSION_SECTION, 1, elf_image::record(1, 1, 1, 1, 1)}};
    ASSERT_TRUE(dir.write_file("wrong", elf_image::build(wrong_signature)));
    ASSERT_TRUE(dir.write_file("text", "not a binary"));

    struct failure_case {
        std::string path;
        std::string line_start;
    };
    // Each case expects one line naming the failing step and the path, with the error number and
    // text in angle brackets. Only the missing file's text is given in full; the others are
    // matched up to the number.
    const failure_case cases[] = {
        // A real shared library that nobody stamped.
        {VARNEX_TEST_PLUGIN, "GetFileVersionInfoSize '" VARNEX_TEST_PLUGIN "' failed <61: "},
        {dir.file("missing"), "GetFileVersionInfoSize '" + dir.file("missing") +
                                  "' failed <2: No such file or directory>"},
        {dir.file("text"), "GetFileVersionInfoSize '" + dir.file("text") + "' failed <8: "},
        {dir.file("wrong"), "VerQueryValue '" + dir.file("wrong") + "' failed <22: "},
    };
    for (const failure_case& c : cases) {
        log_capture log;
        // Seeded so that a failure which wrote to out would show.
        std::string out = "unchanged";
        EXPECT_EQ(wyxfile::version(c.path, out), -1) << c.path;
        EXPECT_EQ(out, "unchanged");
        const texts messages = log.messages();
        // One line only: the call logs once and stops at its first failing step.
        ASSERT_EQ(messages.size(), 1u) << c.path;
        EXPECT_TRUE(starts_with(messages[0], c.line_start)) << messages[0];
        // The line closes with '>' whatever the error text is.
        EXPECT_EQ(messages[0].back(), '>');
    }
}

TEST(wyxfile_filename, last_element_at_either_separator)
{
    struct name_case {
        std::string path;
        std::string name;
    };
    // In "a/b\\c.txt" the split is at the backslash because it comes after the slash. A trailing
    // separator gives ".", and a path made only of separators comes back whole.
    const name_case cases[] = {
        {"a/b/c.txt", "c.txt"},
        {"a\\b\\c.txt", "c.txt"},
        // Whichever separator comes last.
        {"a/b\\c.txt", "c.txt"},
        {"a\\b/c.txt", "c.txt"},
        {"name.zip", "name.zip"},
        {"", ""},
        // The query stays with the name.
        {"http://example.org/files/tool.zip?id=7&x=1", "tool.zip?id=7&x=1"},
        // Ending in a separator that is not the root.
        {"http://example.org/files/", "."},
        {"dir\\", "."},
        // Only separators: the root itself.
        {"/", "/"},
        {"\\", "\\"},
        {"//", "//"},
        {"/top", "top"},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(wyxfile::filename(c.path), c.name) << c.path;
}

TEST(wyxfile_filename, gbk_trail_bytes_are_not_separators)
{
    // "禱" and "穃" end in the byte 0x5C, "眧" in 0x7C.
    const std::string prayer = "禱";
    const std::string other = "穃";
    // These asserts pin the source encoding. Read any other way, the characters would not be two
    // bytes ending in '\\', and the cases below would test nothing.
    ASSERT_EQ(prayer.size(), 2u);
    ASSERT_EQ(prayer[1], '\\');
    ASSERT_EQ(other[1], '\\');

    struct name_case {
        std::string path;
        std::string name;
    };
    // A lead byte is taken together with its trail byte, so only a later real separator counts:
    // prayer + "\\" + other + ".zip" splits at the lone backslash and yields other + ".zip".
    const name_case cases[] = {
        {"downloads/" + prayer + "告.txt", prayer + "告.txt"},
        {"C:\\软件\\" + prayer + other, prayer + other},
        {prayer + "\\" + other + ".zip", other + ".zip"},
        {"a/" + prayer, prayer},
        {"a/" + prayer + "\\", "."},
        {"眧/b", "b"},
        // A lone lead byte at the end is a byte of its own.
        {"a/\x81", "\x81"},
        // A byte that is no lead byte leaves "\" a separator.
        {"a\x7F\\b", "b"},
        // "/" is no trail byte: a lead byte before it leaves it a separator.
        {"a\x81/b", "b"},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(wyxfile::filename(c.path), c.name) << c.path;
}

TEST(wyxfile_dirs, initial_dir_stays_after_the_directory_changes)
{
    const std::string start = std::filesystem::current_path().string();
    const std::string first = wyxfile::initial_dir();
    // The result ends in a backslash even here.
    EXPECT_EQ(first, start + "\\");

    test_support::temp_dir dir;
    // After chdir the result must still be the first directory, so it is taken once and kept.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string after = wyxfile::initial_dir();
    // The directory is restored before the check, so a failed check does not leave later tests, or
    // the temp_dir cleanup, inside the temp directory.
    ASSERT_EQ(::chdir(start.c_str()), 0);
    EXPECT_EQ(after, first);
}

TEST(wyxfile_dirs, module_file_name_is_this_program)
{
    const std::string path = wyxfile::module_file_name();
    // The file name of this test binary itself.
    EXPECT_EQ(std::filesystem::path(path).filename().string(), "wyxfile_test");
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(wyxfile_load, loads_a_library_and_finds_its_export)
{
    log_capture log;
    // The test plugin's only export returns 42.
    wyxfile::module_handle module = wyxfile::load_lib(VARNEX_TEST_PLUGIN);
    ASSERT_NE(module, nullptr);
    void* symbol = wyxfile::load_libapi(module, "wyxfile_test_answer");
    ASSERT_NE(symbol, nullptr);
    auto answer = reinterpret_cast<int (*)()>(symbol);
    EXPECT_EQ(answer(), 42);
    // A successful load and lookup log nothing.
    EXPECT_TRUE(log.lines().empty());

    // A name the library does not export.
    EXPECT_EQ(wyxfile::load_libapi(module, "wyxdbi_create"), nullptr);
    // The failed lookup logs one line that names the symbol.
    texts messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(starts_with(messages[0], "GetProcAddress 'wyxdbi_create' failed <")) << messages[0];
    EXPECT_NE(messages[0].find("wyxdbi_create"), std::string::npos);
    // free_library returns 0 on success; module is not used after this.
    EXPECT_EQ(platform::free_library(module), 0);

    // A null module gives null and one GetProcAddress line naming the symbol, like any other
    // failed lookup.
    EXPECT_EQ(wyxfile::load_libapi(nullptr, "anything"), nullptr);
    messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(starts_with(messages[0], "GetProcAddress 'anything' failed <")) << messages[0];
}

TEST(wyxfile_load, missing_or_broken_library_fails_with_its_line)
{
    test_support::temp_dir dir;
    ASSERT_TRUE(dir.write_file("broken.so", "not a library"));
    // A path that does not exist and a file that is not a library fail the same way: null and one
    // LoadLibrary line ending in '>'.
    for (const std::string& path : {dir.file("missing.so"), dir.file("broken.so")}) {
        log_capture log;
        EXPECT_EQ(wyxfile::load_lib(path), nullptr) << path;
        const texts messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << path;
        EXPECT_TRUE(starts_with(messages[0], "LoadLibrary file '" + path + "' failed <"))
            << messages[0];
        EXPECT_EQ(messages[0].back(), '>');
    }
}

}  // namespace
