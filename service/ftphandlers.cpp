#include "service/ftphandlers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "fileutil/filesize.h"
#include "fileutil/paths.h"
#include "net/ftp/ftp_path.h"
#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/names.h"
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
    ExclusiveFileStream(const std::string& path, ExclusiveFile::Mode mode) : file_(path, mode) {}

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

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The client path with each name that has no exact match below root replaced by the
// existing entry that matches it without regard to case.
std::string withExistingCase(const std::string& root, const std::string& clientPath) {
    std::string corrected;
    std::string local = root;
    bool exists = true;
    size_t start = 1;
    while (start < clientPath.size()) {
        size_t end = std::min(clientPath.find('/', start), clientPath.size());
        std::string name = clientPath.substr(start, end - start);
        start = end + 1;
        if (exists) {
            auto found = findCaseInsensitive(local, name);
            exists = found.has_value();
            if (found) name = found->substr(found->find_last_of('/') + 1);
        }
        local = joinPath(local, name);
        corrected += "/" + name;
    }
    return corrected.empty() ? "/" : corrected;
}

std::string rootOf(TSkribolantiumService& service, FtpSessionInfo& session) {
    return ftproot(service, session.server());
}

std::string localPathOf(TSkribolantiumService& service, FtpSessionInfo& session,
                        const std::string& clientPath) {
    return ftplocalpath(rootOf(service, session), clientPath);
}

// For the commands that create an entry: a name the clients' file system cannot hold is
// refused with `refusal` before anything is created.
std::string creatablePathOf(TSkribolantiumService& service, FtpSessionInfo& session,
                            const std::string& clientPath, const char* refusal) {
    if (holdsForbiddenNameCharacter(clientPath)) throw std::runtime_error(refusal);
    return localPathOf(service, session, clientPath);
}

skr::ftp::FtpListItem listItem(int folderFd, const char* name) {
    struct stat info {};
    if (::fstatat(folderFd, name, &info, 0) != 0)
        ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW);
    bool folder = S_ISDIR(info.st_mode);
    return {name, folder ? 0 : static_cast<int64_t>(info.st_size), info.st_mtime, folder};
}

}  // namespace

const std::string& ftproot(const TSkribolantiumService& service,
                           const skr::ftp::FtpServer& server) {
    if (&server == service.IdFTPServer1.get()) return vzDaten;
    if (&server == service.IdFTPServer2.get()) return vzBackup;
    if (&server == service.IdFTPServer3.get()) return vzUsers;
    if (&server == service.IdFTPServer4.get()) return vzIso;
    throw std::runtime_error("Unknown Internal Error");
}

std::string ftplocalpath(const std::string& root, const std::string& clientPath) {
    std::string base = root;
    std::replace(base.begin(), base.end(), '\\', '/');
    base = stripbackslash(base);
    if (base.empty()) throw std::runtime_error("Root folder not available");
    std::string corrected = withExistingCase(
        base, skr::ftp::resolveClientPath("/", withoutTrailingBlanksAndDots(clientPath)));
    skr::ftp::confinedLocalPath(base, corrected);  // throws when a link leads out
    return corrected == "/" ? base : joinPath(base, corrected.substr(1));
}

bool IdFTPServer1UserLogin(FtpSessionInfo&, const std::string& AUsername,
                           const std::string& APassword) {
    return AUsername == ftpUser && APassword == ftpPassword;
}

void IdFTPServer1ChangeDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                 std::string& VDirectory) {
    // The session moves to VDirectory even when the folder cannot be made; the file
    // commands there fail instead. A name the clients cannot hold is refused, though.
    forcedirs(creatablePathOf(service, ASender, VDirectory, cannotCreateFolder));
    VDirectory = withoutTrailingBlanksAndDots(VDirectory);
}

void IdFTPServer1ListDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                               const std::string& APath, FtpListing& ADirectoryListing) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(
        ::opendir(localPathOf(service, ASender, APath).c_str()), ::closedir);
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (isHiddenName(entry->d_name)) continue;
        ADirectoryListing.push_back(listItem(::dirfd(folder.get()), entry->d_name));
    }
}

FtpStreamPtr IdFTPServer1RetrieveFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                      const std::string& AFileName) {
    auto stream = std::make_unique<ExclusiveFileStream>(localPathOf(service, ASender, AFileName),
                                                        ExclusiveFile::Mode::read);
    service.writelogfile("Liefere " + stream->path() + " an " + service.gegenstelle());
    return stream;
}

FtpStreamPtr IdFTPServer1StoreFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                   const std::string& AFileName, bool AAppend) {
    auto mode =
        AAppend ? ExclusiveFile::Mode::appendExisting : ExclusiveFile::Mode::writeCreateTruncate;
    auto stream = std::make_unique<ExclusiveFileStream>(
        creatablePathOf(service, ASender, AFileName, invalidName), mode);
    // The engine positions the writes itself: at the end for APPE, at the offset of a REST.
    ::fcntl(stream->fd(), F_SETFL, ::fcntl(stream->fd(), F_GETFL) & ~O_APPEND);
    service.writelogfile("Empfange " + stream->path() + " von " + service.gegenstelle());
    return stream;
}

void IdFTPServer1DeleteFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                            const std::string& APathName) {
    std::string local = localPathOf(service, ASender, APathName);
    try {
        // A file another opener holds stays, as a file opened without sharing would.
        ExclusiveFile held(local, ExclusiveFile::Mode::read);
        ::unlink(local.c_str());
    } catch (const std::system_error&) {
        // The client hears of success whatever happened.
    }
}

void IdFTPServer1MakeDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                               std::string& VDirectory) {
    std::string local = creatablePathOf(service, ASender, VDirectory, cannotCreateFolder);
    std::error_code error;
    std::filesystem::create_directories(local, error);
    if (!std::filesystem::is_directory(local, error)) throw std::runtime_error(cannotCreateFolder);
}

void IdFTPServer1RemoveDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                 std::string& VDirectory) {
    // Removing the served root itself would leave the server with nothing to serve.
    bool isRoot = skr::ftp::resolveClientPath("/", VDirectory) == "/";
    if (isRoot || ::rmdir(localPathOf(service, ASender, VDirectory).c_str()) != 0)
        throw std::runtime_error(cannotRemoveFolder);
}

int64_t IdFTPServer1GetFileSize(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                const std::string& AFilename) {
    try {
        std::string local = localPathOf(service, ASender, AFilename);
        struct stat info {};
        if (::stat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
        return filesizeof(local);
    } catch (const std::exception&) {
        return 0;
    }
}
