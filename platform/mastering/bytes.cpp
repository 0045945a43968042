/*
 * Computes what seals a UDF descriptor tag: a table-driven CRC-ITU-T whose table is built at
 * compile time, and a byte-sum checksum. finishUdfTag fills the tag fields, computes the CRC over
 * the body and writes the checksum last.
 */
#include "platform/mastering/bytes.h"

#include <array>

namespace mastering {
namespace {

constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Each entry is byte i run through eight MSB-first steps of the polynomial 0x1021.
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

}  // namespace

uint16_t crcItu(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // One byte per step: the CRC's high byte XORed with the data byte selects the table entry.
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace mastering

namespace mastering {

uint8_t udfTagChecksum(const uint8_t* tag) {
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        // Byte 4 holds the checksum itself, so it is left out of the sum.
        if (i != 4) sum += tag[i];
    }
    return static_cast<uint8_t>(sum);
}

void finishUdfTag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length) {
    putLe16(descriptor, identifier);
    putLe16(descriptor + 2, 2);
    putLe16(descriptor + 6, 1);
    // The CRC covers the length - 16 bytes after the 16-byte tag, so length must be at least 16.
    putLe16(descriptor + 8, crcItu(descriptor + 16, length - 16));
    putLe16(descriptor + 10, static_cast<uint16_t>(length - 16));
    putLe32(descriptor + 12, location);
    // The checksum comes last because it covers the identifier, CRC, length and location written
    // above.
    descriptor[4] = udfTagChecksum(descriptor);
}

}  // namespace mastering
