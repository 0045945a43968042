/*
 * Checks parseAddress on numeric IPv4 and IPv6 text with a port. Mapped IPv4 addresses come back
 * from addressText as plain dotted IPv4. Names, brackets, port suffixes and malformed text are
 * refused.
 */
#include "net/address.h"

#include <gtest/gtest.h>

TEST(Address, TextOfParsedAddresses) {
    struct Case {
        const char* input;
        const char* text;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},        {"2001:db8::1", "2001:db8::1"}, {"::1", "::1"},
        {"::ffff:192.0.2.7", "192.0.2.7"},  // a dual-stack socket's IPv4 client
        {"::ffff:c000:0207", "192.0.2.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        sockaddr_storage address{};
        socklen_t length = 0;
        ASSERT_TRUE(parseAddress(c.input, 8035, address, length));
        EXPECT_EQ(addressText(address), c.text);
        EXPECT_EQ(addressPort(address), 8035);
    }
}

TEST(Address, RejectsNamesAndMalformedText) {
    for (const char* input : {"", "localhost", "192.0.2", "[::1]", "192.0.2.7:21", "1::2::3"}) {
        sockaddr_storage address{};
        socklen_t length = 0;
        EXPECT_FALSE(parseAddress(input, 21, address, length)) << input;
    }
}
