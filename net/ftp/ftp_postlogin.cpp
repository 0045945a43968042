// Commands after login: folders, files, listings and transfers. Every path comes from
// clientPath(), which resolves and confines the client's argument.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "net/ftp/ftp_session.h"

namespace skr::ftp {
namespace {

constexpr const char* kHookMissing = "Command not implemented.";

// LIST and NLST arguments may start with ls switches ("-la"); they do not name a path.
std::string withoutSwitches(const std::string& argument) {
    // Skips each leading word that starts with "-": "-la /pub" becomes "/pub", while "-la" alone
    // has no space after it and yields the empty string.
    size_t start = 0;
    while (start < argument.size() && argument[start] == '-') {
        auto space = argument.find(' ', start);
        if (space == std::string::npos) return "";
        start = space + 1;
    }
    return argument.substr(start);
}

std::string withTrailingSlash(std::string path) {
    // Requires a non-empty path because back() on an empty string is undefined; "/" stays "/" and
    // "/pub" becomes "/pub/".
    if (path.back() != '/') path += '/';
    return path;
}

// For "/pub/a.txt" this yields "a.txt"; for "/" it yields the empty string.
std::string lastSegment(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    // The parent of "/pub" is "/", not the empty string, because its only slash is at index 0;
    // "/pub/a" gives "/pub".
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void FtpSession::cwd(const std::string& argument) { changeDirectory(clientPath(argument)); }

void FtpSession::cdup(const std::string&) { changeDirectory(clientPath("..")); }

void FtpSession::changeDirectory(const std::string& target) {
    auto directory = target;
    // The hook may rewrite directory. A throwing hook answers 550 and leaves the current directory
    // unchanged. With no hook, every resolved target is accepted.
    if (hooks_.changeDirectory && !callHook(550, [&] { hooks_.changeDirectory(*this, directory); }))
        return;
    // The hook's result is resolved again, so a rewritten directory is still absolute,
    // "/"-separated and free of ".." segments.
    currentDirectory_ = clientPath(directory);
    reply(250, quotePath(currentDirectory_) + " is the current directory.");
}

void FtpSession::pwd(const std::string&) {
    reply(257, quotePath(currentDirectory_) + " is the current directory.");
}

void FtpSession::mkd(const std::string& argument) { makeDirectory(argument, 550); }
void FtpSession::xmkd(const std::string& argument) { makeDirectory(argument, 551); }

void FtpSession::makeDirectory(const std::string& argument, int errorCode) {
    // MKD and XMKD differ only in the error code used when the hook throws.
    if (!hooks_.makeDirectory) return reply(502, kHookMissing);
    auto directory = clientPath(argument);
    if (callHook(errorCode, [&] { hooks_.makeDirectory(*this, directory); }))
        reply(257, quotePath(directory) + " created.");
}

void FtpSession::rmd(const std::string& argument) { removeDirectory(argument, 550); }
void FtpSession::xrmd(const std::string& argument) { removeDirectory(argument, 551); }

void FtpSession::removeDirectory(const std::string& argument, int errorCode) {
    if (!hooks_.removeDirectory) return reply(502, kHookMissing);
    auto directory = clientPath(argument);
    if (callHook(errorCode, [&] { hooks_.removeDirectory(*this, directory); }))
        reply(250, "Directory removed.");
}

void FtpSession::dele(const std::string& argument) {
    if (!hooks_.deleteFile) return reply(502, kHookMissing);
    auto path = clientPath(argument);
    if (callHook(550, [&] { hooks_.deleteFile(*this, path); })) reply(250, "File deleted.");
}

void FtpSession::size(const std::string& argument) {
    if (!hooks_.getFileSize) return reply(502, kHookMissing);
    auto path = clientPath(argument);
    // Stays -1 if the hook throws. A hook that returns any negative size gets 550.
    int64_t bytes = -1;
    if (!callHook(550, [&] { bytes = hooks_.getFileSize(*this, path); })) return;
    if (bytes < 0) return reply(550, "File size not available.");
    reply(213, std::to_string(bytes));
}

void FtpSession::rest(const std::string& argument) {
    int64_t offset = 0;
    // The whole argument must parse. "12x" stops early and fails the end check, "-5" parses but is
    // refused, and a value beyond int64 reports an error.
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), offset);
    if (argument.empty() || error != std::errc() || end != argument.data() + argument.size() ||
        offset < 0)
        return reply(501, "REST needs a byte offset.");
    // This is only stored here. RETR, STOR and APPE read transferOffset_, the offset that applies
    // to the current command.
    restartOffset_ = offset;
    reply(350, "Restarting at " + argument + ". Send STOR or RETR to proceed.");
}

void FtpSession::abor(const std::string&) {
    // A transfer this ABOR broke off has already been answered 426; a prepared data
    // connection is given up.
    data_.clear();
    // The flag is reset here, so a second ABOR reports 225.
    if (std::exchange(transferAborted_, false)) return reply(226, "ABOR command successful.");
    reply(225, "No transfer to abort.");
}

std::optional<FtpListing> FtpSession::listFolder(const std::string& path) {
    if (!hooks_.listDirectory) {
        reply(502, kHookMissing);
        return std::nullopt;
    }
    FtpListing items;
    // The hook receives the folder with a trailing slash. When callHook fails it has already
    // replied 550, so callers only return.
    if (!callHook(550, [&] { hooks_.listDirectory(*this, withTrailingSlash(path), items); }))
        return std::nullopt;
    return items;
}

void FtpSession::sendListing(const std::string& argument, ListingKind kind) {
    auto items = listFolder(clientPath(withoutSwitches(argument)));
    if (!items) {
        // The data connection prepared by PASV or PORT is given up, since no transfer will use it.
        data_.clear();
        return;
    }
    // Listings are text whatever TYPE says; the renderer already ends lines with CRLF.
    sendListingText("Opening data connection for directory listing.", *items, kind);
}

void FtpSession::list(const std::string& argument) { sendListing(argument, ListingKind::Unix); }
void FtpSession::nlst(const std::string& argument) {
    sendListing(argument, ListingKind::NamesOnly);
}
void FtpSession::mlsd(const std::string& argument) { sendListing(argument, ListingKind::Machine); }

void FtpSession::mlst(const std::string& argument) {
    auto path = clientPath(argument);
    // This default entry serves "/", which has no parent to list and is reported only as type=dir.
    FtpListItem entry{path, 0, 0, true};
    if (path != "/") {
        auto items = listFolder(parentOf(path));
        if (!items) return;
        // The last segment is matched ignoring case. The entry then carries the found name, while
        // the reply line still shows the client's path.
        const FtpListItem* found = findIgnoringCase(*items, lastSegment(path));
        if (!found) return reply(550, "No such file or folder.");
        entry = *found;
    }
    auto facts = path == "/" ? std::string("type=dir;") : machineFacts(entry);
    replyRaw(formatMultilineReply(250, "Listing " + path, {" " + facts + " " + path}, "End"));
}

void FtpSession::retr(const std::string& argument) {
    if (!hooks_.retrieveFile) return reply(502, kHookMissing);
    auto path = clientPath(argument);
    FtpStreamPtr stream;
    if (!callHook(550, [&] {
            stream = hooks_.retrieveFile(*this, path);
            if (!stream) throw std::runtime_error("File not available.");
            // The seek runs inside the hook call, so a refused restart offset answers 550 with its
            // message.
            if (transferOffset_ > 0) stream->seek(restartPosition(*stream));
        })) {
        // The stream may be null, or may have been opened before a failing seek. It is closed, and
        // the prepared data connection is dropped.
        closeQuietly(stream.get());
        data_.clear();
        return;
    }
    sendFile("Opening data connection for " + path + ".", *stream);
}

// A restart offset past the end would leave a hole in a stored file (a sparse file of any
// size from a few bytes sent) and has nothing to send on retrieval: it is refused.
int64_t FtpSession::restartPosition(FtpStream& stream) const {
    // An offset equal to the size is allowed: RETR then sends nothing, and a resumed STOR writes
    // at the end.
    if (transferOffset_ > stream.size())
        throw std::runtime_error("Restart offset " + std::to_string(transferOffset_) +
                                 " is beyond the end of the file.");
    return transferOffset_;
}

void FtpSession::stor(const std::string& argument) {
    auto path = clientPath(argument);
    // A STOR after REST asks the hook with append set, so the bytes before the offset are kept. A
    // plain STOR passes false.
    store(path, transferOffset_ > 0, "Opening data connection for " + path + ".");
}

void FtpSession::appe(const std::string& argument) {
    auto path = clientPath(argument);
    store(path, true, "Opening data connection for " + path + ".");
}

void FtpSession::stou(const std::string&) {
    char name[16];
    // The name is "Temp" plus eight hex digits from the session's generator. These 12 characters
    // and the NUL fit in 16. The name is resolved against the current directory.
    std::snprintf(name, sizeof name, "Temp%08X", static_cast<unsigned>(random_()));
    auto path = clientPath(name);
    store(path, false, "FILE: " + path);
}

void FtpSession::store(const std::string& path, bool append, const std::string& announcement) {
    if (!hooks_.storeFile) return reply(502, kHookMissing);
    FtpStreamPtr stream;
    if (!callHook(550, [&] {
            stream = hooks_.storeFile(*this, path, append);
            if (!stream) throw std::runtime_error("File not available.");
            // APPE writes at the end; a STOR after REST from the offset.
            if (append)
                stream->seek(transferOffset_ > 0 ? restartPosition(*stream) : stream->size());
        })) {
        closeQuietly(stream.get());
        data_.clear();
        return;
    }
    receiveFile(announcement, *stream);
}

}  // namespace skr::ftp
