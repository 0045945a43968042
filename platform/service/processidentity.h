#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace skr {

// When the process began, in clock ticks after boot; nothing when no living
// process has that id (an ended process that nobody reaped counts as ended).
// Together with the pid it names one process: a pid that was given again
// belongs to a process with another start time.
std::optional<uint64_t> processStartTime(pid_t pid);

}  // namespace skr
