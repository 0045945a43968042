#include "net/ftp/ftp_listing.h"

#include <cinttypes>
#include <cstdio>

namespace skr::ftp {
namespace {

constexpr std::time_t kSixMonths = 183L * 24 * 60 * 60;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDotEntry(const std::string& name) { return name == "." || name == ".."; }

std::string dateColumn(std::time_t modified, std::time_t now) {
    std::tm local{};
    localtime_r(&modified, &local);
    char text[32];
    bool recent = modified <= now && now - modified < kSixMonths;
    if (recent)
        std::snprintf(text, sizeof text, "%s %2d %02d:%02d", kMonths[local.tm_mon], local.tm_mday,
                      local.tm_hour, local.tm_min);
    else
        std::snprintf(text, sizeof text, "%s %2d  %d", kMonths[local.tm_mon], local.tm_mday,
                      local.tm_year + 1900);
    return text;
}

}  // namespace

std::string unixListLine(const FtpListItem& item, std::time_t now) {
    char head[96];
    std::snprintf(head, sizeof head, "%s 1 owner group %13" PRId64 " ",
                  item.folder ? "drwxr-xr-x" : "-rw-r--r--", item.size);
    return head + dateColumn(item.modified, now) + " " + item.name;
}

std::string machineFacts(const FtpListItem& item) {
    const char* type = item.name == "."    ? "cdir"
                       : item.name == ".." ? "pdir"
                       : item.folder       ? "dir"
                                           : "file";
    std::tm utc{};
    gmtime_r(&item.modified, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "type=%s;size=%" PRId64 ";modify=%04d%02d%02d%02d%02d%02d;",
                  type, item.size, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return text;
}

std::string renderListing(const FtpListing& items, ListingKind kind, std::time_t now) {
    std::string out;
    for (const auto& item : items) {
        switch (kind) {
            case ListingKind::Unix:
                out += unixListLine(item, now);
                break;
            case ListingKind::NamesOnly:
                if (isDotEntry(item.name)) continue;
                out += item.name;
                break;
            case ListingKind::Machine:
                out += machineFacts(item) + " " + item.name;
                break;
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace skr::ftp
