#include "platform/os/local_time.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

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

TEST(local_time_text, agrees_with_boost_local_clock) {
    // Compare down to the minute; retry when a minute boundary falls between.
    bool agreed = false;
    for (int attempt = 0; attempt < 3 && !agreed; ++attempt) {
        std::string boost_text = boost::posix_time::to_simple_string(
            boost::posix_time::microsec_clock::local_time());
        std::string own_text = platform::local_time_text();
        ASSERT_EQ(own_text.size(), boost_text.size()) << own_text << " / " << boost_text;
        agreed = own_text.compare(0, 17, boost_text, 0, 17) == 0;
    }
    EXPECT_TRUE(agreed);
}

TEST(local_time_text, follows_the_time_zone) {
    // A POSIX zone string needs no zone database. A new thread, so that no
    // text cached for this second under the old zone is reused.
    const char* saved = std::getenv("TZ");
    std::string saved_zone = saved ? saved : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    std::string own_text;
    std::string boost_text;
    std::thread([&] {
        boost_text = boost::posix_time::to_simple_string(
            boost::posix_time::microsec_clock::local_time());
        own_text = platform::local_time_text();
    }).join();
    if (saved)
        ::setenv("TZ", saved_zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(own_text.substr(0, 14), boost_text.substr(0, 14));  // down to the hour
}

TEST(local_time_text, advances_and_keeps_microseconds) {
    std::string first = platform::local_time_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string second = platform::local_time_text();
    EXPECT_LT(first, second);  // same day: the text orders as the time
}

}  // namespace
