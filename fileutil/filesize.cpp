/*
 * Measures a file through an exclusive open and rotates a log once it passes its limit.
 */
#include "fileutil/filesize.h"

#include <cstdio>
#include <system_error>

#include "platform/fsquirks/exclusivefile.h"

int64_t filesizeof(const std::string& file) {
    try {
        return ExclusiveFile(file, ExclusiveFile::Mode::read).size();
    } catch (const std::system_error&) {
        return -1;
    }
}

void rotatefile(const std::string& file) {
    constexpr int64_t kLimit = 1000000;
    // Missing or held files measure -1 and stay in place; a file of 1,000,001 bytes rotates.
    if (filesizeof(file) <= kLimit) return;
    const std::string previous = file + "old";
    std::remove(previous.c_str());
    std::rename(file.c_str(), previous.c_str());
}
