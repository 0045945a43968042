// The tenant table at a given size: what the start does with the configuration file, and
// what "setmandant" does in memory and on disk, each timed on its own.
// Usage: bench_tenants <folder> <tenants> <changes>
// Prints: <start seconds> <change microseconds in memory> <save microseconds>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileutil/inifile.h"
#include "service/mandanten.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeconfig(const std::string& path, int32_t tenants) {
    IniFile ini(path);
    putCounts(ini, tenants, 1);
    for (int32_t n = 1; n <= tenants; ++n) {
        const std::string section = std::to_string(n);
        ini.writeInteger(section, "Nummer", n);
        ini.writeInteger(section, "Status", 1);
        ini.writeString(section, "Bezeichnung", "Mandant " + section);
        ini.writeString(section, "PW", "");
        ini.writeString(section, "User", "");
    }
    ini.updateFile();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <folder> <tenants> <changes>\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/skribolantiumserver.ini";
    const int32_t tenants = std::atoi(argv[2]);
    const int changes = std::atoi(argv[3]);
    writeconfig(path, tenants);

    // The start: read the file, load the table, put it back into memory.
    auto start = Clock::now();
    IniFile ini(path);
    TMandanten table;
    const int32_t count = readMandanten(ini, table);
    putMandanten(ini, table, 1, count);
    const double startSeconds = since(start);

    // "setmandant" on tenants spread over the table, with the command's bookkeeping for a
    // failed save; the save itself timed apart.
    double changeSeconds = 0;
    double saveSeconds = 0;
    for (int i = 0; i < changes; ++i) {
        const int32_t n = 1 + static_cast<int32_t>((i * 7919L) % count);
        start = Clock::now();
        table.mark();
        ini.mark();
        table.at(n) = TMandant{n, 1, "Geändert " + std::to_string(i), "", "PC1"};
        putCounts(ini, count, 1);
        putMandanten(ini, table, n, n);
        changeSeconds += since(start);
        start = Clock::now();
        ini.updateFile();
        saveSeconds += since(start);
    }
    std::printf("%.4f %.2f %.2f\n", startSeconds, changeSeconds / changes * 1e6,
                saveSeconds / changes * 1e6);
    return 0;
}
