// Commands that need no login: account, features, session options.
#include <algorithm>
#include <thread>

#include "net/ftp/ftp_session.h"

namespace skr::ftp {
bool FtpSession::refusePlainLogin() {
    // Refuses only when the setting demands TLS and the control connection is still plain.
    // quitting_ marks the session to end after the 421.
    if (!settings_.requireTlsBeforeLogin || control_.isTls()) return false;
    reply(421, "TLS is required before login; closing control connection.");
    quitting_ = true;
    return true;
}

// Ends early when the server stops and aborts the connection.
void FtpSession::pause(std::chrono::milliseconds duration) {
    // Sleeps in 50 ms steps and checks control_.aborted() between them. A 5000 ms pause therefore
    // ends within about 50 ms of an abort.
    constexpr std::chrono::milliseconds kStep{50};
    for (auto left = duration; left > left.zero() && !control_.aborted(); left -= kStep)
        std::this_thread::sleep_for(std::min(left, kStep));
}

void FtpSession::user(const std::string& argument) {
    if (refusePlainLogin()) return;
    // A new USER logs the session out. The previous login stays forgotten until a PASS succeeds.
    loggedIn_ = false;
    userName_.clear();
    pendingUser_ = argument;
    reply(331, "Password required for " + argument + ".");
}

void FtpSession::pass(const std::string& argument) {
    if (refusePlainLogin()) return;
    // PASS is valid only right after USER. pendingUser_ is cleared at once, so any failed PASS
    // needs a fresh USER.
    if (!pendingUser_) return reply(503, "Login with USER first.");
    auto user = std::exchange(pendingUser_, std::nullopt).value();
    bool accepted = false;
    try {
        // With no login hook, every password is refused and counted against the address.
        accepted = hooks_.login && hooks_.login(*this, user, argument);
    } catch (...) {
        // A throwing login hook answers 500 without a pause and without counting a failure.
        return reply(500, settings_.unknownErrorText);
    }
    if (!accepted) {
        // The reply waits on this session's thread: 1000 ms normally, or 5000 ms once the address
        // has more than kFailuresAllowed failures within kWindow.
        pause(loginThrottle_.failed(peerAddress(), LoginThrottle::Clock::now()));
        return reply(530, "Login incorrect.");
    }
    // After login, the deadline on the control connection is cleared.
    control_.setDeadline(std::nullopt);
    loggedIn_ = true;
    userName_ = user;
    reply(230, "User logged in, proceed.");
}

void FtpSession::syst(const std::string&) { reply(215, settings_.systemType); }

void FtpSession::feat(const std::string&) {
    std::vector<std::string> features = {" UTF8",        " SIZE", " MLST type*;size*;modify*;",
                                         " REST STREAM", " EPSV", " EPRT"};
    // TLS commands are announced only when a TLS context is configured.
    if (settings_.tls) features.insert(features.end(), {" AUTH TLS", " PBSZ", " PROT"});
    replyRaw(formatMultilineReply(211, "Extensions supported:", features, "End"));
}

void FtpSession::help(const std::string&) {
    std::vector<std::string> lines = {
        " USER PASS AUTH PBSZ PROT FEAT SYST HELP NOOP QUIT OPTS STAT TYPE MODE STRU ALLO",
        " SITE CWD XCWD CDUP XCUP PWD XPWD MKD XMKD RMD XRMD DELE SIZE REST ABOR LIST NLST",
        " MLSD MLST RETR STOR APPE STOU PASV EPSV PORT EPRT"};
    replyRaw(formatMultilineReply(214, settings_.helpText, lines, "End of help."));
}

void FtpSession::noop(const std::string&) { reply(200, "NOOP command successful."); }

void FtpSession::quit(const std::string&) {
    quitting_ = true;
    reply(221, "Goodbye.");
}

void FtpSession::opts(const std::string& argument) {
    auto option = toUpperAscii(argument);
    // UTF8 cannot be turned off, so "UTF8 OFF" falls through to 501.
    if (option == "UTF8 ON" || option == "UTF8") return reply(200, "UTF8 mode is always on.");
    reply(501, "Option not understood.");
}

void FtpSession::type(const std::string& argument) {
    auto kind = toUpperAscii(argument);
    // "A N" and "L 8" are the long forms of A and I. Any other type, such as E, gets 504 and
    // leaves the current type in place.
    if (kind == "A" || kind == "A N") {
        asciiType_ = true;
        return reply(200, "Type set to A.");
    }
    if (kind == "I" || kind == "L 8") {
        asciiType_ = false;
        return reply(200, "Type set to I.");
    }
    reply(504, "Type not supported.");
}

void FtpSession::mode(const std::string& argument) {
    if (toUpperAscii(argument) == "S") return reply(200, "Mode set to S.");
    reply(504, "Only stream mode is supported.");
}

void FtpSession::stru(const std::string& argument) {
    if (toUpperAscii(argument) == "F") return reply(200, "Structure set to F.");
    reply(504, "Only file structure is supported.");
}

void FtpSession::allo(const std::string&) { reply(202, "No storage allocation necessary."); }

void FtpSession::site(const std::string&) { reply(500, settings_.unknownSiteCommandText); }

void FtpSession::refused(const std::string&) {
    reply(550, "Command not available on this server.");
}

void FtpSession::stat(const std::string& argument) {
    // With an argument and a login, STAT lists that folder over the control connection as ls-style
    // lines. Otherwise it reports the session's state.
    if (!argument.empty() && loggedIn_) {
        auto path = clientPath(argument);
        auto items = listFolder(path);
        if (!items) return;
        std::vector<std::string> lines;
        for (const auto& item : *items) lines.push_back(unixListLine(item, std::time(nullptr)));
        return replyRaw(
            formatMultilineReply(213, "Status of " + path + ":", lines, "End of status."));
    }
    std::vector<std::string> lines = {
        " Connected to " + control_.peerAddress(),
        loggedIn_ ? " Logged in as " + userName_ : " Not logged in",
        std::string(" TYPE: ") + (asciiType_ ? "ASCII" : "BINARY"),
        std::string(" Control connection: ") + (control_.isTls() ? "TLS" : "plain"),
        std::string(" Data protection: ") + (protectData_ ? "private" : "clear")};
    replyRaw(formatMultilineReply(211, "Server status:", lines, "End of status."));
}

}  // namespace skr::ftp
