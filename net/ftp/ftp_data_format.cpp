/*
 * Parses the address arguments of PORT and EPRT, formats the address text of a 227 reply, and
 * converts TYPE A file data to network line ends. The parsers fill their output parameters and
 * return false on any malformed field. AsciiToNetwork keeps one flag between calls, so a single
 * instance must serve a whole transfer.
 */
#include "net/ftp/ftp_data_format.h"

#include <arpa/inet.h>

#include <charconv>
#include <vector>

namespace skr::ftp {
namespace {

bool parseNumber(std::string_view text, unsigned& value, unsigned maximum) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters, numbers too large for unsigned and values above
    // maximum.
    return error == std::errc() && end == text.data() + text.size() && value <= maximum;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        // Empty fields are kept and the result always has at least one part: "a,,b" gives three,
        // and a trailing separator gives a final empty part.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::string AsciiToNetwork::convert(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 16);
    for (char c : data) {
        if (c == '\n' && !lastWasCr_) out += '\r';
        out += c;
        // Kept across calls so that a CR ending one chunk and an LF starting the next are not
        // given a second CR. Example: "a\nb\r\n" becomes "a\r\nb\r\n".
        lastWasCr_ = c == '\r';
    }
    return out;
}

bool parsePortArgument(std::string_view argument, std::string& address, uint16_t& port) {
    auto parts = split(argument, ',');
    if (parts.size() != 6) return false;
    unsigned values[6];
    for (size_t i = 0; i < 6; ++i)
        if (!parseNumber(parts[i], values[i], 255)) return false;
    address = std::to_string(values[0]) + "." + std::to_string(values[1]) + "." +
              std::to_string(values[2]) + "." + std::to_string(values[3]);
    port = static_cast<uint16_t>(values[4] * 256 + values[5]);
    return port != 0;
}

bool parseEprtArgument(std::string_view argument, std::string& address, uint16_t& port) {
    if (argument.size() < 2) return false;
    auto parts = split(argument.substr(1), argument.front());
    // "|1|addr|port|" splits into "1", "addr", "port", "".
    unsigned protocol = 0;
    unsigned number = 0;
    if (parts.size() != 4 || !parts[3].empty() || !parseNumber(parts[0], protocol, 2) ||
        !parseNumber(parts[2], number, 65535) || number == 0)
        return false;
    address = std::string(parts[1]);
    unsigned char binary[16];
    // Protocol 0 passes parseNumber but maps to no family and is refused here; inet_pton checks
    // that the address fits the named family.
    int family = protocol == 1 ? AF_INET : protocol == 2 ? AF_INET6 : 0;
    if (family == 0 || inet_pton(family, address.c_str(), binary) != 1) return false;
    port = static_cast<uint16_t>(number);
    return true;
}

std::string passiveReplyAddress(const std::string& ipv4Address, uint16_t port) {
    std::string text = "(" + ipv4Address + "," + std::to_string(port / 256) + "," +
                       std::to_string(port % 256) + ")";
    for (auto& c : text)
        if (c == '.') c = ',';
    return text;
}

}  // namespace skr::ftp
