// Internal (tests): a clean registry per test, a log capture and a small
// service configuration on the framework's real components.
#pragma once

#include "lib/log/log_capture.h"
#include "log/wyxlog.h"
#include "support/temp_dir.h"
#include "wyxnetsrv/wyxnetsrv.h"

#include <gtest/gtest.h>

#include <string>

namespace varnex_test {

// Switches logging on, in text, for the whole test program before any
// service thread runs (the switch is only read afterwards); lines of threads
// without a target of their own go to a temporary file.
class logging_environment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    test_support::temp_dir m_dir{"netsrv-log"};
};

// True when the library at path is loaded in this process now.
bool library_loaded(const std::string& path);

// One business service of the configuration.
wyxcppnet::bs_info make_bs(const std::string& bsid, const std::string& dll);

// iocp 1, two workers, short timeouts, no listener; one bsid "0x01-0x01-c".
wyxcppnet::netsrv_conf make_conf(const std::string& id);

// The registry is process-wide: each test starts and ends with it empty.
class registry_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset();
};

}  // namespace varnex_test
