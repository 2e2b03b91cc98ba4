#include "platform/os/local_time.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "support/wait_until.h"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

namespace {

TEST(local_time_text, has_the_shape_of_date_time_simple_text) {
    const std::regex shape(
        "^\\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{2} "
        "\\d{2}:\\d{2}:\\d{2}\\.\\d{6}$");
    EXPECT_TRUE(std::regex_match(platform::local_time_text(), shape))
        << platform::local_time_text();
}

// Boost's clock read before and after: the text's minute is one of theirs, however the
// readings fall around a minute's edge.
std::string boost_local_text() {
    return boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time());
}

bool agrees_down_to(const std::string& own, const std::string& before, const std::string& after,
                    std::size_t length) {
    return own.compare(0, length, before, 0, length) == 0 || own.compare(0, length, after, 0, length) == 0;
}

TEST(local_time_text, agrees_with_boost_local_clock) {
    std::string before = boost_local_text();
    std::string own_text = platform::local_time_text();
    std::string after = boost_local_text();
    ASSERT_EQ(own_text.size(), before.size()) << own_text << " / " << before;
    EXPECT_TRUE(agrees_down_to(own_text, before, after, 17)) << own_text << " / " << before << " / " << after;
}

TEST(local_time_text, follows_the_time_zone) {
    // A POSIX zone string needs no zone database. A new thread, so that no
    // text cached for this second under the old zone is reused.
    const char* saved = std::getenv("TZ");
    std::string saved_zone = saved ? saved : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    std::string own_text, before, after;
    std::thread([&] {
        before = boost_local_text();
        own_text = platform::local_time_text();
        after = boost_local_text();
    }).join();
    if (saved)
        ::setenv("TZ", saved_zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_TRUE(agrees_down_to(own_text, before, after, 14)) << own_text << " / " << before;  // down to the hour
}

TEST(local_time_text, advances_and_keeps_microseconds) {
    std::string first = platform::local_time_text();
    std::string second;
    ASSERT_TRUE(test_support::wait_until([&] {
        second = platform::local_time_text();
        return second != first;
    })) << "the text does not change: " << first;
    // Read back as times, so that no month's name decides the order.
    EXPECT_LT(boost::posix_time::time_from_string(first), boost::posix_time::time_from_string(second))
        << first << " / " << second;
}

}  // namespace
