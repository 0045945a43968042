// Serves one local folder through the FTP engine with plain file-system hooks, for the
// end-to-end tests. Usage: ftp-folder-server port root cert key passphrase require-tls
// [data-timeout-seconds]
// Prints "listening <port>" once it accepts connections; stops on SIGTERM or SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "net/ftp/ftp_path.h"
#include "net/ftp/ftp_server.h"
#include "net/tls_context.h"
#include "platform/fsquirks/rootdir.h"

namespace {

using namespace skr::ftp;

// Reads errno when the exception is built, so it must be called straight after the failing call,
// before anything else can overwrite errno.
[[noreturn]] void failWithErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Every client path is resolved beneath the root's descriptor by the kernel, as the
// service does: a link leading out is refused, a link inside works.
class FolderHooks {
  public:
    // Every hook resolves its client path beneath this one root, so a client never names a host
    // path directly.
    explicit FolderHooks(const std::string& root) : root_(root) {}

    // The file hooks capture this, so the FolderHooks object must outlive the server that holds
    // the returned table; in run, folder is declared before server and so is destroyed after it.
    FtpHooks hooks() const {
        FtpHooks hooks;
        // Only the fixed pair tester and secret logs in; the session info is not consulted.
        hooks.login = [](FtpSessionInfo&, const std::string& user, const std::string& password) {
            return user == "tester" && password == "secret";
        };
        // Opens the folder only to prove that it lies inside the root and is a directory; the
        // handle is dropped at once and the directory string is left as the client gave it.
        hooks.changeDirectory = [this](FtpSessionInfo&, std::string& directory) {
            open(directory, O_PATH | O_DIRECTORY, "No such folder");
        };
        hooks.listDirectory = [this](FtpSessionInfo&, const std::string& path, FtpListing& items) {
            list(path, items);
        };
        hooks.retrieveFile = [this](FtpSessionInfo&, const std::string& path) -> FtpStreamPtr {
            return openFile(path, O_RDONLY);
        };
        hooks.storeFile = [this](FtpSessionInfo&, const std::string& path,
                                 bool append) -> FtpStreamPtr {
            // An append opens without O_CREAT, so appending to a missing file fails with "Cannot
            // open"; a plain store creates the file with mode 0644 or truncates it.
            return openFile(path, append ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC);
        };
        hooks.deleteFile = [this](FtpSessionInfo&, const std::string& path) {
            // unlinkat with flags 0 removes only non-directories, so deleting a folder this way
            // fails and reports errno.
            inParent(path, "Cannot delete",
                     [](int folder, const char* name) { return unlinkat(folder, name, 0); });
        };
        hooks.makeDirectory = [this](FtpSessionInfo&, std::string& directory) {
            inParent(directory, "Cannot create folder",
                     [](int folder, const char* name) { return mkdirat(folder, name, 0755); });
        };
        hooks.removeDirectory = [this](FtpSessionInfo&, std::string& directory) {
            inParent(directory, "Cannot remove folder", [](int folder, const char* name) {
                return unlinkat(folder, name, AT_REMOVEDIR);
            });
        };
        // Any failure, a missing path or anything other than a regular file (a folder, for
        // example) gives -1 instead of an exception; an O_PATH handle is enough for fstat.
        hooks.getFileSize = [this](FtpSessionInfo&, const std::string& path) -> int64_t {
            struct stat info;
            try {
                auto file = open(path, O_PATH, "No file");
                return fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
            } catch (const std::runtime_error&) {
                return -1;
            }
        };
        return hooks;
    }

  private:
    // Resolves against "/" and drops the first character, so a resolved "/pub/a.txt" becomes
    // "pub/a.txt" and the root itself becomes an empty string, a path relative to root_.
    static std::string relative(const std::string& clientPath) {
        return resolveClientPath("/", clientPath).substr(1);
    }

    // Opens beneath the root; a path that leads out is "Access denied", other failures
    // name what.
    FileHandle open(const std::string& clientPath, int flags, const std::string& what) const {
        try {
            // The mode 0644 only takes effect when the flags include O_CREAT, as a plain store
            // does.
            return root_.open(relative(clientPath), flags, 0644);
        } catch (const std::system_error& error) {
            // EXDEV from root_.open is the one error taken to mean that the path left the served
            // folder; every other error keeps its system message.
            if (error.code().value() == EXDEV)
                throw std::runtime_error("Access denied: path leads outside the served folder");
            throw std::runtime_error(what + ": " + error.code().message());
        }
    }

    // Runs change on the last name of clientPath inside its opened parent folder, so the
    // name itself is never followed.
    void inParent(const std::string& clientPath, const std::string& what,
                  const std::function<int(int, const char*)>& change) const {
        std::string path = relative(clientPath);
        auto slash = path.rfind('/');
        // Splits at the last slash: "pub/old.txt" gives parent "pub" and name "old.txt", while
        // "top.txt" gives an empty parent, so the root is opened as "/".
        std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        // An empty name only arises when the path resolves to the root, which must not be deleted
        // or created.
        if (name.empty()) throw std::runtime_error(what + ": the served folder itself");
        // The parent goes through open(), so a parent that leads out is refused in the same way;
        // an O_PATH descriptor is enough for the *at calls.
        auto folder = open("/" + parent, O_PATH | O_DIRECTORY, what);
        if (change(folder.get(), name.c_str()) != 0) failWithErrno(what);
    }

    void list(const std::string& clientPath, FtpListing& items) const {
        // Needs O_RDONLY rather than O_PATH because the entries are read from this descriptor.
        auto folder = open(clientPath, O_RDONLY | O_DIRECTORY, "Cannot list");
        std::string path = relative(clientPath);
        for (const auto& entry : listentries(folder.get(), root_.shown(path))) {
            struct stat info;
            // A link is listed as what it points to, when that lies inside the root.
            try {
                // Reopening each name through root_ makes a link be described by its target; an
                // entry whose open throws, such as a link leading out, or whose fstat fails is
                // left out rather than failing the whole listing.
                auto target =
                    root_.open(path.empty() ? entry.name : path + "/" + entry.name, O_PATH);
                if (fstat(target.get(), &info) != 0) continue;
            } catch (const std::system_error&) {
                continue;
            }
            // Folders are listed with size 0; the time and the kind come from the target, not from
            // the link.
            items.push_back({entry.name, S_ISDIR(info.st_mode) ? 0 : info.st_size, info.st_mtime,
                             S_ISDIR(info.st_mode)});
        }
    }

    FtpStreamPtr openFile(const std::string& clientPath, int flags) const {
        auto file = open(clientPath, flags, "Cannot open " + clientPath);
        struct stat info;
        if (fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode))
            throw std::runtime_error("Is a folder: " + clientPath);
        // release() hands the descriptor to FdStream, so the FileHandle no longer closes it when
        // it goes out of scope.
        return std::make_unique<FdStream>(file.release());
    }

    RootDir root_;
};

int run(int argc, char** argv) {
    // Program name, six required arguments and the optional data timeout make 7 or 8.
    if (argc != 7 && argc != 8) {
        std::cerr << "usage: ftp-folder-server port root cert key passphrase require-tls "
                     "[data-timeout-seconds]\n";
        return 2;
    }
    std::string passPhrase = argv[5];
    // The passphrase is captured by value, so the callback does not depend on argv staying alive.
    TlsContext tls(argv[3], argv[4], [passPhrase] { return passPhrase; });
    FolderHooks folder(argv[2]);

    FtpSettings settings;
    // std::stoi throws on a non-number, and main turns that into exit code 1; the cast keeps only
    // the low 16 bits, so 70000 becomes 4464.
    settings.port = static_cast<uint16_t>(std::stoi(argv[1]));
    settings.greeting = "Indy FTP Server ready.";
    settings.systemType = "Windows_NT";
    settings.tls = &tls;
    // Only the exact text "1" requires TLS before login; anything else turns the requirement off.
    settings.requireTlsBeforeLogin = std::string(argv[6]) == "1";
    if (argc == 8) settings.dataTimeout = std::chrono::seconds(std::stoi(argv[7]));

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocking these signals before the server exists means any thread it creates inherits the
    // mask, so SIGTERM and SIGINT wait for sigwait below instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    FtpServer server(settings, folder.hooks());
    server.activate();
    // std::endl flushes, so a test reading the pipe sees the line as soon as connections are
    // accepted.
    std::cout << "listening " << server.port() << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    // Stops the server before run returns, so it is torn down while folder and tls still exist.
    server.deactivate();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Errors from argument conversion, the TLS setup or the server all end up here as one
        // message and exit code 1; bad usage returns 2 from run.
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "ftp-folder-server: " << error.what() << "\n";
        return 1;
    }
}
