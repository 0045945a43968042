#pragma once
// Date and time fields of ISO 9660 and UDF, always written in UTC.
#include <cstdint>
#include <optional>

namespace mastering {

// Seven bytes: years since 1900, month, day, hour, minute, second, offset from UTC.
void putIsoShortDate(uint8_t* p, int64_t seconds);
// Seventeen bytes: "YYYYMMDDHHMMSScc" and the offset; all digits zero when unset.
void putIsoLongDate(uint8_t* p, std::optional<int64_t> seconds);
// Twelve bytes of a UDF timestamp: type and time zone, year, month, day, hour, minute,
// second and three sub-second fields.
void putUdfTimestamp(uint8_t* p, int64_t seconds);

}  // namespace mastering
