/*
 * Renders a folder listing as Unix-style lines, bare names or machine-readable facts, and looks up
 * names without regard to case. renderListing first sorts the items with listedBefore, which ranks
 * "." and ".." first and compares the rest by folded code points. It then formats each item and
 * hands the text out in pieces of about pieceSize bytes. The date in Unix lines is local time, and
 * the modify fact is UTC.
 */
#include "net/ftp/ftp_listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

namespace skr::ftp {
namespace {

constexpr std::time_t kSixMonths = 183L * 24 * 60 * 60;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "." first, ".." second, every other name after them.
int dotRank(const std::string& name) { return name == "." ? 0 : name == ".." ? 1 : 2; }

// The next code point of UTF-8 text; a byte that starts no valid sequence stands for itself.
char32_t nextCodePoint(std::string_view text, size_t& at) {
    auto lead = static_cast<unsigned char>(text[at++]);
    // Example: "é" is C3 A9. Lead C3 asks for one more byte, C3 & 0x1F = 0x03, and (0x03 << 6) |
    // 0x29 = 0xE9. A sequence cut off by the end of the text, or one with a bad continuation byte,
    // gives back only the lead byte and leaves at just past it.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (more == 0 || at + more > text.size()) return lead;
    char32_t c = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return lead;
        c = (c << 6) | (next & 0x3F);
    }
    at += more;
    return c;
}

// Lower-case letters of ASCII and Latin-1 (the umlauts among them) to upper case, as the
// clients' file system compares names: "_" thus sorts after the letters.
char32_t foldLetter(char32_t c) {
    // 0xF7 is the Latin-1 division sign, which has no upper case; the other lower-case values are
    // moved 0x20 down.
    bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    return lower ? c - 0x20 : c;
}

int compareIgnoringCase(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t x = foldLetter(nextCodePoint(a, i));
        char32_t y = foldLetter(nextCodePoint(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter one sorts first: "ab" comes before
    // "abc".
    return (i < a.size()) - (j < b.size());
}

// The order the clients' file system lists a folder in: "." and ".." first, then the names
// without regard to case (names equal but for case in byte order, so the order is total).
bool listedBefore(const FtpListItem& a, const FtpListItem& b) {
    if (dotRank(a.name) != dotRank(b.name)) return dotRank(a.name) < dotRank(b.name);
    int order = compareIgnoringCase(a.name, b.name);
    return order != 0 ? order < 0 : a.name < b.name;
}

std::string dateColumn(std::time_t modified, std::time_t now) {
    std::tm local{};
    localtime_r(&modified, &local);
    char text[32];
    // Times in the future, or at least 183 days old, show the year instead of the clock time.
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

const FtpListItem* findIgnoringCase(const FtpListing& items, const std::string& name) {
    const FtpListItem* found = nullptr;
    for (const auto& item : items) {
        // An exact match wins at once. Otherwise the byte-wise smallest of the case-insensitive
        // matches is taken, so the result does not depend on the items' order.
        if (item.name == name) return &item;
        if (compareIgnoringCase(item.name, name) == 0 && (!found || item.name < found->name))
            found = &item;
    }
    return found;
}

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

void renderListing(FtpListing& items, ListingKind kind, std::time_t now, size_t pieceSize,
                   const std::function<void(std::string_view)>& write) {
    // Sorts the caller's items in place.
    std::sort(items.begin(), items.end(), listedBefore);
    std::string piece;
    for (const FtpListItem& item : items) {
        switch (kind) {
            case ListingKind::Unix:
                piece += unixListLine(item, now);
                break;
            case ListingKind::NamesOnly:
                piece += item.name;
                break;
            case ListingKind::Machine:
                piece += machineFacts(item) + " " + item.name;
                break;
        }
        piece += "\r\n";
        // A piece is flushed once it reaches pieceSize, so it can exceed that by up to one line;
        // an empty listing never calls write.
        if (piece.size() >= pieceSize) write(std::exchange(piece, std::string()));
    }
    if (!piece.empty()) write(piece);
}

}  // namespace skr::ftp
