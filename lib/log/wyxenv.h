// Public: the process-wide map of named text values. Safe from any thread.
#pragma once

#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace wyxcppbase {

extern std::map<std::string, std::string> g_env;
extern boost::mutex g_env_mutex;

// The value under key, or the empty text when the key is absent.
std::string env_get(const std::string& key);
void env_set(const std::string& key, const std::string& value);
void env_set_u64(const std::string& key, std::uint64_t value);

}  // namespace wyxcppbase
