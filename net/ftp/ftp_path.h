#pragma once

#include <string>
#include <string_view>

namespace skr::ftp {

// The one place where client input becomes a path. Resolves `argument` against the
// session's current directory `currentDirectory` (itself a client path): "\" counts as
// "/", empty and "." segments vanish, ".." removes the previous segment but never climbs
// above "/". The result is absolute, "/"-separated, without a trailing "/" except for
// "/" itself.
std::string resolveClientPath(std::string_view currentDirectory, std::string_view argument);

// Maps a client path onto the local folder `root`. Throws std::runtime_error when the
// canonical form of the longest existing prefix of the result lies outside the canonical
// root (a symbolic link leading out of the tree) or when the root does not exist.
std::string confinedLocalPath(const std::string& root, std::string_view clientPath);

}  // namespace skr::ftp
