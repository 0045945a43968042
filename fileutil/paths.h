#pragma once
// Small helpers on paths, names and numbers. "/" is the native separator; a "\" in a
// configured or client-supplied path is read as a separator too.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The path without one trailing "/" or "\"; "/" (and "\") alone stays "/".
std::string stripbackslash(const std::string& path);

// Every "\" becomes "/", then each non-overlapping pair "//" becomes "/" (n separators in a
// row become ceil(n/2)). Joins a root and a client path that starts with "/".
std::string fixslashes(const std::string& path);

// Replaces the characters not allowed in file names (: ? / \ | * < > ") by blanks.
std::string cleanname(const std::string& text);

// Decimal text of value, left-padded with "0" to width; longer values are given in full.
std::string zeropad(int64_t value, int width);

// Calendar parts in local time.
int yearof(std::time_t t);
int monthof(std::time_t t);
int dayof(std::time_t t);
int yearof(std::chrono::system_clock::time_point t);
int monthof(std::chrono::system_clock::time_point t);
int dayof(std::chrono::system_clock::time_point t);

// Byte value of the first two characters read as hexadecimal digits (either letter case),
// or -1 when the text is shorter or one of them is no hexadecimal digit.
int hexbyte(std::string_view text);

// Length of the path's root: 1 for an absolute path (leading "/" or "\"), else 0.
std::size_t rootlength(const std::string& path);

// Creates every missing ancestor of the absolute path, shortest first, then the folder
// itself (creation failures are ignored), and makes it the current directory. True when
// that succeeds. An empty or relative path creates nothing and gives false.
bool forcedirs(const std::string& path);
