#pragma once
// The parameters of a command request: the escape scheme of the parameter text, its
// split into items and the eight recognised parameters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The parameters of one request; a missing one keeps its default.
struct TParams {
    std::string user;
    std::string pw;
    std::string bez;
    int32_t status = 0;
    int32_t nr = 0;
    int32_t quelle = 0;
    int32_t ziel = 0;
    int32_t newstatus = 0;

    bool operator==(const TParams&) const = default;
};

// Undoes the escapes of a parameter text given as Windows-1252 bytes: the byte 127 and two
// hexadecimal digits (either letter case) stand for the character U+0000 to U+00FF, every
// other byte for its Windows-1252 character. An incomplete escape at the end, or one whose
// two characters are not both hexadecimal digits, is dropped. Returns UTF-8.
std::string decodeparams(std::string_view raw);

// Splits decoded text at "@" and "ÿ"; the separators belong to no item, and the text after
// the last one is the last item. Each item passes through Windows-1252 as the parameters
// are held in it, so characters the code page lacks become "?". Empty text has no items.
std::vector<std::string> splitparams(const std::string& decoded);

// A 32-bit signed integer: optional leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$", "x" or "0x". Anything else, an empty value or an
// overflow throws std::invalid_argument "'<text>' is not a valid integer value".
int32_t strtoint(const std::string& text);

// The parameters of a raw parameter text (Windows-1252 bytes). Items are tested against
// the prefixes "user=", "pw=", "bez=", "status=", "nr=", "quelle=", "ziel=", "newstatus=";
// the last occurrence wins, other items are ignored. Throws as strtoint.
TParams readparams(std::string_view raw);
