/*
 * Converts text between UTF-8, UTF-32, UTF-16 in either byte order and a single-byte code page,
 * and compares UTF-8 strings ignoring case. Every UTF-8 input goes through decodeOne, which turns
 * each malformed byte into U+FFFD and moves on by one byte, so no conversion fails or throws on
 * bad input. UTF-16 and code-page output is built from the decoded code points; a code point the
 * code page lacks becomes '?'. Case folding covers ASCII, bytes 0xC0..0xDE and four further
 * letters only.
 */
#include "platform/codepage/codepage.h"

#include <array>

namespace {

// Code points of the bytes 0x80..0x9F; the rest of the code page equals ISO 8859-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one sequence at pos; advances pos by the bytes consumed (1 for an invalid byte).
char32_t decodeOne(std::string_view s, std::size_t& pos) {
    // The lead byte fixes the sequence length, its payload bits and the smallest value that length
    // may encode. Example: E2 82 AC gives length 3 and c = 2, then 0x82, then 0x20AC; that is at
    // least 0x800, so pos moves on by 3.
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // A sequence cut off by the end of the input consumes only its lead byte; the bytes after it
    // are decoded again on their own.
    if (pos + length > s.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (!isContinuation(b)) {
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogate code points. Example: C0 80
    // decodes to 0, below the minimum 0x80, so it yields U+FFFD.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return c;
}

// Callers keep i + 1 below bytes.size().
unsigned readUnit(std::string_view bytes, std::size_t i, bool bigEndian) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const unsigned unit = readUnit(bytes, i, bigEndian);
        i += 2;
        // A high surrogate not followed by a low one leaves the next unit unconsumed, so that unit
        // is decoded on its own in the next pass.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            const unsigned low = readUnit(bytes, i, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        appendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
    }
    // An odd trailing byte becomes one U+FFFD.
    if (i < bytes.size()) appendUtf8(out, kReplacement);
    return out;
}

void appendUnit(std::string& out, unsigned unit, bool bigEndian) {
    const char hi = static_cast<char>(unit >> 8);
    const char lo = static_cast<char>(unit & 0xFF);
    if (bigEndian) {
        out += hi, out += lo;
    } else {
        out += lo, out += hi;
    }
}

std::string utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    out.reserve(utf8.size() * 2);
    for (char32_t c : utf8ToUtf32(utf8)) {
        // Example: 0x1F600 minus 0x10000 is 0xF600; its top ten bits give D83D and its low ten
        // bits DE00. Smaller values cannot be surrogates, since decodeOne never returns those.
        if (c >= 0x10000) {
            appendUnit(out, 0xD800 + ((c - 0x10000) >> 10), bigEndian);
            appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), bigEndian);
        } else {
            appendUnit(out, c, bigEndian);
        }
    }
    return out;
}

}  // namespace

char32_t cp1252ToUnicode(unsigned char b) {
    // Only 0x80..0x9F take their value from the table; every other byte is its own code point.
    return (b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80] : char32_t{b};
}

int unicodeToCp1252(char32_t c) {
    // Anything outside 0x00..0x7F, 0xA0..0xFF and the 32 table entries gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c) return static_cast<int>(0x80 + i);
    }
    return -1;
}

// Example: 0xE9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string utf8ToUtf32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) out += decodeOne(utf8, pos);
    return out;
}

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Doubled because each byte from 0x80 up needs more than one UTF-8 byte.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) appendUtf8(out, cp1252ToUnicode(static_cast<unsigned char>(b)));
    return out;
}

std::string utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char32_t c : utf8ToUtf32(utf8)) {
        const int b = unicodeToCp1252(c);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string utf16leToUtf8(std::string_view bytes) { return utf16ToUtf8(bytes, false); }
std::string utf16beToUtf8(std::string_view bytes) { return utf16ToUtf8(bytes, true); }
std::string utf8ToUtf16le(std::string_view utf8) { return utf8ToUtf16(utf8, false); }
std::string utf8ToUtf16be(std::string_view utf8) { return utf8ToUtf16(utf8, true); }

char32_t foldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // 0xD7 is the multiplication sign and stays as it is.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    switch (c) {
        case 0x0160:
            return 0x0161;  // Š
        case 0x0152:
            return 0x0153;  // Œ
        case 0x017D:
            return 0x017E;  // Ž
        case 0x0178:
            // This pair is not 0x20 apart, so it is listed by hand.
            return 0x00FF;  // Ÿ
        default:
            return c;
    }
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Equal bytes settle it at once; otherwise both strings are decoded side by side with separate
    // positions.
    if (a.size() == b.size() && a == b) return true;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCase(decodeOne(a, i)) != foldCase(decodeOne(b, j))) return false;
    }
    // Reaching the end of only one string, as with a prefix, means they differ.
    return i == a.size() && j == b.size();
}
