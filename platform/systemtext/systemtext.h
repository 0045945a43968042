#pragma once
// The system's texts for error numbers, in German as the users' systems give them. Both
// programs show them: the service in its log, the configuration program in its messages.

#include <optional>
#include <string>

// The German text of a system error number that file operations meet; nothing for others.
std::optional<std::string> systemErrorText(int error);
