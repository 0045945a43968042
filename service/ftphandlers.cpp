#include "service/ftphandlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "fileutil/servedroot.h"
#include "net/ftp/ftp_path.h"
#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/windowsnames.h"
#include "service/skribolantiumservice.h"

namespace {

const char* const ftpUser = "aziletsgyyahnuwsdqw";
const char* const ftpPassword = "PqRs58";
const char* const cannotCreateFolder = "Verzeichnis kann nicht erzeugt werden";
const char* const cannotRemoveFolder = "Verzeichnis kann nicht entfernt werden";
const char* const invalidName =
    "Die Syntax f\xC3\xBCr den Dateinamen, Verzeichnisnamen oder die Datentr\xC3\xA4gerbezeichnung "
    "ist falsch.";

// A file handed to the engine for one transfer; the lock lives until the engine closes it.
class ExclusiveFileStream final : public skr::ftp::FtpStream {
  public:
    explicit ExclusiveFileStream(ExclusiveFile file) : file_(std::move(file)) {}

    const std::string& path() const { return file_.path(); }
    int fd() const { return file_.fd(); }

    size_t read(char* buffer, size_t size) override { return file_.read(buffer, size); }
    void write(const char* data, size_t size) override { file_.write({data, size}); }
    void seek(int64_t offset) override {
        if (::lseek(file_.fd(), offset, SEEK_SET) < 0)
            throw std::system_error(errno, std::generic_category(), "cannot seek " + path());
    }
    int64_t size() override { return file_.size(); }
    void close() override { file_.close(); }

  private:
    ExclusiveFile file_;
};

const ServedRoot& servedroot(TSkribolantiumService& service, FtpSessionInfo& session) {
    return ::servedroot(service, session.server());
}

// Trailing blanks and dots of each name are dropped before resolution, as the clients'
// file system drops them.
std::string clientpath(const std::string& path) {
    return skr::ftp::resolveClientPath("/", withoutTrailingBlanksAndDots(path));
}

// For the commands that create an entry: a name the clients' file system cannot hold is
// refused with `refusal` before anything is created.
std::string creatablepath(const std::string& path, const char* refusal) {
    if (holdsForbiddenNameCharacter(path)) throw std::runtime_error(refusal);
    return clientpath(path);
}

skr::ftp::FtpListItem listItem(const DirEntry& entry) {
    bool folder = entry.kind == EntryKind::folder;
    return {entry.name, folder ? 0 : entry.size, entry.modified, folder};
}

}  // namespace

const ServedRoot& servedroot(const TSkribolantiumService& service,
                             const skr::ftp::FtpServer& server) {
    const skr::ftp::FtpServer* servers[] = {service.IdFTPServer1.get(), service.IdFTPServer2.get(),
                                            service.IdFTPServer3.get(), service.IdFTPServer4.get()};
    for (std::size_t i = 0; i < std::size(servers); ++i)
        if (&server == servers[i]) return service.ftpRoot(i);
    throw std::runtime_error("Unknown Internal Error");
}

bool IdFTPServer1UserLogin(FtpSessionInfo&, const std::string& AUsername,
                           const std::string& APassword) {
    return AUsername == ftpUser && APassword == ftpPassword;
}

void IdFTPServer1ChangeDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                 std::string& VDirectory) {
    // The session moves to VDirectory even when the folder cannot be made; the file
    // commands there fail instead. A name the clients cannot hold is refused, though.
    servedroot(service, ASender).makefolders(creatablepath(VDirectory, cannotCreateFolder));
    VDirectory = withoutTrailingBlanksAndDots(VDirectory);
}

void IdFTPServer1ListDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                               const std::string& APath, FtpListing& ADirectoryListing) {
    std::vector<DirEntry> entries;
    try {
        entries = servedroot(service, ASender).list(clientpath(APath));
    } catch (const std::system_error& error) {
        // A path that runs into a file names no folder: it lists empty, as a missing one.
        if (error.code().value() != ENOTDIR) throw;
    }
    for (const DirEntry& entry : entries) ADirectoryListing.push_back(listItem(entry));
}

FtpStreamPtr IdFTPServer1RetrieveFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                      const std::string& AFileName) {
    auto stream = std::make_unique<ExclusiveFileStream>(
        servedroot(service, ASender).openfile(clientpath(AFileName), ExclusiveFile::Mode::read));
    service.writelogfile("Liefere " + stream->path() + " an " + service.gegenstelle());
    return stream;
}

FtpStreamPtr IdFTPServer1StoreFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                   const std::string& AFileName, bool AAppend) {
    auto mode =
        AAppend ? ExclusiveFile::Mode::appendExisting : ExclusiveFile::Mode::writeCreateTruncate;
    auto stream = std::make_unique<ExclusiveFileStream>(
        servedroot(service, ASender).openfile(creatablepath(AFileName, invalidName), mode));
    // The engine positions the writes itself: at the end for APPE, at the offset of a REST.
    ::fcntl(stream->fd(), F_SETFL, ::fcntl(stream->fd(), F_GETFL) & ~O_APPEND);
    service.writelogfile("Empfange " + stream->path() + " von " + service.gegenstelle());
    return stream;
}

void IdFTPServer1DeleteFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                            const std::string& APathName) {
    servedroot(service, ASender).removefile(clientpath(APathName));
}

void IdFTPServer1MakeDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                               std::string& VDirectory) {
    const std::string folder = creatablepath(VDirectory, cannotCreateFolder);
    const ServedRoot& root = servedroot(service, ASender);
    root.makefolders(folder);
    if (!root.isfolder(folder)) throw std::runtime_error(cannotCreateFolder);
}

void IdFTPServer1RemoveDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                 std::string& VDirectory) {
    // Removing the served root itself would leave the server with nothing to serve.
    if (!servedroot(service, ASender).removefolder(clientpath(VDirectory)))
        throw std::runtime_error(cannotRemoveFolder);
}

int64_t IdFTPServer1GetFileSize(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                const std::string& AFilename) {
    try {
        return servedroot(service, ASender).filesize(clientpath(AFilename));
    } catch (const std::exception&) {
        return 0;
    }
}
