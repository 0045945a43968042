#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace skr {

// Small text files of the built-in service manager.

std::optional<std::string> readTextFile(const std::string& path);
// Writes a temporary file beside `path`, flushes it and renames it over `path`, so
// a reader sees the old or the new content, never a part. The file gets mode, whatever the
// umask. Throws std::runtime_error.
void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0644);
// "Key=value" lines; lines without "=" are ignored.
std::map<std::string, std::string> parseKeyValueLines(const std::string& text);

}  // namespace skr
