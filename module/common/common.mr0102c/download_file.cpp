#include "module/common/common.mr0102c/download_file.h"

#include "log/wyxlog.h"

#include <boost/system/errc.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace wyxproduct {

namespace {

// Attempts at a fresh name before giving up (each collision is a 64-bit
// random name already taken).
constexpr int k_name_attempts = 16;

std::uint64_t random_64() {
    try {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    } catch (...) {
        // No entropy source: the exclusive open still refuses a taken name.
        return std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* dir_or_here(const std::string& folder) {
    return folder.empty() ? "." : folder.c_str();
}

std::string temp_name_in(const std::string& folder) {
    char name[40];
    std::snprintf(name, sizeof name, ".download-%016llx.part",
                  static_cast<unsigned long long>(random_64()));
    return folder + name;
}

// The folder's own limit, so it is that of the file system it lies on.
// Without an answer (a missing folder, no limit) the open or the rename
// says what is wrong.
boost::beast::error_code name_length_error(const std::string& folder, const std::string& name) {
    const long limit = ::pathconf(dir_or_here(folder), _PC_NAME_MAX);
    if (limit < 0 || name.size() <= static_cast<std::size_t>(limit))
        return {};
    return boost::system::errc::make_error_code(boost::system::errc::filename_too_long);
}

}  // namespace

download_file::~download_file() {
    discard("wyxproduct::common_mr0102c::~common_mr0102c");
}

void download_file::open(boost::beast::http::file_body::value_type& body,
                         const std::string& final_path, boost::beast::error_code& ec) {
    const std::string folder = folder_of(final_path);
    // A name the folder cannot hold would fail only at the rename, after
    // the whole body was received for nothing.
    ec = name_length_error(folder, final_path.substr(folder.size()));
    if (ec)
        return;
    for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
        const std::string candidate = temp_name_in(folder);
        // write_new is O_CREAT | O_EXCL: never an existing file, nor a link.
        body.open(candidate.c_str(), boost::beast::file_mode::write_new, ec);
        if (ec == boost::system::errc::file_exists)
            continue;
        if (!ec) {
            m_temp_path = candidate;
            m_final_path = final_path;
        }
        return;
    }
}

void download_file::commit(boost::beast::error_code& ec) {
    ec = {};
    if (m_temp_path.empty())
        return;
    if (std::rename(m_temp_path.c_str(), m_final_path.c_str()) != 0) {
        ec.assign(errno, boost::system::generic_category());
        return;
    }
    m_temp_path.clear();
}

void download_file::discard(const char* caller) {
    if (m_temp_path.empty())
        return;
    if (std::remove(m_temp_path.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        WYXLOG_AS(caller, "remove '%s' failed <%d: %s>", m_temp_path.c_str(), error,
                  std::strerror(error));
    }
    m_temp_path.clear();
}

}  // namespace wyxproduct
