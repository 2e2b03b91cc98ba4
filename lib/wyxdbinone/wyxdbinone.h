// Public: the database interface that connects to nothing: it never opens,
// every data operation fails, only the per-thread operations succeed.
#pragma once

#include "wyxdbinone/wyxdbi.h"

#include <boost/thread/recursive_mutex.hpp>

namespace wyxcppbase {

class wyxdbinone : public wyxdbi {
public:
    wyxdbinone() = default;
    ~wyxdbinone() override;

    int open() override;
    void close() override;
    int execute(const std::string& sql) override;
    int query(const std::string& sql, std::uint32_t offset, std::uint32_t count) override;
    int transaction(const std::vector<std::string>& sqls) override;
    int move(std::uint32_t row) override;

    int get_field_value(const std::string& field, std::string& out) override;
    int get_field_value(const std::string& field, std::int64_t& out) override;
    int get_field_value(const std::string& field, char* buffer, std::size_t size,
                        std::size_t& length) override;
    int get_field_value(const std::string& field, std::uint64_t& out) override;
    int get_field_value(const std::string& field, double& out) override;
    int get_field_value(const std::string& field, std::uint32_t& out) override;
    int get_field_value(const std::string& field, std::int32_t& out) override;
    int get_field_value(const std::string& field, bool& out) override;

    // Take and release g_dbi_mutex; safe on any number of threads at once.
    int thread_init() override;
    void thread_exit() override;

    // g_dbi_flag = 1, under g_dbi_mutex.
    virtual int set_process_flag();
    // g_dbi_flag = 0, under g_dbi_mutex.
    virtual void clear_process_flag();
};

// The built-in factory: a new object with an empty configuration, or null
// when memory runs out.
wyxdbi* wyxdbinone_create();

extern boost::recursive_mutex g_dbi_mutex;
extern unsigned char g_dbi_flag;

}  // namespace wyxcppbase
