/*
 * Turns seconds since 1970 into the UTC calendar fields of ISO 9660 short and long dates and of
 * UDF timestamps. Each writer goes through utcTime, which clamps the time before gmtime_r splits
 * it into fields.
 */
#include "platform/mastering/time_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/mastering/bytes.h"

namespace mastering {
namespace {

// Years from 1900 to 2155 fit every field; times outside are clamped.
std::tm utcTime(int64_t seconds) {
    constexpr int64_t kFirst = -2208988800;  // 1900-01-01
    constexpr int64_t kLast = 5900371199;    // 2156-12-31 23:59:59
    // A time before the first bound becomes 1900-01-01 00:00:00, and a later one becomes the last
    // bound.
    auto clamped = static_cast<time_t>(std::clamp(seconds, kFirst, kLast));
    std::tm fields{};
    gmtime_r(&clamped, &fields);
    return fields;
}

}  // namespace

void putIsoShortDate(uint8_t* p, int64_t seconds) {
    std::tm t = utcTime(seconds);
    // tm_year counts from 1900, so 2024 writes 124; min holds a clamped 2156 (256) at 255 instead
    // of letting the byte wrap to 0.
    p[0] = static_cast<uint8_t>(std::min(t.tm_year, 255));
    p[1] = static_cast<uint8_t>(t.tm_mon + 1);
    p[2] = static_cast<uint8_t>(t.tm_mday);
    p[3] = static_cast<uint8_t>(t.tm_hour);
    p[4] = static_cast<uint8_t>(t.tm_min);
    p[5] = static_cast<uint8_t>(t.tm_sec);
    p[6] = 0;
}

void putIsoLongDate(uint8_t* p, std::optional<int64_t> seconds) {
    if (!seconds) {
        // Unset: sixteen ASCII '0' digits, then a zero offset byte.
        std::memset(p, '0', 16);
        p[16] = 0;
        return;
    }
    std::tm t = utcTime(*seconds);
    char text[80];
    // The hundredths are always "00". Example: 0 seconds gives "1970010100000000". Only these 16
    // characters are copied, never the NUL.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::min(t.tm_year + 1900, 9999),
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(p, text, 16);
    p[16] = 0;
}

void putUdfTimestamp(uint8_t* p, int64_t seconds) {
    std::tm t = utcTime(seconds);
    putLe16(p, 0x1000);  // local time with an offset of 0 minutes
    putLe16(p + 2, static_cast<uint16_t>(t.tm_year + 1900));
    p[4] = static_cast<uint8_t>(t.tm_mon + 1);
    p[5] = static_cast<uint8_t>(t.tm_mday);
    p[6] = static_cast<uint8_t>(t.tm_hour);
    p[7] = static_cast<uint8_t>(t.tm_min);
    p[8] = static_cast<uint8_t>(t.tm_sec);
    // Sub-second precision is not kept; the three fields are zero.
    std::memset(p + 9, 0, 3);
}

}  // namespace mastering
