#include "wyxmd/circle_settings.h"

#include "log/wyxenv.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace wyxcppnet {

uint32_t circle_settings::parse(const std::string& text) {
    // A sign or a blank is not a number here: strtoul would wrap "-1" into
    // a sleep of years.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return 0;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

void circle_settings::read_once() {
    if (m_read)
        return;
    m_limit = parse(wyxcppbase::env_get("empty.circle.limit.count"));
    m_sleep = parse(wyxcppbase::env_get("empty.circle.sleep.time"));
    m_read = true;
}

}  // namespace wyxcppnet
