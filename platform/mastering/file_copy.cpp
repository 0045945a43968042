/*
 * Appends ranges of a source file to the image file. copy_file_range is tried first; whatever it
 * leaves is read with pread and written with write through a buffer of at most 1 MiB. Reads go by
 * explicit offset and leave the source's file position alone, while writes go to the target's
 * current position. Read errors and sources that end early become engine codes, and write errors
 * become the target's errno.
 */
#include "platform/mastering/file_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/mastering/failure.h"

namespace mastering {
namespace {

// 1 MiB; the buffer is smaller when the range is.
constexpr size_t kCopyBuffer = 1 << 20;

// Copies in the kernel as far as it goes; gives the bytes copied. Stops at the first
// refusal or short step and leaves the rest to the caller.
uint64_t copyInKernel(int source, uint64_t offset, uint64_t bytes, int target) {
    uint64_t done = 0;
    while (done < bytes) {
        // The kernel advances this local copy of the offset, not the source's file position. The
        // null target offset makes it write at, and advance, the target's position.
        loff_t from = static_cast<loff_t>(offset + done);
        ssize_t n =
            copy_file_range(source, &from, target, nullptr, static_cast<size_t>(bytes - done), 0);
        // An interrupted call retries; any other error, or a zero return, ends the kernel path.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

void writeAll(int fd, const uint8_t* data, size_t bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes) {
        // write may take fewer bytes than asked; the loop resends the rest.
        ssize_t n = ::write(fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure::fromErrno(errno, path);
        done += static_cast<size_t>(n);
    }
}

void copyThroughBuffer(int source, const std::string& sourcePath, uint64_t offset, uint64_t bytes,
                       int target, const std::string& targetPath) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(bytes, kCopyBuffer)));
    for (uint64_t done = 0; done < bytes;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, buffer.size()));
        readSourceRange(source, sourcePath, offset + done, buffer.data(), n);
        writeAll(target, buffer.data(), n, targetPath);
        done += n;
    }
}

}  // namespace

void readSourceRange(int fd, const std::string& sourcePath, uint64_t offset, uint8_t* buffer,
                     size_t bytes) {
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = pread(fd, buffer + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(kDataStreamReadFailure, sourcePath + ": " + std::strerror(errno));
        // A zero read means the source is shorter than the range it was measured at, so it changed
        // while the image was being built.
        if (n == 0) throw Failure(kDataStreamInconsistency, sourcePath);
        got += static_cast<size_t>(n);
    }
}

void appendSourceRange(int source, const std::string& sourcePath, uint64_t offset, uint64_t bytes,
                       int target, const std::string& targetPath) {
    // If 10 MiB are asked and the kernel copies 4 MiB before refusing, the buffer path reads the
    // remaining 6 MiB from offset + 4 MiB.
    uint64_t done = copyInKernel(source, offset, bytes, target);
    // Real read and write errors show again here, reported as such.
    if (done < bytes)
        copyThroughBuffer(source, sourcePath, offset + done, bytes - done, target, targetPath);
}

}  // namespace mastering
