/*
 * Builds a dump's file name in a caller's buffer without allocation or library formatting.
 * bounded_text appends the prefix, an underscore, the six fields of the local time as zero-padded
 * numbers and ".dmp". It stores at most capacity - 1 characters but counts every one, and finish
 * terminates what fit and returns the stored length.
 */
#include "platform/crash/dump_file_name.h"

namespace platform {

namespace {

class bounded_text {
 public:
  bounded_text(char* out, std::size_t capacity) : m_out(out), m_capacity(capacity) {}

  void text(const char* value) {
    while (value != nullptr && *value != '\0') character(*value++);
  }
  // A non-negative number with at least `width` digits, as "%0*d" prints it.
  void number(int value, int width) {
    char digits[16];
    int count = 0;
    // A negative value prints as 0. For example, value 7 with width 2 collects the digit "7", pads
    // one '0' and gives "07".
    unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    for (int pad = count; pad < width; ++pad) character('0');
    while (count > 0) character(digits[--count]);
  }
  std::size_t finish() {
    if (m_capacity > 0) m_out[m_length < m_capacity ? m_length : m_capacity - 1] = '\0';
    return m_length < m_capacity ? m_length : (m_capacity > 0 ? m_capacity - 1 : 0);
  }

 private:
  void character(char c) {
    // Once only the terminator's byte is left, characters are counted but not stored, so finish
    // always has room for the '\0'.
    if (m_length + 1 < m_capacity) m_out[m_length] = c;
    ++m_length;
  }

  char* m_out;
  std::size_t m_capacity;
  std::size_t m_length = 0;
};

}  // namespace

std::size_t format_dump_file_name(char* out, std::size_t capacity, const char* prefix, const civil_time& at) {
  bounded_text name(out, capacity);
  name.text(prefix);
  name.text("_");
  name.number(at.year, 4);
  name.number(at.month, 2);
  name.number(at.day, 2);
  name.number(at.hour, 2);
  name.number(at.minute, 2);
  name.number(at.second, 2);
  name.text(".dmp");
  return name.finish();
}

}  // namespace platform
