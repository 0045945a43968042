// Runs one tree or archive operation and prints its wall time in seconds and its result,
// for bench/treeops/run.py.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "fileutil/fileio.h"
#include "fileutil/paths.h"
#include "fileutil/treeops.h"
#include "platform/fsquirks/rootdir.h"
#include "service/zipfiles.h"

namespace {

// Counts what copytree logs instead of writing it anywhere; for copy and move, the number of error
// lines becomes the printed result.
struct CountingLog : TreeLog {
    long lines = 0, errors = 0;
    void writelogfile(std::string_view) override { ++lines; }
    void writeerrorlog(std::string_view) override { ++errors; }
};

// Uses steady_clock, so a change to the system clock during the work cannot distort the measured
// seconds.
double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// As the backup job packs a data file: written, read back whole, renamed.
void backup(const std::string& dataFile, const std::string& zipPath) {
    // Declared before the archive, the pool and the stop request are destroyed after it.
    DeflatePool pool;
    StopRequest stop;
    const ExclusiveFile data(dataFile, ExclusiveFile::Mode::read);
    const RootDir folder(folderof(zipPath));
    BackupZip archive(TemporaryFolder(folder.path()), folder.fd(), folder.path(), {pool, stop});
    archive.pack(data, "Skribolantium.abs");
    archive.commit(filenameof(zipPath));
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_treeops copy|move SOURCE TARGET\n"
                 "       bench_treeops size|count FOLDER\n"
                 "       bench_treeops prune FOLDER KEEP\n"
                 "       bench_treeops backup FILE ZIP\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    const std::string path = argv[2];
    const std::string second = argc > 3 ? argv[3] : "";
    // Stays 0 for prune and backup, which yield no count, so their output line reads like "0.412
    // 0".
    long long result = 0;
    double elapsed = 0;
    // Each command needs its exact argument count (argv includes the program name); any other
    // combination falls through to usage and exit status 2.
    if ((command == "copy" || command == "move") && argc == 4) {
        CountingLog log;
        elapsed = seconds([&] {
            forcedirs(second);
            // Both trees are passed with a trailing "/". The command name alone chooses between
            // copying and moving, and the target's folder is passed as the last argument.
            copytree(path + "/", second + "/", command == "move", log, folderof(second));
        });
        result = log.errors;
    } else if (command == "size" && argc == 3) {
        elapsed = seconds([&] { result = treesizemb(path); });
    } else if (command == "count" && argc == 3) {
        elapsed = seconds([&] { result = countfiles(path); });
    } else if (command == "prune" && argc == 4) {
        elapsed = seconds([&] { prunetree(path, std::stoi(second)); });
    } else if (command == "backup" && argc == 4) {
        elapsed = seconds([&] { backup(path, second); });
    } else {
        return usage();
    }
    std::printf("%.3f %lld\n", elapsed, result);
    return 0;
}
