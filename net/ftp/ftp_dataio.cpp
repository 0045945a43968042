/*
 * Prepares, opens and runs the data connections of an FTP session. PASV and EPSV open a passive
 * listener, and PORT and EPRT record the client's address, in a DataEndpoint. A transfer then
 * calls openDataConnection, which opens the endpoint, sends 150 and starts TLS when data
 * protection is on. sendFile, receiveFile and sendListingText move data in 64 KiB chunks, checking
 * the control connection for ABOR between them. They end in finishTransfer (226) or failTransfer
 * (426 or 451), both of which clear the endpoint; the endpoint's mutex lets abortTransfer run on
 * another thread.
 */
#include "net/ftp/ftp_dataio.h"

#include <arpa/inet.h>

#include <stdexcept>
#include <vector>

#include "net/address.h"
#include "net/errors.h"
#include "net/ftp/ftp_session.h"

namespace skr::ftp {
namespace {

constexpr size_t kTransferBuffer = 64 * 1024;
// A data connection that moves no byte for this long is closed.
constexpr std::chrono::minutes kDataIdleTimeout{5};
constexpr uint16_t kLowestActivePort = 1024;

// An IPv6 address in text form holds a colon, and an IPv4 one does not.
bool isIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// A failure of the owner's stream, as opposed to one of the data connection.
struct LocalFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

size_t readStream(FtpStream& stream, char* buffer, size_t size) {
    try {
        // Failures of the file stream are rethrown as LocalFileError so the transfers can answer
        // 451 instead of 426.
        return stream.read(buffer, size);
    } catch (const std::exception& error) {
        throw LocalFileError(error.what());
    }
}

void writeStream(FtpStream& stream, std::string_view data) {
    try {
        if (!data.empty()) stream.write(data.data(), data.size());
    } catch (const std::exception& error) {
        throw LocalFileError(error.what());
    }
}

}  // namespace

void DataEndpoint::listenOn(const std::string& localAddress,
                            std::chrono::steady_clock::time_point unusedUntil) {
    // Closing the earlier endpoint first means only one kind of endpoint is prepared at a time.
    // The listener is built before locking: if its construction throws, the endpoint is left
    // empty.
    clear();
    auto listener = std::make_unique<PassiveListener>(localAddress);
    std::lock_guard lock(mutex_);
    passive_ = std::move(listener);
    passiveExpiry_ = unusedUntil;
}

void DataEndpoint::connectLater(const std::string& address, uint16_t port) {
    clear();
    std::lock_guard lock(mutex_);
    activeAddress_ = address;
    activePort_ = port;
}

bool DataEndpoint::empty() const {
    std::lock_guard lock(mutex_);
    return !passive_ && activePort_ == 0;
}

std::optional<std::chrono::steady_clock::time_point> DataEndpoint::passiveExpiry() const {
    std::lock_guard lock(mutex_);
    if (!passive_) return std::nullopt;
    return passiveExpiry_;
}

uint16_t DataEndpoint::passivePort() const {
    std::lock_guard lock(mutex_);
    return passive_ ? passive_->port() : 0;
}

void DataEndpoint::clear(bool broken) {
    std::unique_ptr<PassiveListener> passive;
    std::unique_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        passive = std::move(passive_);
        connection = std::move(connection_);
        activeAddress_.clear();
        activePort_ = 0;
    }
    // The connection is closed outside the lock so that abort() from another thread is not held up
    // by it; the detached listener is destroyed when its local pointer goes out of scope.
    if (!connection) return;
    // No close_notify on a broken transfer: the client must not take it for complete.
    if (broken) connection->abort();
    connection->close();
}

Connection& DataEndpoint::open(const std::string& expectedPeer, const std::string& localAddress,
                               std::chrono::milliseconds timeout) {
    std::string address;
    uint16_t port = 0;
    bool passive = false;
    {
        std::lock_guard lock(mutex_);
        if (aborted_) throw std::runtime_error("server stopping");
        address = activeAddress_;
        port = activePort_;
        passive = passive_ != nullptr;
    }
    // The listener stays in place while accepting so that abort() can wake it.
    auto connection =
        passive ? passive_->accept(timeout) : connectTo(address, port, timeout, localAddress);
    // The prepared endpoint is used up whether or not the checks below pass; a connection refused
    // by them is destroyed as the exception leaves.
    std::lock_guard lock(mutex_);
    passive_.reset();
    activeAddress_.clear();
    activePort_ = 0;
    // An abort that arrived while accepting or connecting still takes effect: the new connection
    // is broken at once, so the transfer's first read or write fails.
    if (aborted_) connection->abort();
    // Active connections need no such check here, because activeMode only records the client's own
    // address.
    if (passive && connection->peerAddress() != expectedPeer)
        throw std::runtime_error("data connection from a foreign address");
    connection_ = std::move(connection);
    return *connection_;
}

void DataEndpoint::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (passive_) passive_->abort();
    if (connection_) connection_->abort();
}

void FtpSession::pasv(const std::string&) {
    if (extendedPassiveOnly_) return reply(503, "Only EPSV is allowed after EPSV ALL.");
    // PASV can only name IPv4 addresses; IPv6 clients use EPSV.
    if (isIpv6(control_.localAddress()))
        return reply(500, "PASV not available on an IPv6 connection; use EPSV.");
    if (!listenPassive()) return;
    // The address named is the control connection's local one, which the client has already
    // reached.
    reply(227, "Entering Passive Mode " +
                   passiveReplyAddress(control_.localAddress(), data_.passivePort()) + ".");
}

void FtpSession::epsv(const std::string& argument) {
    // Only these two spellings of ALL are recognised; once set, PASV, PORT and EPRT are answered
    // with 503.
    if (argument == "ALL" || argument == "all") {
        extendedPassiveOnly_ = true;
        return reply(200, "EPSV ALL accepted.");
    }
    if (!argument.empty()) {
        // A protocol number must match the control connection's family, 1 for IPv4 and 2 for IPv6;
        // the 522 reply names the one that would work.
        std::string expected = isIpv6(control_.localAddress()) ? "2" : "1";
        if (argument != expected)
            return reply(522, "Network protocol not supported, use (" + expected + ")");
    }
    if (!listenPassive()) return;
    reply(229, "Entering Extended Passive Mode (|||" + std::to_string(data_.passivePort()) + "|)");
}

bool FtpSession::listenPassive() {
    try {
        // A listener no transfer takes expires one data timeout from now.
        data_.listenOn(control_.localAddress(),
                       std::chrono::steady_clock::now() + settings_.dataTimeout);
        return true;
    } catch (const std::exception&) {
        reply(425, "Cannot open passive connection.");
        return false;
    }
}

void FtpSession::port(const std::string& argument) {
    activeMode(argument, parsePortArgument, "Illegal PORT command.");
}

void FtpSession::eprt(const std::string& argument) {
    activeMode(argument, parseEprtArgument, "Illegal EPRT command.");
}

void FtpSession::activeMode(const std::string& argument, AddressParser parse,
                            std::string_view malformed) {
    std::string address;
    uint16_t number = 0;
    // The checks run in this order: EPSV ALL, syntax (501), same host as the control peer, then
    // port at least 1024. Only a command that passes all of them replaces the endpoint.
    if (extendedPassiveOnly_) return reply(503, "Only EPSV is allowed after EPSV ALL.");
    if (!parse(argument, address, number)) return reply(501, malformed);
    // Connecting anywhere but back to the client would make us a relay (FTP bounce).
    sockaddr_storage wanted{}, peer{};
    socklen_t length = 0;
    if (!parseAddress(address, number, wanted, length) ||
        !parseAddress(control_.peerAddress(), 0, peer, length) ||
        addressText(wanted) != addressText(peer))
        return reply(500, "Illegal PORT command: address differs from the client's.");
    // Ports below 1024 belong to the client's system services (mail, web, ...), which an
    // upload's bytes could otherwise be aimed at.
    if (number < kLowestActivePort) return reply(500, "Illegal PORT command: port below 1024.");
    // The address is stored as addressText renders it, the same form used in the comparison above.
    data_.connectLater(addressText(wanted), number);
    reply(200, "PORT command successful.");
}

Connection* FtpSession::openDataConnection(const std::string& announcement) {
    // Each nullptr return has already sent a 425 reply, so callers only need to close their
    // stream.
    if (data_.empty()) {
        reply(425, "Use PORT, PASV, EPRT or EPSV first.");
        return nullptr;
    }
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.dataTimeout);
    Connection* data = nullptr;
    try {
        data = &data_.open(control_.peerAddress(), control_.localAddress(), timeout);
    } catch (const std::exception&) {
        // The endpoint is cleared so a new attempt needs a fresh PORT, PASV, EPRT or EPSV.
        data_.clear();
        reply(425, "Cannot open data connection.");
        return nullptr;
    }
    // 150 goes out once the connection exists; a TLS failure below still answers 425 after it.
    reply(150, announcement);
    data->setTimeout(kDataIdleTimeout);
    // Waits on the data connection also wake on control input and end when that input is an ABOR,
    // so an ABOR interrupts a stalled transfer.
    data->interruptWaitsOnInput(control_, [this] { return abortRequested(); });
    if (protectData_) {
        try {
            data->startTls(*settings_.tls);
        } catch (const std::exception&) {
            data_.clear(true);
            reply(425, "TLS negotiation on the data connection failed.");
            return nullptr;
        }
        // Only the client that holds the control connection's session can resume it: a
        // stranger who reached the data port first gets neither the file nor its upload.
        if (!data->resumesTlsSessionOf(control_)) {
            data_.clear(true);
            reply(425,
                  "The data connection must resume the TLS session of the control "
                  "connection.");
            return nullptr;
        }
    }
    return data;
}

void FtpSession::abortTransfer() { data_.abort(); }

// A client that sends ABOR during a transfer wants it broken off at once (RFC 959: 426
// for the transfer, then 226 for the ABOR). Other commands wait for the transfer's end.
bool FtpSession::abortRequested() {
    try {
        const auto line = control_.peekLine(kMaxCommandLine);
        // peekLine leaves the line unread, so the command loop still reads the ABOR and answers
        // it; any other command line sets the flag back to false.
        transferAborted_ = line && parseCommand(stripTelnetControls(*line)).verb == "ABOR";
    } catch (const std::exception&) {
        return true;  // the control connection broke: so does the transfer
    }
    return transferAborted_;
}

// Called between chunks, for transfers that never wait on the data connection.
void FtpSession::breakOnAbort() {
    // Peeks only when input is ready, so a chunk never waits on the control connection. The
    // InterruptedError reaches the caller's generic catch and its 426 reply.
    if (control_.inputReady() && abortRequested()) throw InterruptedError("ABOR");
}

void FtpSession::sendListingText(const std::string& announcement, FtpListing& items,
                                 ListingKind kind) {
    auto* data = openDataConnection(announcement);
    if (!data) return;
    try {
        renderListing(items, kind, std::time(nullptr), kTransferBuffer,
                      [&](std::string_view piece) {
                          // Checked before each piece, so an ABOR stops the listing at a piece
                          // boundary.
                          breakOnAbort();
                          data->writeAll(piece);
                      });
        finishTransfer(nullptr);
    } catch (const std::exception&) {
        failTransfer(nullptr, 426, "Connection closed; transfer aborted.");
    }
}

void FtpSession::sendFile(const std::string& announcement, FtpStream& source) {
    auto* data = openDataConnection(announcement);
    if (!data) return closeQuietly(&source);
    try {
        std::vector<char> buffer(kTransferBuffer);
        AsciiToNetwork ascii;
        // A read of zero bytes ends the file. One converter serves all chunks, so its CR state
        // carries over from one chunk to the next.
        while (size_t n = readStream(source, buffer.data(), buffer.size())) {
            breakOnAbort();
            std::string_view chunk(buffer.data(), n);
            if (asciiType_)
                data->writeAll(ascii.convert(chunk));
            else
                data->writeAll(chunk);
        }
        finishTransfer(&source);
    } catch (const LocalFileError& error) {
        failTransfer(&source, 451, std::string("Local error: ") + error.what());
    } catch (const std::exception&) {
        failTransfer(&source, 426, "Connection closed; transfer aborted.");
    }
}

void FtpSession::receiveFile(const std::string& announcement, FtpStream& target) {
    auto* data = openDataConnection(announcement);
    if (!data) return closeQuietly(&target);
    try {
        std::vector<char> buffer(kTransferBuffer);
        // Both types store the bytes as sent (see AsciiToNetwork).
        while (size_t n = data->readSome(buffer.data(), buffer.size())) {
            breakOnAbort();
            writeStream(target, std::string_view(buffer.data(), n));
        }
        finishTransfer(&target);
    } catch (const LocalFileError& error) {
        failTransfer(&target, 451, std::string("Local error: ") + error.what());
    } catch (const std::exception&) {
        failTransfer(&target, 426, "Connection closed; transfer aborted.");
    }
}

void FtpSession::finishTransfer(FtpStream* stream) {
    // The data connection is closed normally before the stream, so the client has its end of data
    // even if closing the stream then fails and 451 replaces 226.
    data_.clear();
    if (stream) {
        try {
            stream->close();
        } catch (const std::exception& error) {
            return reply(451, std::string("Local error: ") + error.what());
        }
    }
    reply(226, "Transfer complete.");
}

void FtpSession::failTransfer(FtpStream* stream, int code, std::string_view text) {
    // Called from the transfers' catch blocks, so this reply is the transfer's only one; listings
    // pass a null stream.
    data_.clear(true);
    closeQuietly(stream);
    reply(code, text);
}

void FtpSession::closeQuietly(FtpStream* stream) {
    if (!stream) return;
    try {
        stream->close();
    } catch (const std::exception&) {
        // The command has already failed; its reply says so.
    }
}

}  // namespace skr::ftp
