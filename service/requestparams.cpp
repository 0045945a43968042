/*
 * Turns the raw parameter text of a command request into a TParams. readparams runs three stages
 * in order: decodeparams undoes the escapes and yields UTF-8, splitparams cuts that text into
 * items, and assignParam fills the field whose prefix an item starts with, using strtoint for the
 * integer fields. A bad integer in any item makes strtoint throw, so readparams then returns
 * nothing.
 */
#include "service/requestparams.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "fileutil/paths.h"
#include "platform/codepage/codepage.h"

namespace {

constexpr unsigned char escapeByte = 127;

// The decoded separators: "@" and U+00FF, whose UTF-8 form is C3 BF.
const std::string separatorY = "\xC3\xBF";

[[noreturn]] void notAnInteger(const std::string& text) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
}

// Returns -1 for a character that is not a digit of the base; 'a' to 'f' give 10 to 15, which base
// 10 rejects through the value < base test.
int digitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Length of a hexadecimal marker at pos ("$", "x", "0x"), 0 when there is none.
std::size_t hexMarkerLength(const std::string& text, std::size_t pos) {
    // The one-character markers are tested first; "0x" matches only when both characters are
    // present, so a lone "0" stays a decimal digit.
    if (text.compare(pos, 1, "$") == 0 || text.compare(pos, 1, "x") == 0) return 1;
    if (text.compare(pos, 2, "0x") == 0) return 2;
    return 0;
}

void assignParam(TParams& params, const std::string& item) {
    struct TextParam {
        std::string_view prefix;
        // Pointers to members let one loop per table fill any field through params.*field.
        std::string TParams::*field;
    };
    struct IntParam {
        std::string_view prefix;
        int32_t TParams::*field;
    };
    static const std::array<TextParam, 3> texts{
        {{"user=", &TParams::user}, {"pw=", &TParams::pw}, {"bez=", &TParams::bez}}};
    static const std::array<IntParam, 5> integers{{{"status=", &TParams::status},
                                                   {"nr=", &TParams::nr},
                                                   {"quelle=", &TParams::quelle},
                                                   {"ziel=", &TParams::ziel},
                                                   {"newstatus=", &TParams::newstatus}}};
    // No prefix begins another, so the first match is the only one.
    for (const TextParam& p : texts) {
        if (item.starts_with(p.prefix)) {
            params.*p.field = item.substr(p.prefix.size());
            return;
        }
    }
    for (const IntParam& p : integers) {
        if (item.starts_with(p.prefix)) {
            params.*p.field = strtoint(item.substr(p.prefix.size()));
            return;
        }
    }
}

}  // namespace

std::string decodeparams(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        auto byte = static_cast<unsigned char>(raw[i]);
        if (byte != escapeByte) {
            appendUtf8(out, cp1252ToUnicode(byte));
            continue;
        }
        // hexbyte gets the text after the escape byte; for 127 followed by "41" the result 0x41 is
        // appended as 'A'. A negative result appends nothing.
        int value = hexbyte(raw.substr(i + 1));
        if (value >= 0) appendUtf8(out, static_cast<char32_t>(value));
        i += 2;  // the two digits, or what is left of an incomplete escape
    }
    return out;
}

std::vector<std::string> splitparams(const std::string& decoded) {
    std::vector<std::string> items;
    if (decoded.empty()) return items;
    std::string item;
    auto finishItem = [&] {
        items.push_back(cp1252ToUtf8(utf8ToCp1252(item)));
        item.clear();
    };
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == '@') {
            finishItem();
        } else if (decoded.compare(i, separatorY.size(), separatorY) == 0) {
            finishItem();
            // Skips the second byte of C3 BF; the loop's ++i moves past the first.
            i += separatorY.size() - 1;
        } else {
            item += decoded[i];
        }
    }
    // Pushes the text after the last separator even when it is empty: "a@" gives "a" and "".
    finishItem();
    return items;
}

int32_t strtoint(const std::string& text) {
    std::size_t pos = text.find_first_not_of(' ');
    if (pos == std::string::npos) notAnInteger(text);
    bool negative = text[pos] == '-';
    if (text[pos] == '-' || text[pos] == '+') ++pos;
    std::size_t marker = hexMarkerLength(text, pos);
    int base = marker ? 16 : 10;
    pos += marker;
    if (pos == text.size()) notAnInteger(text);
    // A negative value may reach 2^31, so "-2147483648" parses while "2147483648" throws; checking
    // after every digit keeps value far below int64 overflow.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        int digit = digitValue(text[pos], base);
        if (digit < 0) notAnInteger(text);
        value = value * base + digit;
        if (value > limit) notAnInteger(text);
    }
    return static_cast<int32_t>(negative ? -value : value);
}

TParams readparams(std::string_view raw) {
    TParams params;
    for (const std::string& item : splitparams(decodeparams(raw))) assignParam(params, item);
    return params;
}
