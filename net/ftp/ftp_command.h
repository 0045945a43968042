#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skr::ftp {

// The longest control line taken; longer ones are refused.
inline constexpr size_t kMaxCommandLine = 4096;

struct FtpCommand {
    std::string verb;      // upper case
    std::string argument;  // everything after the first space, as sent
};

std::string toUpperAscii(std::string_view text);

// Splits one control line (without its CRLF) into verb and argument.
FtpCommand parseCommand(std::string_view line);

// Removes Telnet IAC sequences from a raw control line; "IAC IAC" stands for byte 255.
std::string stripTelnetControls(std::string_view line);

// One reply: "code text\r\n". Line breaks in the text make a multi-line reply
// ("code-first" ... "code last"); continuation lines are indented by one space.
std::string formatReply(int code, std::string_view text);

// A multi-line reply with a first line, indented body lines and a closing line.
std::string formatMultilineReply(int code, std::string_view first,
                                 const std::vector<std::string>& body, std::string_view last);

// A path inside a 257 reply: in double quotes, with quotes doubled.
std::string quotePath(std::string_view path);

}  // namespace skr::ftp
