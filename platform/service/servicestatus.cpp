/*
 * Converts a ServiceStatus to and from the Key=value text of the status file; parseStatus accepts
 * only text whose every member is present, numeric and in range.
 */
#include "platform/service/servicestatus.h"

#include <charconv>
#include <cstdint>
#include <sstream>

#include "platform/service/servicefiles.h"

namespace skr {

namespace {

std::optional<uint64_t> parseNumber(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Rejects empty text, a sign, blanks and trailing characters: "12" gives 12, while "12 " and
    // "-1" give nothing; from_chars also fails on a value beyond uint64.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string formatStatus(const ServiceStatus& status) {
    std::ostringstream out;
    out << "State=" << static_cast<uint32_t>(status.state) << "\n"
        << "CheckPoint=" << status.checkPoint << "\n"
        << "WaitHint=" << status.waitHint << "\n"
        << "Pid=" << status.pid << "\n"
        << "StartTime=" << status.startTime << "\n";
    return out.str();
}

std::optional<ServiceStatus> parseStatus(const std::string& text) {
    auto values = parseKeyValueLines(text);
    // operator[] inserts an empty value for a missing key, which parseNumber rejects.
    auto state = parseNumber(values["State"]);
    auto checkPoint = parseNumber(values["CheckPoint"]);
    auto waitHint = parseNumber(values["WaitHint"]);
    auto pid = parseNumber(values["Pid"]);
    auto startTime = parseNumber(values["StartTime"]);
    if (!state || !checkPoint || !waitHint || !pid || !startTime) return std::nullopt;
    // Only states 1 to 4 pass, so parsed text never yields notInstalled; the limits keep the casts
    // below from truncating.
    if (*state < 1 || *state > 4 || *checkPoint > UINT32_MAX || *waitHint > UINT32_MAX ||
        *pid > INT32_MAX) {
        return std::nullopt;
    }
    return ServiceStatus{static_cast<ServiceState>(*state), static_cast<uint32_t>(*checkPoint),
                         static_cast<uint32_t>(*waitHint), static_cast<pid_t>(*pid), *startTime};
}

}  // namespace skr
