#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skr::ftp {

// One folder entry, as a listing hook reports it.
struct FtpListItem {
    std::string name;
    int64_t size = 0;
    std::time_t modified = 0;  // seconds since the epoch
    bool folder = false;
};

using FtpListing = std::vector<FtpListItem>;

// The entry named `name`: the exact name, else the first in byte order that equals it
// without regard to case, as the clients' file system finds names; null if none.
const FtpListItem* findIgnoringCase(const FtpListing& items, const std::string& name);

// "drwxr-xr-x 1 owner group size Mon dd hh:mm name"; the year replaces the time for
// entries older than six months or in the future (seen from `now`), as ls does.
// The time is shown in the server's local time.
std::string unixListLine(const FtpListItem& item, std::time_t now);

// Machine-readable facts "type=...;size=...;modify=YYYYMMDDHHMMSS;" (modify in UTC);
// "." and ".." are cdir and pdir.
std::string machineFacts(const FtpListItem& item);

enum class ListingKind { Unix, NamesOnly, Machine };

// The lines of a LIST, NLST or MLSD reply, each ending in CRLF, in the clients' folder
// order: "." and ".." first, then the names without regard to case. Sorts `items` and
// hands the text to `write` in pieces of whole lines, each at least `pieceSize` long but
// the last: a long listing is never held as text in whole.
void renderListing(FtpListing& items, ListingKind kind, std::time_t now, size_t pieceSize,
                   const std::function<void(std::string_view)>& write);

}  // namespace skr::ftp
