#pragma once
// What a job may use of the service: the roots and the command port fixed at start, the
// log, the tenants' names, the server status and the one disc image builder. The module
// makes it once the configuration is read; it outlives every job.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "discimage/disc_image.h"
#include "fileutil/stoprequest.h"
#include "service/log.h"
#include "service/paralleldeflate.h"

// Values of serverstatus.
inline constexpr int32_t serverstatusRunning = 0;
inline constexpr int32_t serverstatusStopping = 9;
inline constexpr int32_t serverstatusImageJob = 10;

// Sets status from 0 to value in one step; false when it was not 0.
inline bool claimstatus(std::atomic<int32_t>& status, int32_t value) {
    int32_t idle = serverstatusRunning;
    return status.compare_exchange_strong(idle, value);
}

struct JobContext {
    // The data roots without a trailing separator; empty when not configured.
    std::string daten;
    std::string backup;
    std::string iso;
    std::string programFolder;
    // Where the jobs post their completion notices.
    int32_t commandPort = 0;
    ServiceLog& log;
    // The tenant's name, empty for a number outside the table; takes the table's lock.
    std::function<std::string(int32_t)> tenantname;
    std::atomic<int32_t>& serverstatus;
    // Only the CD image job that holds serverstatus 10 uses it.
    TDiscImage& discImage;
    // Set when the service stops; long jobs look at it between files or blocks.
    const StopRequest& stop;
    // The compression threads every archive shares.
    DeflatePool& deflate;
};
