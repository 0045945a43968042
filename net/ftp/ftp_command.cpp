/*
 * Turns raw control-connection lines into commands and builds the replies and quoted paths sent
 * back. A line first goes through stripTelnetControls and then parseCommand splits it into verb
 * and argument. formatReply and formatMultilineReply produce CRLF-terminated reply text, and
 * formatReply hands any text that holds line breaks to formatMultilineReply. None of the functions
 * keeps state between calls.
 */
#include "net/ftp/ftp_command.h"

#include <cctype>

namespace skr::ftp {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;

}  // namespace

std::string toUpperAscii(std::string_view text) {
    std::string result;
    // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative
    // values, which it does not accept.
    for (char c : text) result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

FtpCommand parseCommand(std::string_view line) {
    FtpCommand command;
    auto space = line.find(' ');
    command.verb = toUpperAscii(line.substr(0, space));
    // Without a space the whole line is the verb and the argument stays empty. Only the first
    // space splits, so "STOR  a b" gets the argument " a b" with its leading space kept.
    if (space != std::string_view::npos) command.argument = line.substr(space + 1);
    return command;
}

std::string stripTelnetControls(std::string_view line) {
    std::string result;
    for (size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c != kIac) {
            result += line[i];
            continue;
        }
        // A lone IAC as the last byte is dropped.
        if (i + 1 >= line.size()) break;
        auto next = static_cast<unsigned char>(line[i + 1]);
        if (next == kIac) {
            result += line[i];
            ++i;
        } else if (next >= kWill && next <= kDont) {
            // Telnet's WILL, WONT, DO and DONT (251 to 254) are each followed by an option byte,
            // so together with the loop's own step three bytes are skipped.
            i += 2;  // option negotiation carries one more byte
        } else {
            ++i;
        }
    }
    return result;
}

namespace {

// A reply may echo a client's argument: a bare CR in it would end the reply line early
// for many clients, and what followed would pass for a reply of the server's own.
std::string withoutControlCharacters(std::string_view line) {
    std::string clean(line);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return clean;
}

}  // namespace

std::string formatReply(int code, std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(withoutControlCharacters(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Example: code 211 with "a\nb\nc" gives "211-a", " b" and "211 c", each ending in CRLF; a CR
    // before each LF was removed above.
    if (lines.size() == 1) return std::to_string(code) + " " + lines.front() + "\r\n";
    std::vector<std::string> body(lines.begin() + 1, lines.end() - 1);
    for (auto& line : body) line = " " + line;
    return formatMultilineReply(code, lines.front(), body, lines.back());
}

std::string formatMultilineReply(int code, std::string_view first,
                                 const std::vector<std::string>& body, std::string_view last) {
    std::string reply = std::to_string(code) + "-" + std::string(first) + "\r\n";
    for (const auto& line : body) reply += line + "\r\n";
    reply += std::to_string(code) + " " + std::string(last) + "\r\n";
    return reply;
}

std::string quotePath(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        quoted += c;
        // Example: a"b becomes "a""b" inside the surrounding quotes.
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

}  // namespace skr::ftp
