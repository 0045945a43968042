#pragma once
// Moving file data from a source file into the image file by ranges, so that the bytes can
// pass inside the kernel instead of through the process.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace mastering {

// Fills buffer with `bytes` bytes of the source at offset. A read error fails with
// kDataStreamReadFailure, a source that ends early with kDataStreamInconsistency.
void readSourceRange(int fd, const std::string& sourcePath, uint64_t offset, uint8_t* buffer,
                     size_t bytes);

// Appends `bytes` bytes of the source at offset to the target at its file position: with
// copy_file_range, and by reading and writing for whatever the kernel refuses or leaves
// (other file systems, special files). Write errors fail with the target's errno.
void appendSourceRange(int source, const std::string& sourcePath, uint64_t offset, uint64_t bytes,
                       int target, const std::string& targetPath);

}  // namespace mastering
