/*
 * Polls a status source until the service reaches the wanted state, then returns the last status
 * read. Polling ends early at the time limit, after the state stays non-pending for settledgrace,
 * on a failed query, or when the checkpoint goes backwards.
 */
#include "config/servicewait.h"

#include <algorithm>
#include <optional>

namespace {

bool ispending(skr::ServiceState state) {
    return state == skr::ServiceState::startPending || state == skr::ServiceState::stopPending;
}

}  // namespace

skr::ServiceStatus waitforstate(ServiceStatusSource& source, skr::ServiceStatus status,
                                skr::ServiceState wanted) {
    const auto begin = source.now();
    // Stopping gets its own limit, stopwaitlimit.
    const auto limit = wanted == skr::ServiceState::stopped ? stopwaitlimit : waitlimit;
    std::optional<std::chrono::steady_clock::time_point> settledsince;
    while (status.state != wanted) {
        const auto current = source.now();
        if (current - begin >= limit) break;
        // Waits as long as the service's hint; a non-pending state waits at least settledpoll.
        std::chrono::milliseconds pause{status.waitHint};
        if (ispending(status.state)) {
            settledsince.reset();
        } else {
            if (!settledsince) settledsince = current;
            if (current - *settledsince >= settledgrace) break;
            pause = std::max(pause, settledpoll);
        }
        const uint32_t remembered = status.checkPoint;
        source.pause(pause);
        skr::ServiceStatus next;
        if (!source.querystatus(next)) break;
        status = next;
        // A checkpoint that drops below the last one ends the wait with that status.
        if (status.checkPoint < remembered) break;
    }
    return status;
}
