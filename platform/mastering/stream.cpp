/*
 * Default Stream behaviour built on Read and Write alone. WriteFileRange reads the source range
 * and passes it on as ordinary Writes. CopyTo pumps Reads into a target's Writes. Both move at
 * most 16384 bytes per step through a stack buffer.
 */
#include "platform/mastering/stream.h"

#include <algorithm>

#include "platform/mastering/file_copy.h"

namespace mastering {

size_t Stream::WriteFileRange(int fd, const std::string& sourcePath, uint64_t offset,
                              size_t bytes) {
    uint8_t buffer[16384];
    size_t written = 0;
    for (size_t done = 0; done < bytes;) {
        size_t n = std::min(bytes - done, sizeof buffer);
        readSourceRange(fd, sourcePath, offset + done, buffer, n);
        // written adds up what Write reports, so it can fall short of bytes while done still
        // advances over the whole range.
        written += Write(buffer, n);
        done += n;
    }
    return written;
}

void Stream::CopyTo(Stream& target, uint64_t bytes, uint64_t& read, uint64_t& written) {
    uint8_t buffer[16384];
    read = 0;
    written = 0;
    while (read < bytes) {
        size_t got =
            Read(buffer, static_cast<size_t>(std::min<uint64_t>(bytes - read, sizeof buffer)));
        // A zero read means the stream ended, so the copy stops early and read stays below bytes.
        if (got == 0) break;
        read += got;
        written += target.Write(buffer, got);
    }
}

}  // namespace mastering
