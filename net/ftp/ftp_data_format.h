#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skr::ftp {

// TYPE A on the way out: every LF that is not already preceded by CR gets one, so CR LF
// text goes out unchanged. There is no inbound counterpart: CR LF is the clients' native
// line end, so TYPE A uploads are stored exactly as sent.
class AsciiToNetwork {
  public:
    std::string convert(std::string_view data);

  private:
    bool lastWasCr_ = false;
};

// "h1,h2,h3,h4,p1,p2" of PORT; false when malformed.
bool parsePortArgument(std::string_view argument, std::string& address, uint16_t& port);
// "|proto|address|port|" of EPRT (any delimiter); false when malformed.
bool parseEprtArgument(std::string_view argument, std::string& address, uint16_t& port);
// "(h1,h2,h3,h4,p1,p2)" text of a 227 reply for an IPv4 address.
std::string passiveReplyAddress(const std::string& ipv4Address, uint16_t port);

}  // namespace skr::ftp
