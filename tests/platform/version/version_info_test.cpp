/*
 * Tests the version-stamp reader. version_info_size gives the size of an ELF file's version
 * section, version_info_read copies that section into a caller's buffer, and version_info_query
 * parses the bytes into a version_record. read_record runs the three steps in that order and
 * reports the first failing step with last_error_code. Synthetic images from elf_image::build
 * cover 32 and 64 bit, both byte orders, extended numbering and many corrupted variants, each with
 * its expected step and errno. Real files cover this program, an unstamped library, a FIFO, a
 * missing path and a directory.
 */
#include "platform/version/version_info.h"

#include "elf_image.h"
#include "platform/os/last_error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using platform::version_record;

const std::uint32_t k_signature = platform::k_version_signature;

// Reads a file's record through all three steps; the step that failed and
// the last error code otherwise.
struct read_result {
    // For example, step 1 with ENODATA means the file has no version section.
    int failed_step = 0;  // 0 none, 1 size, 2 read, 3 record
    int error = 0;
    version_record record{};
};

read_result read_record(const std::string& path)
{
    read_result result;
    const std::size_t size = platform::version_info_size(path);
    // A size of 0 is how version_info_size signals failure.
    if (size == 0) {
        result.failed_step = 1;
        result.error = platform::last_error_code();
        return result;
    }
    // The buffer is exactly the reported size. One byte less is refused with ERANGE, as the last
    // test shows.
    std::vector<char> buffer(size);
    if (!platform::version_info_read(path, buffer.data(), buffer.size())) {
        result.failed_step = 2;
        result.error = platform::last_error_code();
        return result;
    }
    if (!platform::version_info_query(buffer.data(), buffer.size(), result.record)) {
        result.failed_step = 3;
        result.error = platform::last_error_code();
    }
    return result;
}

elf_image::layout with_version(const std::string& bytes, bool is64 = true, bool big = false)
{
    elf_image::layout l;
    l.is64 = is64;
    l.big_endian = big;
    // The version section sits between two others. After the null entry 0 and .text at 1, its
    // header is entry 2 of the section table, which the patch offsets below rely on.
    l.sections = {{".text", 1, "code"}, {VARNEX_VERSION_SECTION, 1, bytes}, {".data", 1, "d"}};
    return l;
}

std::string good_record(bool big = false)
{
    // The words are written in the image's byte order. The parsed fields must match them whatever
    // that order is, as the format tests check.
    return elf_image::record(k_signature, 0x00010002, 0x00030004, 0x00050006, 0x00070008, big);
}

TEST(version_info, reads_the_stamp_of_this_test_program)
{
    // The test program is stamped 65535.2.3.40000 and linked with
    // --gc-sections, so this also shows the record survives linking.
    const read_result result = read_record("/proc/self/exe");
    ASSERT_EQ(result.failed_step, 0) << result.error;
    EXPECT_EQ(result.record.signature, k_signature);
    EXPECT_EQ(result.record.file_version_ms, 0xFFFF0002u);
    EXPECT_EQ(result.record.file_version_ls, 0x00039C40u);
    EXPECT_EQ(result.record.product_version_ms, 0xFFFF0002u);
    EXPECT_EQ(result.record.product_version_ls, 0x00039C40u);
}

TEST(version_info, unstamped_shared_library_has_no_record)
{
    const read_result result = read_record(VARNEX_UNSTAMPED_LIBRARY);
    EXPECT_EQ(result.failed_step, 1);
    // An unstamped file fails at the size step with ENODATA, the same error as the synthetic image
    // without the section.
    EXPECT_EQ(result.error, ENODATA);
}

TEST(version_info, reads_32_and_64_bit_files_of_either_byte_order)
{
    struct format_case {
        const char* comment;
        bool is64;
        bool big;
        bool extended;
    };
    const format_case cases[] = {
        {"64-bit little-endian", true, false, false},
        {"64-bit big-endian", true, true, false},
        {"32-bit little-endian", false, false, false},
        {"32-bit big-endian", false, true, false},
        {"64-bit, counts kept in section 0", true, false, true},
        {"32-bit big-endian, counts kept in section 0", false, true, true},
    };
    test_support::temp_dir dir;
    for (const format_case& c : cases) {
        // The record's bytes follow the image's byte order, so a big-endian case checks that the
        // reader converts them.
        elf_image::layout l = with_version(good_record(c.big), c.is64, c.big);
        l.extended_numbering = c.extended;
        ASSERT_TRUE(dir.write_file("image", elf_image::build(l)));
        const read_result result = read_record(dir.file("image"));
        ASSERT_EQ(result.failed_step, 0) << c.comment << " error " << result.error;
        EXPECT_EQ(result.record.file_version_ms, 0x00010002u) << c.comment;
        EXPECT_EQ(result.record.file_version_ls, 0x00030004u) << c.comment;
        EXPECT_EQ(result.record.product_version_ms, 0x00050006u) << c.comment;
        EXPECT_EQ(result.record.product_version_ls, 0x00070008u) << c.comment;
    }
}

TEST(version_info, broken_or_foreign_files_fail_cleanly_at_their_step)
{
    const std::string good = elf_image::build(with_version(good_record()));
    // The table offset lets patched address fields inside individual section entries.
    const std::uint64_t table = elf_image::section_table_offset(good, true, false);

    auto patched = [&](std::size_t at, std::uint64_t value, int width) {
        std::string image = good;
        elf_image::put(image, at, value, width, false);
        return image;
    };
    elf_image::layout nobits = with_version(good_record());
    // Type 8 is SHT_NOBITS, so the section has a size but no bytes in the file.
    nobits.sections[1].type = 8;
    elf_image::layout without = with_version(good_record());
    // Index 1 of sections is the version section, so this image lacks it entirely.
    without.sections.erase(without.sections.begin() + 1);
    elf_image::layout extended = with_version(good_record());
    extended.extended_numbering = true;
    std::string huge_count = elf_image::build(extended);
    // With extended numbering, section 0's size field (offset 32 in a 64-bit entry) holds the
    // section count. 1 << 40 makes that count far larger than the file.
    elf_image::put(huge_count, elf_image::section_table_offset(huge_count, true, false) + 32,
                   std::uint64_t(1) << 40, 8, false);

    struct broken_case {
        const char* comment;
        std::string bytes;
        int step;
        int error;
    };
    // 64-bit entries are 64 bytes, so table + 128 + 24 is entry 2's offset field and + 32 is its
    // size field. 0x3A is the entry size, 0x3E the name-table index and 0x28 the table offset.
    // Byte 4 is the ELF class, for which only 1 and 2 are built.
    const broken_case cases[] = {
        {"empty file", "", 1, ENOEXEC},
        {"text file", std::string(200, 'x'), 1, ENOEXEC},
        {"archive", "!<arch>\n" + std::string(100, ' '), 1, ENOEXEC},
        {"ELF header only", good.substr(0, 64), 1, ENOEXEC},
        {"section table cut short", good.substr(0, table + 100), 1, ENOEXEC},
        {"no version section", elf_image::build(without), 1, ENODATA},
        {"version section without file bytes", elf_image::build(nobits), 1, ENODATA},
        {"version section beyond the end", patched(table + 64 * 2 + 24, 1u << 30, 8), 1, ENOEXEC},
        {"section size beyond the end", patched(table + 64 * 2 + 32, ~0ull, 8), 1, ENOEXEC},
        {"name table index out of range", patched(0x3E, 200, 2), 1, ENOEXEC},
        {"section entries too small", patched(0x3A, 10, 2), 1, ENOEXEC},
        {"section table offset beyond the end", patched(0x28, ~0ull - 10, 8), 1, ENOEXEC},
        {"absurd section count in section 0", huge_count, 1, ENOEXEC},
        {"unknown ELF class", patched(4, 7, 1), 1, ENOEXEC},
        {"record cut short", elf_image::build(with_version(good_record().substr(0, 12))), 3, EINVAL},
        {"wrong signature",
         elf_image::build(with_version(elf_image::record(0x12345678, 1, 2, 3, 4))), 3, EINVAL},
    };
    test_support::temp_dir dir;
    for (const broken_case& c : cases) {
        ASSERT_TRUE(dir.write_file("image", c.bytes));
        const read_result result = read_record(dir.file("image"));
        EXPECT_EQ(result.failed_step, c.step) << c.comment;
        EXPECT_EQ(result.error, c.error) << c.comment;
        // Every failure leaves a non-empty error text.
        EXPECT_NE(platform::last_error_text(), "") << c.comment;
    }
}

TEST(version_info, missing_file_directory_and_fifo_fail_without_blocking)
{
    test_support::temp_dir dir;
    // Opening a FIFO for reading blocks until a writer appears. Returning here at all shows the
    // reader does not wait on it, and it is reported as not an executable.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const read_result fifo = read_record(dir.file("fifo"));
    EXPECT_EQ(fifo.failed_step, 1);
    EXPECT_EQ(fifo.error, ENOEXEC);
    EXPECT_EQ(read_record(dir.file("missing")).failed_step, 1);
    // The missing file's error comes straight from the store, since read_record's result is not
    // kept.
    EXPECT_EQ(platform::last_error_code(), ENOENT);
    const read_result directory = read_record(dir.path());
    EXPECT_EQ(directory.failed_step, 1);
    EXPECT_EQ(directory.error, EISDIR);
}

TEST(version_info, read_refuses_a_buffer_smaller_than_the_section)
{
    test_support::temp_dir dir;
    ASSERT_TRUE(dir.write_file("image", elf_image::build(with_version(good_record()))));
    // 20 bytes is five 32-bit words: the signature and four version words.
    ASSERT_EQ(platform::version_info_size(dir.file("image")), 20u);
    char buffer[19];
    EXPECT_FALSE(platform::version_info_read(dir.file("image"), buffer, sizeof buffer));
    EXPECT_EQ(platform::last_error_code(), ERANGE);
}

}  // namespace
