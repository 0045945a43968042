#pragma once
// Name mapping of the three file systems. Every function maps one name; `variant` > 0 asks
// for the variant-th alternative (a number inserted before the extension), used to make
// names unique within a directory after mapping or truncation.
#include <string>
#include <string_view>

namespace mastering {

// Code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view text);

// ISO 9660 level 2: d-characters only (upper-case letters, digits, "_"), at most 31
// characters; files carry "NAME.EXT;1", directories no dot and no version.
std::string isoIdentifier(std::u32string_view name, bool directory, unsigned variant);
// Volume identifier of the primary descriptor: d-characters, at most 32.
std::string isoVolumeIdentifier(std::u32string_view label);

// Joliet: UCS-2, at most 64 characters, without * / : ; ? \ and control characters.
std::u16string jolietIdentifier(std::u32string_view name, unsigned variant);
// Names are compared without regard to case on the systems that read Joliet.
std::u16string jolietKey(std::u16string_view identifier);

// UDF: UCS-2, at most 254 characters when all lie below 256 (stored with 8 bits each),
// else at most 127.
std::u16string udfIdentifier(std::u32string_view name, unsigned variant);
// The identifier as OSTA compressed Unicode: a compression byte (8 or 16), then the
// characters in one byte each or two bytes big endian.
std::string udfCompressed(std::u16string_view identifier);

}  // namespace mastering
