#pragma once
// Conversions between the process's UTF-8 text and the byte encodings met at its edges:
// Windows-1252 (configuration file, log, HTTP parameters and replies) and UTF-16 (files
// that carry a UTF-16 byte order mark).

#include <string>
#include <string_view>

// Windows-1252 byte -> Unicode code point. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, so every byte
// survives a round trip.
char32_t cp1252ToUnicode(unsigned char b);

// Unicode code point -> Windows-1252 byte, or -1 when the code page lacks the character.
int unicodeToCp1252(char32_t c);

std::string cp1252ToUtf8(std::string_view bytes);

// Characters the code page lacks and invalid UTF-8 bytes become "?".
std::string utf8ToCp1252(std::string_view utf8);

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t c);

// Decodes UTF-8; each invalid byte (bad lead, truncated or overlong sequence, surrogate,
// value above U+10FFFF) becomes U+FFFD.
std::u32string utf8ToUtf32(std::string_view utf8);

// UTF-16 byte streams without byte order mark. Unpaired surrogates and an odd last byte
// become U+FFFD.
std::string utf16leToUtf8(std::string_view bytes);
std::string utf16beToUtf8(std::string_view bytes);
std::string utf8ToUtf16le(std::string_view utf8);
std::string utf8ToUtf16be(std::string_view utf8);

// Case-insensitive comparison for names the system looks up (sections, keys, file names):
// folds the letters of Windows-1252, which is the set of names its files can carry.
char32_t foldCase(char32_t c);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
