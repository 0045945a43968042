#pragma once
// What a caught failure says to the administrator: the program's own part (which file,
// which step) followed by the system's text in German, never the C library's English one.

#include <exception>
#include <string>

std::string failuretext(const std::exception& failure);
