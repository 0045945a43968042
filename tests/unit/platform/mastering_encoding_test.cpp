/*
 * Checks the low-level encoders for mastering: values stored in both byte orders, the CRC and
 * checksum that finish a UDF descriptor tag, and timestamps written in the ISO 9660 short and long
 * forms and in the UDF form.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/mastering/bytes.h"
#include "platform/mastering/time_fields.h"

using namespace mastering;

TEST(MasteringBothEndian, StoresLittleThenBigEndian) {
    std::array<uint8_t, 8> both32{};
    // Both-endian fields hold the little-endian copy first and then the big-endian copy of the
    // same value.
    putBoth32(both32.data(), 0x01020304);
    EXPECT_EQ(both32, (std::array<uint8_t, 8>{4, 3, 2, 1, 1, 2, 3, 4}));
    std::array<uint8_t, 4> both16{};
    // 2048 is 0x0800, so the expected bytes are 00 08 and then 08 00.
    putBoth16(both16.data(), 2048);
    EXPECT_EQ(both16, (std::array<uint8_t, 4>{0x00, 0x08, 0x08, 0x00}));
}

TEST(MasteringCrc, MatchesTheCrcItuCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(crcItu(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
    // Empty input leaves the CRC at its initial value of zero.
    EXPECT_EQ(crcItu(nullptr, 0), 0);
}

TEST(MasteringUdfTag, ChecksumAndCrcCoverTheDescriptor) {
    std::vector<uint8_t> descriptor(64, 0);
    for (size_t i = 16; i < descriptor.size(); ++i) descriptor[i] = static_cast<uint8_t>(i * 7);
    // The bytes after the 16-byte tag get a pattern, so the CRC covers data that is not all zero.
    finishUdfTag(descriptor.data(), 261, 0x12345678, descriptor.size());

    EXPECT_EQ(getLe16(descriptor.data()), 261);
    // Besides identifier and location, the tag carries version 2 and a CRC length of 64 - 16 = 48,
    // which is every byte after the tag.
    EXPECT_EQ(getLe16(descriptor.data() + 2), 2);
    EXPECT_EQ(getLe16(descriptor.data() + 10), 48);
    EXPECT_EQ(getLe32(descriptor.data() + 12), 0x12345678u);
    EXPECT_EQ(getLe16(descriptor.data() + 8), crcItu(descriptor.data() + 16, 48));
    unsigned sum = 0;
    // The checksum is the low byte of the sum of the sixteen tag bytes, skipping byte 4, where the
    // checksum itself is stored.
    for (int i = 0; i < 16; ++i) sum += i == 4 ? 0 : descriptor[i];
    EXPECT_EQ(descriptor[4], static_cast<uint8_t>(sum));
    EXPECT_EQ(udfTagChecksum(descriptor.data()), descriptor[4]);
}

TEST(MasteringTimeFields, WritesUtcInEachFormat) {
    const int64_t moment = 1700000000;  // 2023-11-14 22:13:20 UTC
    std::array<uint8_t, 7> shortDate{};
    putIsoShortDate(shortDate.data(), moment);
    // The short form counts years from 1900, so 2023 is stored as 123. The last byte is the zone
    // offset, which is zero for UTC.
    EXPECT_EQ(shortDate, (std::array<uint8_t, 7>{123, 11, 14, 22, 13, 20, 0}));

    std::array<uint8_t, 17> longDate{};
    putIsoLongDate(longDate.data(), moment);
    // The long form is sixteen ASCII digits including hundredths, and an absent time is written as
    // all zeros.
    EXPECT_EQ(std::string(longDate.begin(), longDate.begin() + 16), "2023111422132000");
    putIsoLongDate(longDate.data(), std::nullopt);
    EXPECT_EQ(std::string(longDate.begin(), longDate.begin() + 16), "0000000000000000");

    std::array<uint8_t, 12> udf{};
    putUdfTimestamp(udf.data(), moment);
    // The first 16-bit field is expected to be 0x1000, and the year follows as a little-endian
    // 16-bit value. Byte 4 holds the month and byte 8 the second.
    EXPECT_EQ(getLe16(udf.data()), 0x1000);
    EXPECT_EQ(getLe16(udf.data() + 2), 2023);
    EXPECT_EQ(udf[4], 11);
    EXPECT_EQ(udf[8], 20);
}
