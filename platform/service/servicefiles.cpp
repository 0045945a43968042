/*
 * Reads whole text files, replaces a file through a temporary that is renamed over it, and splits
 * Key=value text into a map.
 */
#include "platform/service/servicefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skr {

namespace {

[[noreturn]] void throwErrno(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Loops because write may take only part of the buffer or be interrupted (EINTR); fsync puts the
// data on disk before the caller renames, so the new name never points at unwritten content.
void writeAll(int fd, const std::string& content, const std::string& path) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot write", path);
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) throwErrno("cannot flush", path);
}

}  // namespace

std::optional<std::string> readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
    // The pid in the name keeps two processes that replace the same file from sharing one
    // temporary; lying beside the target keeps the rename on one filesystem.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throwErrno("cannot create", temporary);
    try {
        if (fchmod(fd, mode) != 0) throwErrno("cannot set the mode of", temporary);
        writeAll(fd, content, temporary);
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may overwrite errno, so the rename's error is put back for the message.
        int error = errno;
        unlink(temporary.c_str());
        errno = error;
        throwErrno("cannot replace", path);
    }
}

std::map<std::string, std::string> parseKeyValueLines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        // Splits at the first '=': "A=b=c" gives key "A" and value "b=c"; a repeated key keeps its
        // last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace skr
