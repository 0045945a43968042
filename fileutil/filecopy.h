#pragma once

#include <string>

// Single-file copy and move that never lose the file they replace.

// Copies the regular file source to target: into a temporary file in target's folder,
// verified with comparefiles while the data is still cached, then renamed over target.
// False when the copy failed or differs; target is then untouched. A read error of the
// verification is thrown as std::system_error.
bool copyverified(const std::string& source, const std::string& target);

// copyverified telling why it gave up: a copy that differs may succeed when made again,
// a copy that failed will not.
enum class CopyResult { copied, failed, differs };
CopyResult copycompared(const std::string& source, const std::string& target);

// Moves source onto target by an atomic rename; across file systems by copyverified and
// then removing source. False on failure, with source and target as they were (except
// when only the removal of source failed).
bool movefile(const std::string& source, const std::string& target);
