/*
 * Builds the folder and file names the jobs use from a root, a tenant number, a time and a tenant
 * name. The name part counts decoded UTF-8 characters rather than bytes, so a long name with
 * multibyte letters is cut between characters, never inside one.
 */
#include "service/jobs/jobpaths.h"

#include "fileutil/contract.h"
#include "fileutil/paths.h"
#include "platform/codepage/codepage.h"

namespace {

// A name of up to 33 characters is kept whole. A 40-character name keeps its first 30 characters
// plus "...", which is 33 shown characters again.
constexpr std::size_t longestFullName = 33;
constexpr std::size_t shortenedNameLength = 30;

std::string twodigits(int value) { return zeropad(value, 2); }

// The first count characters (not bytes) of a UTF-8 text.
std::string firstcharacters(const std::string& text, std::size_t count) {
    std::u32string characters = utf8ToUtf32(text);
    std::string result;
    for (std::size_t i = 0; i < count && i < characters.size(); ++i)
        appendUtf8(result, characters[i]);
    return result;
}

}  // namespace

std::string tenantfolder(const std::string& root, int32_t n) {
    return stripbackslash(root) + "/" + contract::tenantFolderName(n);
}

std::string keydatafolder(const std::string& root) { return tenantfolder(root, contract::keyDataTenant); }

std::string backupfolder(const std::string& root, int32_t n) {
    return stripbackslash(root) + "/" + zeropad(n, 5);
}

std::string backupstamp(const std::tm& when) {
    // struct tm counts the year from 1900 and the month from 0, so both are shifted before they
    // are printed.
    return "_" + std::to_string(when.tm_year + 1900) + "_" + twodigits(when.tm_mon + 1) + "_" +
           twodigits(when.tm_mday) + "_" + twodigits(when.tm_hour) + "h" + twodigits(when.tm_min) +
           "m" + twodigits(when.tm_sec) + "s";
}

std::string backupnamepart(const std::string& bezeichnung) {
    if (utf8ToUtf32(bezeichnung).size() <= longestFullName)
        return "(" + cleanname(bezeichnung) + ")";
    return "(" + cleanname(firstcharacters(bezeichnung, shortenedNameLength)) + "...)";
}

std::string backupfilename(int32_t n, const std::tm& when, const std::string& bezeichnung) {
    return contract::tenantFolderName(n) + backupstamp(when) + backupnamepart(bezeichnung) + ".ZIP";
}
