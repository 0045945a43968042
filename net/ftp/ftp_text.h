#pragma once

#include <string>
#include <string_view>

namespace skr::ftp {

bool isValidUtf8(std::string_view text);

// Windows-1252 to UTF-8. The five bytes the code page leaves undefined map to the C1
// controls of the same value so every byte survives.
std::string windows1252ToUtf8(std::string_view text);

}  // namespace skr::ftp
