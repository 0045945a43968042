/*
 * Checks the text-level helpers of the FTP control and data channels with literal inputs. They
 * split a command line into an upper-cased verb and a raw argument, remove Telnet control
 * sequences, and format single-line and multi-line replies. They also parse PORT and EPRT
 * addresses, convert ASCII-mode data to network line ends, and validate UTF-8 with a Windows-1252
 * fallback for names. The tables give the exact expected bytes for each edge case.
 */
#include "net/ftp/ftp_command.h"

#include <gtest/gtest.h>

#include "net/ftp/ftp_data_format.h"
#include "net/ftp/ftp_text.h"

namespace {

using namespace skr::ftp;

TEST(FtpCommand, SplitsVerbAndArgument) {
    struct Case {
        const char* line;
        const char* verb;
        const char* argument;
    };
    // Only the first space separates verb from argument; the argument keeps inner and trailing
    // spaces so file names with spaces survive, a lone trailing space gives an empty argument, and
    // an empty line gives an empty verb.
    const Case cases[] = {
        {"user someone", "USER", "someone"},
        {"NOOP", "NOOP", ""},
        {"STOR name with  spaces ", "STOR", "name with  spaces "},
        {"CWD ", "CWD", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto command = parseCommand(c.line);
        EXPECT_EQ(command.verb, c.verb) << c.line;
        EXPECT_EQ(command.argument, c.argument) << c.line;
    }
}

TEST(FtpCommand, StripsTelnetControls) {
    // IAC IP, IAC DM before ABOR as clients send them; IAC IAC is a literal 0xFF.
    EXPECT_EQ(stripTelnetControls("\xFF\xF4\xFF\xF2"
                                  "ABOR"),
              "ABOR");
    EXPECT_EQ(stripTelnetControls("RETR a\xFF\xFF"
                                  "b"),
              "RETR a\xFF"
              "b");
    // An option negotiation carries an option byte, and all three bytes are removed.
    EXPECT_EQ(stripTelnetControls("\xFF\xFB\x01NOOP"), "NOOP");
    // A 0xFF cut off at the end of the input is dropped rather than kept as data.
    EXPECT_EQ(stripTelnetControls("NOOP\xFF"), "NOOP");
}

TEST(FtpCommand, FormatsReplies) {
    EXPECT_EQ(formatReply(220, "Indy FTP Server ready."), "220 Indy FTP Server ready.\r\n");
    // The first line carries the code and a hyphen, middle lines are indented by one space, and
    // the last line repeats the code with a space, which tells the client the reply is complete.
    EXPECT_EQ(formatReply(211, "first\nmiddle\nlast"), "211-first\r\n middle\r\n211 last\r\n");
    // An echoed argument cannot end the reply line early or add one of its own.
    EXPECT_EQ(formatReply(150, "Opening /crlog\rFAKE\x1B[0m."), "150 Opening /crlog?FAKE?[0m.\r\n");
    // The listed lines are written as given, so they must bring their own leading space.
    EXPECT_EQ(formatMultilineReply(211, "Extensions supported:", {" UTF8", " SIZE"}, "End"),
              "211-Extensions supported:\r\n UTF8\r\n SIZE\r\n211 End\r\n");
    // Double quotes inside the path are doubled, and the whole path is wrapped in quotes.
    EXPECT_EQ(quotePath("/a \"b\""), "\"/a \"\"b\"\"\"");
}

TEST(FtpCommand, ParsesPortAndEprtArguments) {
    struct Case {
        const char* argument;
        bool extended;
        bool valid;
        const char* address;
        uint16_t port;
    };
    // PORT sends the port as two bytes, high then low, so 4,1 is 4*256+1 = 1025; five numbers, a
    // byte above 255, port zero or a non-digit are refused. EPRT names the family between
    // delimiters of any character, 1 for IPv4 and 2 for IPv6; a family that does not match the
    // address, an unknown family, a port above 65535 or a missing closing delimiter is refused.
    const Case cases[] = {
        {"127,0,0,1,4,1", false, true, "127.0.0.1", 1025},
        {"127,0,0,1,4", false, false, "", 0},
        {"127,0,0,256,4,1", false, false, "", 0},
        {"127,0,0,1,0,0", false, false, "", 0},
        {"1,2,3,4,5,x", false, false, "", 0},
        {"|1|192.0.2.7|2121|", true, true, "192.0.2.7", 2121},
        {"|2|::1|5282|", true, true, "::1", 5282},
        {"!2!2001:db8::1!21!", true, true, "2001:db8::1", 21},
        {"|1|::1|21|", true, false, "", 0},
        {"|3|1.2.3.4|21|", true, false, "", 0},
        {"|1|1.2.3.4|70000|", true, false, "", 0},
        {"|1|1.2.3.4|21", true, false, "", 0},
    };
    for (const auto& c : cases) {
        std::string address;
        uint16_t port = 0;
        bool valid = c.extended ? parseEprtArgument(c.argument, address, port)
                                : parsePortArgument(c.argument, address, port);
        EXPECT_EQ(valid, c.valid) << c.argument;
        if (valid) {
            EXPECT_EQ(address, c.address) << c.argument;
            EXPECT_EQ(port, c.port) << c.argument;
        }
    }
    // The passive reply reverses the packing: 1025 becomes 4,1.
    EXPECT_EQ(passiveReplyAddress("192.0.2.7", 1025), "(192,0,2,7,4,1)");
}

TEST(FtpAscii, SendsCrLfUnchangedAndBareLfAsCrLfAcrossBufferBoundaries) {
    AsciiToNetwork out;
    // The converter remembers a CR that ended the previous buffer, so an LF that starts the next
    // buffer completes that CR LF instead of being doubled.
    EXPECT_EQ(out.convert("a\nb\r"), "a\r\nb\r");
    EXPECT_EQ(out.convert("\nc\n"), "\nc\r\n");        // CRLF split over two buffers stays CRLF
    EXPECT_EQ(out.convert("d\r\ne\rf"), "d\r\ne\rf");  // a lone CR is data
}

TEST(FtpText, ReadsNamesThatAreNotUtf8AsWindows1252) {
    EXPECT_TRUE(isValidUtf8("M\xC3\xBCller \xE2\x82\xAC"));
    // The invalid cases are a lone Latin-1 byte, an overlong form, an encoded surrogate, a
    // truncated sequence and a lead byte beyond the Unicode range.
    for (const char* invalid :
         {"M\xFCller", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF5\x80\x80\x80"})
        EXPECT_FALSE(isValidUtf8(invalid)) << invalid;
    // 0x80 maps to the euro sign that Windows-1252 puts there, while 0x81, undefined in that code
    // page, becomes U+0081.
    EXPECT_EQ(windows1252ToUtf8("M\xFCller \x80 \x81"), "M\xC3\xBCller \xE2\x82\xAC \xC2\x81");
}

}  // namespace
