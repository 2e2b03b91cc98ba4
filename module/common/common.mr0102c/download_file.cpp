#include "module/common/common.mr0102c/download_file.h"

#include "log/wyxlog.h"

#include <boost/system/errc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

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

std::string proc_path_of(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file gets its name through /proc: without /proc (or with
// another process's /proc mounted there) it never could.
bool reachable_through_proc(int fd) {
    struct stat by_fd;
    struct stat by_proc;
    return ::fstat(fd, &by_fd) == 0 && ::stat(proc_path_of(fd).c_str(), &by_proc) == 0 &&
           by_fd.st_dev == by_proc.st_dev && by_fd.st_ino == by_proc.st_ino;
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

// A file of the body's, write only. Close-on-exec: a program started while
// the download runs (the browser) must not keep the file open.
int open_for_body(const char* path, int flags) {
    for (;;) {
        const int fd = ::open(path, flags | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// The body takes fd; on failure it is closed and ec says why.
bool hand_to_body(boost::beast::http::file_body::value_type& body, int fd,
                  boost::beast::error_code& ec) {
    boost::beast::http::file_body::file_type file;
    file.native_handle(fd);
    body.reset(std::move(file), ec);
    if (!ec)
        return true;
    body.close();
    return false;
}

}  // namespace

download_file::~download_file() {
    discard("wyxproduct::common_mr0102c::~common_mr0102c");
}

void download_file::open(boost::beast::http::file_body::value_type& body,
                         const std::string& final_path, boost::beast::error_code& ec) {
    m_folder = folder_of(final_path);
    m_final_path = final_path;
    // A name the folder cannot hold would fail only at the rename, after
    // the whole body was received for nothing.
    ec = name_length_error(m_folder, final_path.substr(m_folder.size()));
    if (ec)
        return;
    if (_open_unnamed(body))
        return;
    _open_named(body, ec);
}

bool download_file::_open_unnamed(boost::beast::http::file_body::value_type& body) {
    // Any refusal (a file system without O_TMPFILE, a missing folder) goes
    // to the named file, whose open then reports what is wrong.
    const int fd = open_for_body(dir_or_here(m_folder), O_TMPFILE);
    if (fd < 0)
        return false;
    // Step 3 closes the body's file before the commit, which needs it open.
    const int own = reachable_through_proc(fd) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (own < 0) {
        ::close(fd);
        return false;
    }
    boost::beast::error_code ec;
    if (!hand_to_body(body, fd, ec)) {
        ::close(own);
        return false;
    }
    m_unnamed_fd = own;
    return true;
}

void download_file::_open_named(boost::beast::http::file_body::value_type& body,
                                boost::beast::error_code& ec) {
    for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
        const std::string candidate = temp_name_in(m_folder);
        // O_EXCL: never an existing file, nor a link.
        const int fd = open_for_body(candidate.c_str(), O_CREAT | O_EXCL);
        if (fd < 0) {
            ec.assign(errno, boost::system::system_category());
            if (ec == boost::system::errc::file_exists)
                continue;
            return;
        }
        if (!hand_to_body(body, fd, ec)) {
            ::unlink(candidate.c_str());
            return;
        }
        m_temp_path = candidate;
        return;
    }
}

int download_file::commit(const char* caller) {
    if (m_unnamed_fd >= 0 && _link_unnamed(caller) != 0) {
        discard(caller);
        return -1;
    }
    if (m_temp_path.empty())
        return 0;
    if (std::rename(m_temp_path.c_str(), m_final_path.c_str()) != 0) {
        const int error = errno;
        WYXLOG_AS(caller, "rename '%s' to '%s' failed <%d: %s>", m_temp_path.c_str(),
                  m_final_path.c_str(), error, std::strerror(error));
        discard(caller);
        return -1;
    }
    m_temp_path.clear();
    return 0;
}

// A fresh name first, then the rename: linkat cannot replace a file, and an
// earlier file must give way only to a complete one.
int download_file::_link_unnamed(const char* caller) {
    const std::string source = proc_path_of(m_unnamed_fd);
    for (int attempt = 1;; ++attempt) {
        const std::string candidate = temp_name_in(m_folder);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            m_temp_path = candidate;
            _close_unnamed();
            return 0;
        }
        const int error = errno;
        if (error == EEXIST && attempt < k_name_attempts)
            continue;
        WYXLOG_AS(caller, "linkat '%s' to '%s' failed <%d: %s>", source.c_str(),
                  candidate.c_str(), error, std::strerror(error));
        return -1;
    }
}

void download_file::discard(const char* caller) {
    // An unnamed file goes once the body's descriptor is closed too.
    _close_unnamed();
    if (m_temp_path.empty())
        return;
    if (std::remove(m_temp_path.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        WYXLOG_AS(caller, "remove '%s' failed <%d: %s>", m_temp_path.c_str(), error,
                  std::strerror(error));
    }
    m_temp_path.clear();
}

void download_file::_close_unnamed() {
    if (m_unnamed_fd < 0)
        return;
    ::close(m_unnamed_fd);
    m_unnamed_fd = -1;
}

}  // namespace wyxproduct
