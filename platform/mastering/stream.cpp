#include "platform/mastering/stream.h"

#include <algorithm>

namespace mastering {

void Stream::CopyTo(Stream& target, uint64_t bytes, uint64_t& read, uint64_t& written) {
    uint8_t buffer[16384];
    read = 0;
    written = 0;
    while (read < bytes) {
        size_t got =
            Read(buffer, static_cast<size_t>(std::min<uint64_t>(bytes - read, sizeof buffer)));
        if (got == 0) break;
        read += got;
        written += target.Write(buffer, got);
    }
}

}  // namespace mastering
