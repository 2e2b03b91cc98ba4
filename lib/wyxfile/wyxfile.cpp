/*
 * Wraps platform services behind static helpers: reading a file's version, taking the last element
 * of a path, the start-up directory, the executable's path and loading libraries and their
 * functions. A failed platform call is logged with its error code and text, and the helper then
 * returns -1 or null; the executable path alone comes back empty without a log line. filename
 * walks the path one GBK character at a time with gbk_char_size, so only single-byte "/" and "\"
 * split it. initial_dir reads the working directory once, through a function-local static.
 */
#include "wyxfile/wyxfile.h"

#include "log/wyxlog.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/executable_path.h"
#include "platform/os/last_error.h"
#include "platform/version/version_info.h"
#include "wyxstring/gbk_chars.h"
#include "wyxstring/wyxstring.h"

#include <boost/filesystem/operations.hpp>

#include <cstring>
#include <memory>
#include <new>

namespace wyxcppbase {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

std::string read_initial_dir()
{
    boost::system::error_code error;
    const boost::filesystem::path dir = boost::filesystem::current_path(error);
    // A failed read gives the empty text, so initial_dir then returns just "\".
    return error ? std::string() : dir.string();
}

}  // namespace

int wyxfile::version(const std::string& path, std::string& out)
{
    // The buffer is sized from this answer; 0 is the platform's failure result, and the function
    // stops on it.
    const std::size_t size = platform::version_info_size(path);
    if (size == 0) {
        WYXLOG("GetFileVersionInfoSize '%s' failed <%d: %s>", path.c_str(),
               platform::last_error_code(), wyxlog::last_error_text().c_str());
        return -1;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        WYXLOG("new(nothrow) char '%u' failed", static_cast<unsigned>(size));
        return -1;
    }
    std::memset(buffer.get(), 0, size);
    if (!platform::version_info_read(path, buffer.get(), size)) {
        WYXLOG("GetFileVersionInfo '%s' failed <%d: %s>", path.c_str(),
               platform::last_error_code(), wyxlog::last_error_text().c_str());
        return -1;
    }
    platform::version_record record;
    if (!platform::version_info_query(buffer.get(), size, record)) {
        WYXLOG("VerQueryValue '%s' failed <%d: %s>", path.c_str(),
               platform::last_error_code(), wyxlog::last_error_text().c_str());
        return -1;
    }
    wyxstring::format(out, "%u.%u.%u.%u", record.file_version_ms >> 16,
                      record.file_version_ms & 0xFFFFu, record.file_version_ls >> 16,
                      record.file_version_ls & 0xFFFFu);
    return 0;
}

std::string wyxfile::filename(const std::string& path)
{
    // Walk the text by characters: a GBK lead byte takes its trail byte with
    // it, so a 0x5C trail byte never counts as "\".
    std::size_t last_separator = std::string::npos;
    // This stays true only while every character seen is a single-byte separator, so "\\" or "//"
    // is returned whole rather than as ".".
    bool only_separators = true;
    for (std::size_t i = 0, size = 0; i < path.size(); i += size) {
        size = gbk_char_size(path, i);
        // A double-byte character never splits the path, and it makes the path more than
        // separators.
        if (size == 2) {
            only_separators = false;
            continue;
        }
        if (is_separator(path[i]))
            last_separator = i;
        else
            only_separators = false;
    }
    // A path with no separator, such as "name", comes back unchanged.
    if (last_separator == std::string::npos || only_separators)
        return path;
    // For example, "dir\" gives "." and "a\b" gives "b".
    if (last_separator + 1 == path.size())
        return ".";
    return path.substr(last_separator + 1);
}

std::string wyxfile::initial_dir()
{
    // The static is initialised once, on the first call, and C++11 makes that initialisation
    // thread-safe. Later changes to the working directory are not seen.
    static const std::string dir = read_initial_dir();
    return dir + "\\";
}

std::string wyxfile::module_file_name()
{
    std::string path;
    // Any non-zero result from executable_path becomes the empty text, and whatever was written to
    // path is dropped.
    if (platform::executable_path(path) != 0)
        return std::string();
    return path;
}

wyxfile::module_handle wyxfile::load_lib(const std::string& path)
{
    // Nothing here unloads the module; the handle returned is the caller's only way to use it.
    module_handle module = platform::load_library(path);
    if (module == nullptr) {
        WYXLOG("LoadLibrary file '%s' failed <%d: %s>", path.c_str(),
               platform::last_error_code(), wyxlog::last_error_text().c_str());
    }
    return module;
}

void* wyxfile::load_libapi(module_handle module, const std::string& name)
{
    // A null result is logged and still returned, so a caller must test it before calling through
    // it.
    void* function = platform::find_symbol(module, name);
    if (function == nullptr) {
        WYXLOG("GetProcAddress '%s' failed <%d: %s>", name.c_str(),
               platform::last_error_code(), wyxlog::last_error_text().c_str());
    }
    return function;
}

}  // namespace wyxcppbase
