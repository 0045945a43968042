/*
 * Provides text helpers for the FTP code: a strict UTF-8 check and a Windows-1252 to UTF-8
 * conversion. The conversion maps each byte to one code point, using kHighControls for 0x80..0x9F
 * and the byte value for every other byte. appendUtf8 then encodes that code point.
 */
#include "net/ftp/ftp_text.h"

#include <array>
#include <cstdint>

namespace skr::ftp {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of the upper half equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Produces only the one-, two- and three-byte forms, which is enough for the byte values and table
// entries passed in by windows1252ToUtf8.
void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Length of the UTF-8 sequence starting with `lead`, 0 when `lead` cannot start one.
size_t sequenceLength(unsigned char lead) {
    // Leads 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would
    // exceed 0x10FFFF, so both return 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

// Decodes each sequence and rejects truncation, bad continuation bytes, overlong forms, surrogates
// and values above 0x10FFFF; an empty view is valid.
bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = sequenceLength(lead);
        if (length == 0 || i + length > text.size()) return false;
        // The lead keeps 7 minus length bits: for 0xE2 (length 3) the mask 0x7F >> 3 = 0x0F leaves
        // 0x02.
        uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by length, these are the smallest values each form may carry. For example, E0 80
        // 80 decodes to 0, which is below 0x800 and is rejected as overlong, and ED A0 80 decodes
        // to 0xD800, a surrogate.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string windows1252ToUtf8(std::string_view text) {
    std::string out;
    // Each input byte becomes at most three output bytes, so the string may still grow beyond this
    // reservation.
    out.reserve(text.size() * 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        appendUtf8(out, byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte);
    }
    return out;
}

}  // namespace skr::ftp
