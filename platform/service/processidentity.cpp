#include "platform/service/processidentity.h"

#include <fstream>
#include <sstream>
#include <string>

namespace skr {

std::optional<uint64_t> processStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The program name in parentheses may hold blanks; the fields after it begin
    // with the state (field 3), and the start time is field 22.
    auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X" || state == "x") return std::nullopt;
    std::string skipped;
    for (int field = 4; field < 22; ++field) fields >> skipped;
    uint64_t startTime = 0;
    if (!(fields >> startTime)) return std::nullopt;
    return startTime;
}

}  // namespace skr
