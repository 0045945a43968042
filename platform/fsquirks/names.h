#pragma once
// File-name rules the system keeps from its original platform: names it looks for match
// without regard to case, and names beginning with "." count as hidden.

#include <optional>
#include <string>
#include <string_view>

// Full path of the entry in folder whose name equals name without regard to case; an exact
// match wins, otherwise the first match in byte order. Nothing when no entry matches or the
// folder cannot be read.
std::optional<std::string> findCaseInsensitive(const std::string& folder, const std::string& name);

// A name beginning with "." is hidden; "." and ".." are ordinary folder entries.
bool isHiddenName(std::string_view name);

// The hidden folder at the top of each root that holds the system's temporary files
// (fileutil/fileio.h): never served, copied or put into an image.
inline constexpr const char* temporaryfoldername = ".skrtmp";
