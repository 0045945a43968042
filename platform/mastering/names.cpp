/*
 * Maps one name, given as code points, to its ISO 9660, Joliet or UDF identifier, and decodes
 * UTF-8 input into those code points. Each mapping splits the name at its extension dot and
 * replaces characters the target cannot hold. fitName then shortens stem and extension so that
 * stem, an optional numbered suffix and extension fit the target's limit. Joliet and UDF share
 * ucs2Identifier and differ only in character map and limit. udfCompressed gives the stored bytes
 * of a UDF identifier, and jolietKey gives the folded form used to compare Joliet names.
 */
#include "platform/mastering/names.h"

#include <algorithm>

namespace mastering {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Variant 0 gives an empty suffix, so the name is unchanged; otherwise the separator is followed
// by the decimal digits, e.g. '~' and 12 give "~12".
template <class S>
S suffixText(char separator, unsigned variant) {
    S text;
    if (variant == 0) return text;
    text.push_back(static_cast<typename S::value_type>(separator));
    for (char c : std::to_string(variant)) text.push_back(static_cast<typename S::value_type>(c));
    return text;
}

// Stem + suffix + extension in at most `limit` characters: the extension keeps at most half
// of the room when it has to give way, the stem gives way first.
template <class S>
S fitName(S stem, S extension, const S& suffix, size_t limit) {
    if (stem.size() + suffix.size() + extension.size() > limit) {
        // The suffix is never cut. Example: limit 31, a stem of 40, suffix "_2" and extension
        // ".TXT" total 46; the extension stays 4 (at most 15 allowed) and the stem drops to 31 - 2
        // - 4 = 25.
        extension.resize(std::min(extension.size(), limit / 2));
        stem.resize(std::min(stem.size(), limit - suffix.size() - extension.size()));
    }
    return stem + suffix + extension;
}

// Position of the dot that starts the extension; a leading dot starts none.
size_t extensionDot(std::u32string_view name) {
    // "a.b.c" splits at its last dot, leaving ".c" as the extension; ".profile" or a name without
    // a dot returns the full size, so everything is stem and the extension is empty.
    size_t dot = name.rfind(U'.');
    return (dot == std::u32string_view::npos || dot == 0) ? name.size() : dot;
}

// Only ASCII is kept: lower case is folded to upper, and the dot, space and every non-ASCII code
// point become '_'.
char isoCharacter(char32_t c) {
    if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 'A');
    if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_') {
        return static_cast<char>(c);
    }
    return '_';
}

std::string isoCharacters(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) out.push_back(isoCharacter(c));
    return out;
}

template <class Map>
std::u16string ucs2Characters(std::u32string_view text, Map map) {
    std::u16string out;
    // A code point above 0xFFFF cannot be one UCS-2 unit, so it becomes '_' without reaching the
    // map.
    for (char32_t c : text) out.push_back(c > 0xFFFF ? u'_' : map(static_cast<char16_t>(c)));
    return out;
}

char16_t jolietCharacter(char16_t c) {
    static constexpr std::u16string_view kForbidden = u"*/:;?\\";
    // Control characters below 0x20 and each listed character become '_'; everything else passes
    // unchanged.
    return (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos) ? u'_' : c;
}

// UDF replaces only NUL and '/'.
char16_t udfCharacter(char16_t c) { return (c == 0 || c == u'/') ? u'_' : c; }

template <class Map>
std::u16string ucs2Identifier(std::u32string_view name, unsigned variant, size_t limit, Map map) {
    // Unlike the ISO mapping, the extension keeps its dot here and goes through the same character
    // map.
    size_t dot = extensionDot(name);
    return fitName(ucs2Characters(name.substr(0, dot), map), ucs2Characters(name.substr(dot), map),
                   suffixText<std::u16string>('~', variant), limit);
}

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 and above gives 0, which is invalid.
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        // A sequence running past the end of the text is invalid, which keeps the continuation
        // reads in bounds.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, e.g. C0 80 decodes to 0, below the 0x80 a two-byte form must
        // reach; also rejects values above 0x10FFFF and surrogates.
        if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
            valid = false;
        }
        out.push_back(valid ? c : kReplacement);
        // After an invalid sequence only one byte is skipped, so the next bytes are tried as leads
        // again: E2 41 gives U+FFFD then 'A'.
        i += valid ? length : 1;
    }
    return out;
}

// Example: the file "report.final.pdf" becomes "REPORT_FINAL.PDF;1". A directory is mapped whole,
// so its dots become '_'.
std::string isoIdentifier(std::u32string_view name, bool directory, unsigned variant) {
    auto suffix = suffixText<std::string>('_', variant);
    if (directory) return fitName(isoCharacters(name), std::string(), suffix, 31);
    size_t dot = extensionDot(name);
    // Appending rather than "." + text: GCC 12 at -O3 warns falsely on the latter.
    std::string extension(1, '.');
    // Without a dot, dot equals the size; min keeps the start in range, giving an empty extension,
    // so "README" becomes "README.;1".
    extension += isoCharacters(name.substr(std::min(dot + 1, name.size())));
    // ";1" is added after fitting, so a file identifier can reach 33 characters.
    return fitName(isoCharacters(name.substr(0, dot)), extension, suffix, 31) + ";1";
}

std::string isoVolumeIdentifier(std::u32string_view label) {
    // Only the first 32 code points are mapped, one character each, so the result never exceeds
    // 32.
    return isoCharacters(label.substr(0, 32));
}

std::u16string jolietIdentifier(std::u32string_view name, unsigned variant) {
    return ucs2Identifier(name, variant, 64, jolietCharacter);
}

// Only ASCII A to Z are folded to lower case; other letters compare as they stand.
std::u16string jolietKey(std::u16string_view identifier) {
    std::u16string key(identifier);
    for (auto& c : key) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return key;
}

std::u16string udfIdentifier(std::u32string_view name, unsigned variant) {
    bool narrow = std::all_of(name.begin(), name.end(), [](char32_t c) { return c < 0x100; });
    // Both limits cap the stored name at 255 bytes: 254 one-byte characters, or 127 two-byte ones,
    // plus the compression byte.
    return ucs2Identifier(name, variant, narrow ? 254 : 127, udfCharacter);
}

std::string udfCompressed(std::u16string_view identifier) {
    bool narrow =
        std::all_of(identifier.begin(), identifier.end(), [](char16_t c) { return c < 0x100; });
    // Example: u"é" (0xE9) gives {8, 0xE9}; u"Ж" (0x416) gives {16, 0x04, 0x16}, with the high
    // byte first.
    std::string out(1, static_cast<char>(narrow ? 8 : 16));
    for (char16_t c : identifier) {
        if (!narrow) out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

}  // namespace mastering
