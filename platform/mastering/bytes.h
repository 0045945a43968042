#pragma once
// Byte-order helpers for on-disc structures. ISO 9660 stores many numbers twice, little
// endian first and big endian after ("both-endian"); UDF stores little endian only.
#include <cstddef>
#include <cstdint>

namespace mastering {

inline void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, static_cast<uint16_t>(v));
    putLe16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void putBe32(uint8_t* p, uint32_t v) {
    putBe16(p, static_cast<uint16_t>(v >> 16));
    putBe16(p + 2, static_cast<uint16_t>(v));
}
inline void putLe64(uint8_t* p, uint64_t v) {
    putLe32(p, static_cast<uint32_t>(v));
    putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
// Four bytes: little endian, then big endian.
inline void putBoth16(uint8_t* p, uint16_t v) {
    putLe16(p, v);
    putBe16(p + 2, v);
}
// Eight bytes: little endian, then big endian.
inline void putBoth32(uint8_t* p, uint32_t v) {
    putLe32(p, v);
    putBe32(p + 4, v);
}

inline uint16_t getLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t getLe32(const uint8_t* p) {
    return getLe16(p) | static_cast<uint32_t>(getLe16(p + 2)) << 16;
}

// CRC of UDF descriptor tags: CRC-ITU-T, polynomial x^16 + x^12 + x^5 + 1, start value 0.
uint16_t crcItu(const uint8_t* data, size_t length);

}  // namespace mastering

namespace mastering {

// Checksum of a 16-byte UDF descriptor tag: the sum of its bytes except byte 4, modulo 256.
uint8_t udfTagChecksum(const uint8_t* tag);
// Fills the tag of a UDF descriptor of `length` bytes: identifier, version 2, CRC over the
// bytes after the tag, location and, last, the checksum.
void finishUdfTag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length);

}  // namespace mastering
