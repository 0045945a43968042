// Explicit TLS on the control connection and protection of data connections.
#include "net/ftp/ftp_session.h"

namespace skr::ftp {

void FtpSession::auth(const std::string& argument) {
    auto mechanism = toUpperAscii(argument);
    if (!settings_.tls) return reply(502, "TLS is not available.");
    if (control_.isTls()) return reply(503, "TLS is already active.");
    if (mechanism != "TLS" && mechanism != "SSL" && mechanism != "TLS-C")
        return reply(504, "AUTH type not supported.");
    reply(234, "AUTH command OK; starting TLS connection.");
    try {
        control_.startTls(*settings_.tls);
    } catch (const std::exception&) {
        // A failed handshake leaves the stream unusable; nothing more can be said on it.
        quitting_ = true;
        return;
    }
    // Whatever was agreed in the clear starts over under protection.
    loggedIn_ = false;
    pendingUser_.reset();
    userName_.clear();
    protectData_ = false;
}

void FtpSession::pbsz(const std::string&) {
    if (!control_.isTls()) return reply(503, "PBSZ needs AUTH first.");
    reply(200, "PBSZ=0");
}

void FtpSession::prot(const std::string& argument) {
    if (!control_.isTls()) return reply(503, "PROT needs AUTH first.");
    auto level = toUpperAscii(argument);
    if (level == "P") {
        protectData_ = true;
        return reply(200, "Protection level set to P.");
    }
    if (level == "C") {
        protectData_ = false;
        return reply(200, "Protection level set to C.");
    }
    if (level == "S" || level == "E") return reply(536, "Protection level not supported.");
    reply(504, "Unknown protection level.");
}

}  // namespace skr::ftp
