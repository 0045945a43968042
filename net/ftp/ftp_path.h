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

}  // namespace skr::ftp
