/*
 * Checks LoginThrottle, which returns a pause to impose after each failed login from an address.
 * It returns kPause for the first ten failures from an address and kLongPause for the eleventh and
 * later ones close behind them. Counts are kept per address, and failures from long enough ago
 * stop counting.
 */
#include "net/ftp/ftp_login_throttle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using skr::ftp::LoginThrottle;

TEST(LoginThrottle, PausesEveryFailureAndLongerForAnAddressThatKeepsFailing) {
    LoginThrottle throttle;
    const auto start = LoginThrottle::Clock::time_point{} + 1h;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(throttle.failed("192.0.2.1", start + i * 1s), LoginThrottle::kPause) << i;
    EXPECT_EQ(throttle.failed("192.0.2.1", start + 10s), LoginThrottle::kLongPause);
    EXPECT_EQ(throttle.failed("192.0.2.1", start + 20s), LoginThrottle::kLongPause);
    EXPECT_EQ(throttle.failed("192.0.2.2", start + 20s), LoginThrottle::kPause) << "other address";
    // A minute after the burst, its failures no longer count.
    EXPECT_EQ(throttle.failed("192.0.2.1", start + 90s), LoginThrottle::kPause);
}
