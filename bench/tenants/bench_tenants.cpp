// The tenant table at a given size: what the start does with the configuration file, what
// "setmandant" does in memory, and the save, each timed in a loop of its own, so that the
// change is not timed in a cache the save has just emptied. The change is the fastest of
// five rounds.
// Usage: bench_tenants <folder> <tenants> <changes> <saves> [spread]
// The changes go to tenants spread over the first <spread> tenants (default: all), so that
// a large table can be changed in as few distinct tenants as a small one: what remains of
// the difference is then the table's size, not the cache the tenants touched fit in.
// Prints: <start seconds> <change microseconds in memory> <save microseconds>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fileutil/inifile.h"
#include "service/mandanten.h"
#include "service/tenanttable.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A configuration of exactly these tenants, whatever an earlier run left in the folder.
void writeconfig(const std::string& path, int32_t tenants) {
    std::filesystem::remove(path);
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

// The start: read the file, load the table, put it back into memory.
double timeStart(TenantTable& tenants, const std::string& path) {
    const auto start = Clock::now();
    TenantTable::Locked table = tenants.lock();
    table.open(path);
    putMandanten(table.IniFile1(), table.Mandanten(), 1, table.datensaetze());
    return since(start);
}

// "setmandant" in memory on tenants spread over the table, as a command does it: the lock,
// the mark for a failed save, the entry, and the counts and the tenant into IniFile1.
double timeChanges(TenantTable& tenants, int32_t spread, int first, int changes) {
    const auto start = Clock::now();
    for (int i = first; i < first + changes; ++i) {
        TenantTable::Locked table = tenants.lock();
        const int32_t count = table.datensaetze();
        const int32_t n = 1 + static_cast<int32_t>((i * 7919L) % spread);
        table.beginChange();
        table.Mandanten().at(n) = TMandant{n, 1, "Geändert " + std::to_string(i), "", "PC1"};
        putCounts(table.IniFile1(), count, 1);
        putMandanten(table.IniFile1(), table.Mandanten(), n, n);
    }
    return since(start);
}

// The changes are short enough for one time slice of another process to double them; the
// fastest of a few rounds (each on further tenants) is the cost of the path itself.
double fastestChanges(TenantTable& tenants, int32_t spread, int changes) {
    constexpr int rounds = 5;
    double fastest = timeChanges(tenants, spread, 0, changes);
    for (int round = 1; round < rounds; ++round)
        fastest = std::min(fastest, timeChanges(tenants, spread, round * changes, changes));
    return fastest;
}

double timeSaves(TenantTable& tenants, int saves) {
    const auto start = Clock::now();
    for (int i = 0; i < saves; ++i) tenants.lock().saveinifile();
    return since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <folder> <tenants> <changes> <saves> [spread]\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/skribolantiumserver.ini";
    const int32_t count = std::atoi(argv[2]);
    const int changes = std::atoi(argv[3]);
    const int saves = std::atoi(argv[4]);
    const int32_t spread = argc == 6 ? std::atoi(argv[5]) : count;
    if (count < 1 || changes < 1 || saves < 1 || spread < 1 || spread > count) {
        std::fprintf(stderr, "tenants, changes and saves must be positive, spread 1 to tenants\n");
        return 2;
    }
    writeconfig(path, count);

    TenantTable tenants;
    const double startSeconds = timeStart(tenants, path);
    const double changeSeconds = fastestChanges(tenants, spread, changes);
    const double saveSeconds = timeSaves(tenants, saves);
    std::printf("%.4f %.2f %.2f\n", startSeconds, changeSeconds / changes * 1e6,
                saveSeconds / saves * 1e6);
    return 0;
}
