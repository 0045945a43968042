#pragma once
// Layout of the version resource kept in the ".skrversion" section of a program file, and
// the compile-time encoder that the build's generated source uses to emit it. All numbers
// are little-endian:
//   "SKRVRES1"
//   u32 signature (kFixedInfoSignature, 0 when there is no fixed part)
//   u32 file version high word, low word; u32 product version high word, low word
//   u16 table count; per table: u16 language, u16 code page, u16 string count,
//       per string: u16 key length, key bytes, u16 value length, value bytes (UTF-8)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace skrversion {

inline constexpr std::string_view kSectionName = ".skrversion";
inline constexpr std::string_view kMagic = "SKRVRES1";
inline constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

struct StringEntry {
    std::string_view key;
    std::string_view value;
};

struct StringTable {
    uint16_t language;
    uint16_t codepage;
    std::span<const StringEntry> strings;
};

struct Description {
    std::array<uint16_t, 4> fileVersion;
    std::array<uint16_t, 4> productVersion;
    std::span<const StringTable> tables;
};

constexpr std::size_t encodedSize(const Description& d) {
    std::size_t size = kMagic.size() + 5 * 4 + 2;
    for (const StringTable& table : d.tables) {
        size += 3 * 2;
        for (const StringEntry& entry : table.strings) {
            size += 2 + entry.key.size() + 2 + entry.value.size();
        }
    }
    return size;
}

template <std::size_t N>
constexpr std::array<unsigned char, N> encode(const Description& d) {
    std::array<unsigned char, N> out{};
    std::size_t pos = 0;
    auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out[pos++] = static_cast<unsigned char>(value >> (8 * i));
    };
    auto putText = [&](std::string_view text) {
        put(text.size(), 2);
        for (char c : text) out[pos++] = static_cast<unsigned char>(c);
    };
    for (char c : kMagic) out[pos++] = static_cast<unsigned char>(c);
    put(kFixedInfoSignature, 4);
    put((uint32_t{d.fileVersion[0]} << 16) | d.fileVersion[1], 4);
    put((uint32_t{d.fileVersion[2]} << 16) | d.fileVersion[3], 4);
    put((uint32_t{d.productVersion[0]} << 16) | d.productVersion[1], 4);
    put((uint32_t{d.productVersion[2]} << 16) | d.productVersion[3], 4);
    put(d.tables.size(), 2);
    for (const StringTable& table : d.tables) {
        put(table.language, 2);
        put(table.codepage, 2);
        put(table.strings.size(), 2);
        for (const StringEntry& entry : table.strings) {
            putText(entry.key);
            putText(entry.value);
        }
    }
    return out;
}

}  // namespace skrversion
