#include "net/ftp/ftp_login_throttle.h"

namespace skr::ftp {
namespace {

// Addresses are only swept when there are this many, so the map stays small without a
// sweep on every failure.
constexpr size_t kSweepAbove = 1024;

}  // namespace

std::chrono::milliseconds LoginThrottle::failed(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (failures_.size() >= kSweepAbove) forgetOldFailures(now);
    auto& times = failures_[address];
    times.push_back(now);
    while (times.size() > kFailuresAllowed + 1 || now - times.front() >= kWindow) times.pop_front();
    return times.size() > kFailuresAllowed ? kLongPause : kPause;
}

void LoginThrottle::forgetOldFailures(Clock::time_point now) {
    for (auto entry = failures_.begin(); entry != failures_.end();) {
        if (now - entry->second.back() >= kWindow)
            entry = failures_.erase(entry);
        else
            ++entry;
    }
}

}  // namespace skr::ftp
