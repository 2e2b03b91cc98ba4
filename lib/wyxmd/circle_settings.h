// Internal: the back-off settings of a worker's empty circle rounds.
#pragma once

#include <cstdint>
#include <string>

namespace wyxcppnet {

// Read from the environment map at the first round that needs them, then
// kept for the worker's life. An absent key gives 0.
class circle_settings {
public:
    void read_once();
    uint32_t limit() const { return m_limit; }
    // Milliseconds.
    uint32_t sleep() const { return m_sleep; }

    // Leading decimal digits as strtoul reads them; 0 when the text does not
    // begin with a digit, and capped at the largest 32-bit value.
    static uint32_t parse(const std::string& text);

private:
    bool m_read = false;
    uint32_t m_limit = 0;
    uint32_t m_sleep = 0;
};

}  // namespace wyxcppnet
