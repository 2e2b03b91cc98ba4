/*
 * Implements the database interface that never connects. open logs, closes and fails, and every
 * query, move and field read logs and returns -1. close and the destructor only clear m_opened.
 * The per-thread calls and the process-flag calls share g_dbi_mutex, a recursive lock, so a thread
 * already holding it can still call them. thread_init and thread_exit only take the lock and drop
 * it again.
 */
#include "wyxdbinone/wyxdbinone.h"

#include "log/wyxlog.h"

#include <boost/thread/lock_guard.hpp>

#include <new>

namespace wyxcppbase {

boost::recursive_mutex g_dbi_mutex;
// The flag starts at 0; only set_process_flag and clear_process_flag change it, each under
// g_dbi_mutex.
unsigned char g_dbi_flag = 0;

namespace {

const char k_not_opened[] = "database has not been opened";

}  // namespace

wyxdbinone::~wyxdbinone()
{
    m_opened = false;
}

int wyxdbinone::open()
{
    WYXLOG("it's error to enter here, the api is not open");
    // close runs before the failure is returned, so m_opened is false after any open attempt.
    close();
    return -1;
}

void wyxdbinone::close()
{
    m_opened = false;
}

int wyxdbinone::execute(const std::string&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::query(const std::string&, std::uint32_t, std::uint32_t)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::transaction(const std::vector<std::string>&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::move(std::uint32_t)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, std::string&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, std::int64_t&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, char*, std::size_t, std::size_t&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, std::uint64_t&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, double&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, std::uint32_t&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string&, std::int32_t&)
{
    WYXLOG("%s", k_not_opened);
    return -1;
}

int wyxdbinone::get_field_value(const std::string& field, bool& out)
{
    // The bool read goes through the virtual int32_t overload. A derived class that reads int32_t
    // fields therefore gets bool reads too: 0 gives false, and 5 or -1 give true. On failure, out
    // is left unchanged.
    std::int32_t value = 0;
    if (get_field_value(field, value) != 0) {
        WYXLOG("this->get_field_value failed");
        return -1;
    }
    out = value != 0;
    return 0;
}

int wyxdbinone::thread_init()
{
    boost::lock_guard<boost::recursive_mutex> lock(g_dbi_mutex);
    return 0;
}

void wyxdbinone::thread_exit()
{
    boost::lock_guard<boost::recursive_mutex> lock(g_dbi_mutex);
}

int wyxdbinone::set_process_flag()
{
    boost::lock_guard<boost::recursive_mutex> lock(g_dbi_mutex);
    // Any value other than 1 becomes 1; a flag that is already 1 is left alone.
    if (g_dbi_flag != 1)
        g_dbi_flag = 1;
    return 0;
}

void wyxdbinone::clear_process_flag()
{
    boost::lock_guard<boost::recursive_mutex> lock(g_dbi_mutex);
    // Only a flag of 1 is cleared; any other value is kept as it is.
    if (g_dbi_flag == 1)
        g_dbi_flag = 0;
}

wyxdbi* wyxdbinone_create()
{
    // The object's lock may fail to be created, which boost reports by
    // throwing; the factory reports it as null like a failed allocation.
    try {
        return new (std::nothrow) wyxdbinone();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace wyxcppbase
