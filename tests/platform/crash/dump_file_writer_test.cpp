/*
 * Tests dump_file_writer, which buffers bytes appended for a descriptor, keeps the file position,
 * pads to alignments, patches earlier bytes with write_at and puts zeros in place of unreadable
 * memory. SetUp opens a fresh, truncated out.dmp and starts the writer on it. Each test then reads
 * the file back after flush.
 */
#include "platform/crash/dump_file_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using platform::dump_file_writer;

class dump_file_writer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    m_fd = ::open(m_dir.file("out.dmp").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(m_fd, 0);
    m_writer->start(m_fd);
  }
  void TearDown() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  std::string contents() const { return test_support::read_file(m_dir.file("out.dmp")); }

  test_support::temp_dir m_dir{"varnex-writer"};
  int m_fd = -1;
  std::unique_ptr<dump_file_writer> m_writer = std::make_unique<dump_file_writer>();
};

TEST_F(dump_file_writer_test, positions_follow_appends_through_the_buffer) {
  dump_file_writer& out = *m_writer;
  out.append_zeros(32);  // room for a header written last
  out.append("abc", 3);
  // 35 bytes are padded to 36 with one zero, which is the abc\0 checked at offset 32.
  out.align(4);
  EXPECT_EQ(out.position(), 36u);
  std::string big(40000, 'b');  // more than the buffer holds
  out.append(big.data(), big.size());
  EXPECT_EQ(out.position(), 36u + 40000u);
  // 36 + 40000 = 40036 is 4 past a multiple of 16, so 12 zeros bring the end to 40048.
  out.align(16);
  EXPECT_EQ(out.position() % 16, 0u);
  std::uint32_t end = out.position();
  // Offset 0 now lies more than a buffer's worth behind the end, so write_at must reach bytes
  // already written out while the position stays at the end.
  out.write_at(0, "HEAD", 4);
  out.append("z", 1);  // appends go on after the rewritten header
  out.flush();
  ASSERT_TRUE(out.ok());

  std::string file = contents();
  ASSERT_EQ(file.size(), end + 1u);
  EXPECT_EQ(file.substr(0, 4), "HEAD");
  EXPECT_EQ(file.substr(4, 28), std::string(28, '\0'));
  EXPECT_EQ(file.substr(32, 4), std::string("abc\0", 4));
  EXPECT_EQ(file.substr(36, 40000), big);
  EXPECT_EQ(file.back(), 'z');
}

TEST_F(dump_file_writer_test, unreadable_memory_is_written_as_zeros_in_its_place) {
  long page = ::sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<char*>(
      ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  std::memset(pages, 'x', static_cast<std::size_t>(page));
  std::memset(pages + 2 * page, 'y', static_cast<std::size_t>(page));
  ASSERT_EQ(::mprotect(pages + page, static_cast<std::size_t>(page), PROT_NONE), 0);

  dump_file_writer& out = *m_writer;
  out.append("<", 1);
  // from the middle of the first page to the middle of the third
  out.append_memory(::getpid(), reinterpret_cast<std::uintptr_t>(pages) + page / 2, static_cast<std::size_t>(2 * page));
  out.append(">", 1);
  out.flush();
  ASSERT_TRUE(out.ok());
  // With 4096-byte pages this is 1 + 2048 'x' + 4096 zeros + 2048 'y' + 1 = 8194, so the
  // unreadable page still counts in full.
  EXPECT_EQ(out.position(), 2u + 2 * page);

  std::string expected = "<" + std::string(page / 2, 'x') + std::string(page, '\0') + std::string(page / 2, 'y') + ">";
  EXPECT_EQ(contents(), expected);
  ::munmap(pages, 3 * page);
}

TEST_F(dump_file_writer_test, failed_writes_are_reported) {
  dump_file_writer& out = *m_writer;
  // Restarting on -1 replaces the descriptor SetUp gave; ok() is read after flush so that the
  // buffered bytes have actually been tried.
  out.start(-1);
  out.append("abc", 3);
  out.flush();
  EXPECT_FALSE(out.ok());

  // A descriptor open only for reading cannot take the dump.
  int read_only = ::open(m_dir.file("out.dmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  out.start(read_only);
  out.append("abc", 3);
  out.flush();
  EXPECT_FALSE(out.ok());
  ::close(read_only);
}

}  // namespace
