#pragma once

#include <string>
#include <string_view>

// Splits a request target into the percent-decoded path before the first "?" and the
// raw text after it. "?" and "#" after the first "?" belong to the query. An absolute
// target ("https://host:8035/global?x") loses its scheme and authority.
struct SplitTarget {
    std::string path;
    std::string query;
    bool hasQuery = false;
};
SplitTarget splitTarget(std::string_view target);

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// "%" and two hexadecimal digits (either case) become that byte; any other "%" stays.
std::string percentDecode(std::string_view text);
