#pragma once

#include <string>

// Drains this thread's OpenSSL error queue into one line of text: "context: reason".
// Without queued errors the line is just the context.
std::string takeTlsErrorText(const std::string& context);
