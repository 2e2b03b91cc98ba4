// Public: the abstract database interface of a network service, and its
// factory type (plug-ins export it as "wyxdbi_create").
#pragma once

#include "wyxdbinone/dbi_info.h"

#include <boost/thread/recursive_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wyxcppbase {

// Every int result is 0 for success and -1 for failure.
class wyxdbi {
public:
    wyxdbi() = default;
    wyxdbi(const wyxdbi&) = delete;
    wyxdbi& operator=(const wyxdbi&) = delete;
    virtual ~wyxdbi() = default;

    virtual int open() = 0;
    virtual void close() = 0;
    virtual int execute(const std::string& sql) = 0;
    // Runs sql and keeps rows [offset, offset + count) as the result.
    virtual int query(const std::string& sql, std::uint32_t offset, std::uint32_t count) = 0;
    virtual int transaction(const std::vector<std::string>& sqls) = 0;
    // Moves to result row index.
    virtual int move(std::uint32_t row) = 0;

    // Read one field of the current result row.
    virtual int get_field_value(const std::string& field, std::string& out) = 0;
    virtual int get_field_value(const std::string& field, std::int64_t& out) = 0;
    // Copies at most size bytes into buffer and stores the field's length.
    virtual int get_field_value(const std::string& field, char* buffer, std::size_t size,
                                std::size_t& length) = 0;
    virtual int get_field_value(const std::string& field, std::uint64_t& out) = 0;
    virtual int get_field_value(const std::string& field, double& out) = 0;
    virtual int get_field_value(const std::string& field, std::uint32_t& out) = 0;
    virtual int get_field_value(const std::string& field, std::int32_t& out) = 0;
    virtual int get_field_value(const std::string& field, bool& out) = 0;

    // Called on each thread that uses the object, before and after its use.
    virtual int thread_init() = 0;
    virtual void thread_exit() = 0;

    // The object's own lock, for implementations that need one.
    boost::recursive_mutex m_mutex;
    // True while an implementation holds an open database.
    bool m_opened = false;
    // The configuration the object works with.
    dbi_info m_info;
};

// A factory makes a new object (null on failure); the caller owns it.
using wyxdbi_create_fn = wyxdbi* (*)();

}  // namespace wyxcppbase
