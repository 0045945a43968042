#pragma once

#include <cstdint>
#include <string>

// Size of the file in bytes, opened without sharing; -1 on any failure (missing, no regular
// file, or held by another opener).
int64_t filesizeof(const std::string& file);

// Keeps a log below about one megabyte: a file larger than 1,000,000 bytes replaces
// file + "old" (x.log becomes x.logold). Failures are ignored.
void rotatefile(const std::string& file);
