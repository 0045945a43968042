#pragma once
// Why a caught failure happened, for the administrator: the system's text in German,
// never the C library's English one. The caller names the file or the step.

#include <exception>
#include <string>

std::string failuretext(const std::exception& failure);
