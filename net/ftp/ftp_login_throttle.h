#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace skr::ftp {

// How long a failed login waits before its 530, so that passwords cannot be tried at
// speed: a fixed pause for everyone, a longer one for an address that keeps failing.
// Shared by the sessions of one server; any thread.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPause{1000};
    static constexpr std::chrono::milliseconds kLongPause{5000};
    // More failures than this from one address within kWindow earn the long pause.
    static constexpr size_t kFailuresAllowed = 10;
    static constexpr std::chrono::seconds kWindow{60};

    // Counts a failed login from `address` and returns how long its refusal waits.
    std::chrono::milliseconds failed(const std::string& address, Clock::time_point now);

  private:
    void forgetOldFailures(Clock::time_point now);

    std::mutex mutex_;
    // The latest failures of each address within the window, at most kFailuresAllowed + 1.
    std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace skr::ftp
