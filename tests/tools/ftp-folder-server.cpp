// Serves one local folder through the FTP engine with plain file-system hooks, for the
// end-to-end tests. Usage: ftp-folder-server port root cert key passphrase require-tls
// Prints "listening <port>" once it accepts connections; stops on SIGTERM or SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "net/ftp/ftp_path.h"
#include "net/ftp/ftp_server.h"
#include "net/tls_context.h"

namespace {

namespace fs = std::filesystem;
using namespace skr::ftp;

[[noreturn]] void failWithErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

class FolderHooks {
  public:
    explicit FolderHooks(std::string root) : root_(std::move(root)) {}

    std::string local(const std::string& clientPath) const {
        return confinedLocalPath(root_, clientPath);
    }

    FtpHooks hooks() const {
        FtpHooks hooks;
        hooks.login = [](FtpSessionInfo&, const std::string& user, const std::string& password) {
            return user == "tester" && password == "secret";
        };
        hooks.changeDirectory = [this](FtpSessionInfo&, std::string& directory) {
            if (!fs::is_directory(local(directory))) throw std::runtime_error("No such folder.");
        };
        hooks.listDirectory = [this](FtpSessionInfo&, const std::string& path, FtpListing& items) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(local(path), error)) {
                struct stat info;
                if (stat(entry.path().c_str(), &info) != 0) continue;
                items.push_back({entry.path().filename().string(),
                                 S_ISDIR(info.st_mode) ? 0 : info.st_size, info.st_mtime,
                                 S_ISDIR(info.st_mode)});
            }
        };
        hooks.retrieveFile = [this](FtpSessionInfo&, const std::string& path) -> FtpStreamPtr {
            return openFile(path, O_RDONLY);
        };
        hooks.storeFile = [this](FtpSessionInfo&, const std::string& path,
                                 bool append) -> FtpStreamPtr {
            return openFile(path, append ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC);
        };
        hooks.deleteFile = [this](FtpSessionInfo&, const std::string& path) {
            if (unlink(local(path).c_str()) != 0) failWithErrno("Cannot delete");
        };
        hooks.makeDirectory = [this](FtpSessionInfo&, std::string& directory) {
            if (mkdir(local(directory).c_str(), 0755) != 0) failWithErrno("Cannot create folder");
        };
        hooks.removeDirectory = [this](FtpSessionInfo&, std::string& directory) {
            if (rmdir(local(directory).c_str()) != 0) failWithErrno("Cannot remove folder");
        };
        hooks.getFileSize = [this](FtpSessionInfo&, const std::string& path) -> int64_t {
            struct stat info;
            return stat(local(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size
                                                                                  : -1;
        };
        return hooks;
    }

  private:
    FtpStreamPtr openFile(const std::string& clientPath, int flags) const {
        auto path = local(clientPath);
        int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0) failWithErrno("Cannot open " + clientPath);
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            close(fd);
            throw std::runtime_error("Is a folder: " + clientPath);
        }
        return std::make_unique<FdStream>(fd);
    }

    std::string root_;
};

int run(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: ftp-folder-server port root cert key passphrase require-tls\n";
        return 2;
    }
    std::string passPhrase = argv[5];
    TlsContext tls(argv[3], argv[4], [passPhrase] { return passPhrase; });
    FolderHooks folder(argv[2]);

    FtpSettings settings;
    settings.port = static_cast<uint16_t>(std::stoi(argv[1]));
    settings.greeting = "Indy FTP Server ready.";
    settings.systemType = "Windows_NT";
    settings.tls = &tls;
    settings.requireTlsBeforeLogin = std::string(argv[6]) == "1";

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    FtpServer server(settings, folder.hooks());
    server.activate();
    std::cout << "listening " << server.port() << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    server.deactivate();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "ftp-folder-server: " << error.what() << "\n";
        return 1;
    }
}
