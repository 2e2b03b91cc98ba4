#include "log/wyxenv.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace wyxcppbase {

std::map<std::string, std::string> g_env;
boost::mutex g_env_mutex;

// Out of memory while copying a key or value: the read gives the empty text,
// the write leaves the table as it was; nothing is thrown at the caller.

std::string env_get(const std::string& key) {
    try {
        std::string value;
        {
            std::lock_guard<boost::mutex> lock(g_env_mutex);
            auto found = g_env.find(key);
            if (found != g_env.end())
                value = found->second;
        }
        return value;
    } catch (const std::exception&) {
        return std::string();
    }
}

void env_set(const std::string& key, const std::string& value) {
    try {
        std::string copy = value;  // copied outside the lock
        std::lock_guard<boost::mutex> lock(g_env_mutex);
        g_env[key].swap(copy);
    } catch (const std::exception&) {
    }
}

void env_set_u64(const std::string& key, std::uint64_t value) {
    char digits[256];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    env_set(key, digits);
}

}  // namespace wyxcppbase
