// Reading commands and writing replies on the control connection, and the command table.
#include <algorithm>
#include <array>
#include <string_view>

#include "net/errors.h"
#include "net/ftp/ftp_path.h"
#include "net/ftp/ftp_session.h"
#include "net/ftp/ftp_text.h"

namespace skr::ftp {
namespace {

// A connection that has not logged in by then is closed: silent or slow clients must
// not hold sessions that no password opens.
constexpr std::chrono::seconds kLoginTime{60};

}  // namespace

// A linear scan over a fixed table, with exact, case-sensitive matching on the whole verb. The
// third field tells dispatch whether the command needs a login. Alias pairs such as CWD and XCWD
// share one handler, and the verbs mapped to refused are recognised but answered by that single
// handler.
const FtpSession::CommandEntry* FtpSession::findCommand(std::string_view verb) {
    using S = FtpSession;
    // The static table is built once on first use, so the returned pointers stay valid for the
    // program's life.
    static const std::array kCommands = {
        S::CommandEntry{"USER", &S::user, false},   S::CommandEntry{"PASS", &S::pass, false},
        S::CommandEntry{"AUTH", &S::auth, false},   S::CommandEntry{"PBSZ", &S::pbsz, false},
        S::CommandEntry{"PROT", &S::prot, false},   S::CommandEntry{"FEAT", &S::feat, false},
        S::CommandEntry{"SYST", &S::syst, false},   S::CommandEntry{"HELP", &S::help, false},
        S::CommandEntry{"NOOP", &S::noop, false},   S::CommandEntry{"QUIT", &S::quit, false},
        S::CommandEntry{"OPTS", &S::opts, false},   S::CommandEntry{"STAT", &S::stat, false},
        S::CommandEntry{"TYPE", &S::type, false},   S::CommandEntry{"MODE", &S::mode, false},
        S::CommandEntry{"STRU", &S::stru, false},   S::CommandEntry{"ALLO", &S::allo, true},
        S::CommandEntry{"SITE", &S::site, true},    S::CommandEntry{"CWD", &S::cwd, true},
        S::CommandEntry{"XCWD", &S::cwd, true},     S::CommandEntry{"CDUP", &S::cdup, true},
        S::CommandEntry{"XCUP", &S::cdup, true},    S::CommandEntry{"PWD", &S::pwd, true},
        S::CommandEntry{"XPWD", &S::pwd, true},     S::CommandEntry{"MKD", &S::mkd, true},
        S::CommandEntry{"XMKD", &S::xmkd, true},    S::CommandEntry{"RMD", &S::rmd, true},
        S::CommandEntry{"XRMD", &S::xrmd, true},    S::CommandEntry{"DELE", &S::dele, true},
        S::CommandEntry{"SIZE", &S::size, true},    S::CommandEntry{"REST", &S::rest, true},
        S::CommandEntry{"ABOR", &S::abor, true},    S::CommandEntry{"LIST", &S::list, true},
        S::CommandEntry{"NLST", &S::nlst, true},    S::CommandEntry{"MLSD", &S::mlsd, true},
        S::CommandEntry{"MLST", &S::mlst, true},    S::CommandEntry{"RETR", &S::retr, true},
        S::CommandEntry{"STOR", &S::stor, true},    S::CommandEntry{"APPE", &S::appe, true},
        S::CommandEntry{"STOU", &S::stou, true},    S::CommandEntry{"PASV", &S::pasv, true},
        S::CommandEntry{"EPSV", &S::epsv, true},    S::CommandEntry{"PORT", &S::port, true},
        S::CommandEntry{"EPRT", &S::eprt, true},    S::CommandEntry{"RNFR", &S::refused, true},
        S::CommandEntry{"RNTO", &S::refused, true}, S::CommandEntry{"MDTM", &S::refused, true},
        S::CommandEntry{"MFMT", &S::refused, true}, S::CommandEntry{"XCRC", &S::refused, true},
        S::CommandEntry{"XMD5", &S::refused, true}, S::CommandEntry{"XSHA1", &S::refused, true},
        S::CommandEntry{"HASH", &S::refused, true},
    };
    for (const auto& entry : kCommands)
        if (entry.verb == verb) return &entry;
    return nullptr;
}

// random_ is seeded once per session from std::random_device.
FtpSession::FtpSession(const FtpServer& server, const FtpSettings& settings, const FtpHooks& hooks,
                       LoginThrottle& loginThrottle, Connection& control)
    : server_(server),
      settings_(settings),
      hooks_(hooks),
      loginThrottle_(loginThrottle),
      control_(control),
      random_(std::random_device{}()) {}

FtpSession::~FtpSession() = default;

void FtpSession::run() {
    // A client connecting at time t must finish logging in by t+60 s, however often it sends;
    // until then a TimeoutError ends run with 421.
    control_.setDeadline(std::chrono::steady_clock::now() + kLoginTime);  // lifted by PASS
    reply(220, settings_.greeting);
    while (!quitting_) {
        std::optional<FtpCommand> command;
        try {
            command = readCommandOrExpirePassive();
        } catch (const LineTooLongError&) {
            // A too-long line or a time-out ends the session after one reply.
            return reply(500, "Command line too long.");
        } catch (const TimeoutError&) {
            return reply(421, "Timeout; closing control connection.");
        }
        // The end of the stream ends the session without a reply.
        if (!command) return;
        // Whatever the previous command left in restartOffset_ becomes transferOffset_ for this
        // command only, and restartOffset_ returns to 0.
        transferOffset_ = std::exchange(restartOffset_, 0);
        dispatch(*command);
    }
}

// A passive listener that no transfer takes in time is closed while the session waits for
// its next command; the session itself stays.
std::optional<FtpCommand> FtpSession::readCommandOrExpirePassive() {
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.idleTimeout);
    for (;;) {
        const auto expiry = data_.passiveExpiry();
        const auto untilExpiry = expiry ? std::chrono::ceil<std::chrono::milliseconds>(
                                              *expiry - std::chrono::steady_clock::now())
                                        : idle;
        // The read waits only until the pending passive listener expires, clamped to between 1 ms
        // and the idle time-out. With an idle time of 300 s and a listener expiring in 2.5 s, it
        // waits 2500 ms. An expiry already past gives a negative value, which is clamped to 1 ms.
        control_.setTimeout(std::clamp(untilExpiry, std::chrono::milliseconds(1), idle));
        try {
            auto command = readCommand();
            // Restoring the idle time-out makes later waits on the control connection use the full
            // idle time.
            control_.setTimeout(idle);
            return command;
        } catch (const TimeoutError&) {
            // Only a wait that was the full idle time counts as the client's time-out. A shorter
            // one marks the listener's expiry: the listener is dropped, and any partial line stays
            // buffered in the connection for the next read.
            if (!expiry || untilExpiry >= idle) throw;
            data_.clear();
        }
    }
}

std::optional<FtpCommand> FtpSession::readCommand() {
    auto line = control_.readLine(kMaxCommandLine);
    if (!line) return std::nullopt;
    return parseCommand(stripTelnetControls(*line));
}

void FtpSession::reply(int code, std::string_view text) { replyRaw(formatReply(code, text)); }

void FtpSession::replyRaw(const std::string& text) { control_.writeAll(text); }

void FtpSession::dispatch(const FtpCommand& command) {
    const auto* entry = findCommand(command.verb);
    // An unknown verb gets 500 and a login-only verb gets 530 before any handler runs, so a client
    // that has not logged in reaches only the 15 commands marked false.
    if (!entry) return reply(500, settings_.unknownCommandText);
    if (entry->needsLogin && !loggedIn_) return reply(530, "Please login with USER and PASS.");
    try {
        (this->*entry->handler)(clientText(command.argument));
    } catch (const std::exception&) {
        // A failing control connection ends the session; anything else is a fault of
        // ours that the client hears about and the session survives.
        if (control_.aborted()) throw;
        reply(500, settings_.unknownErrorText);
    }
}

std::string FtpSession::clientText(const std::string& argument) const {
    // Valid UTF-8, plain ASCII included, passes unchanged. Other bytes go through legacyNameToUtf8
    // when it is set and are otherwise read as Windows-1252.
    if (isValidUtf8(argument)) return argument;
    return settings_.legacyNameToUtf8 ? settings_.legacyNameToUtf8(argument)
                                      : windows1252ToUtf8(argument);
}

std::string FtpSession::clientPath(const std::string& argument) const {
    return resolveClientPath(currentDirectory_, argument);
}

}  // namespace skr::ftp
