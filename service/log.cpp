#include "service/log.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "fileutil/filesize.h"
#include "fileutil/paths.h"
#include "platform/codepage/codepage.h"
#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/statefile.h"

namespace {

constexpr std::string_view kErrorBanner = "******************* Fehler *********************";

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

// Client text (file names, paths, addresses) reaches log entries: what could end a line
// (CR, LF, VT, FF, the C1 line controls) or steer a terminal (ESC, the C1 CSI) must not
// forge or hide one, so it becomes "?". Everything else, a tab above all, is kept as given.
bool breaksOrSteersLine(unsigned char byte) {
    return byte == '\r' || byte == '\n' || byte == '\v' || byte == '\f' || byte == 0x1B;
}

std::string withoutLineControls(std::string_view utf8text) {
    std::string clean;
    clean.reserve(utf8text.size());
    for (size_t i = 0; i < utf8text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < utf8text.size() &&
                        static_cast<unsigned char>(utf8text[i + 1]) < 0xA0 &&
                        static_cast<unsigned char>(utf8text[i + 1]) >= 0x80;
        if (breaksOrSteersLine(byte) || c1) {
            clean += '?';
            if (c1) ++i;
        } else {
            clean += utf8text[i];
        }
    }
    return clean;
}

}  // namespace

std::string logtimestamp(const std::tm& when) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", when.tm_mday, when.tm_mon + 1,
                  when.tm_year + 1900);
    std::string stamp = text;
    if (when.tm_hour != 0 || when.tm_min != 0 || when.tm_sec != 0) {
        std::snprintf(text, sizeof text, " %02d:%02d:%02d", when.tm_hour, when.tm_min, when.tm_sec);
        stamp += text;
    }
    return stamp;
}

ServiceLog::ServiceLog(std::string programFolder) : folder_(std::move(programFolder)) {}

std::string ServiceLog::path() const {
    const std::string folder = stripbackslash(folder_);
    return (folder == "/" ? "" : folder) + "/skribolantium_srvc.log";
}

void ServiceLog::writelogfile(std::string_view utf8text) { append(Entry::line, utf8text); }

// Also on standard error, which the service manager's journal keeps: administrators
// look there first when a start fails.
void ServiceLog::writeerrorlog(std::string_view utf8text) {
    append(Entry::error, utf8text);
    std::cerr << "Fehler: " << withoutLineControls(utf8text) << std::endl;
}

void ServiceLog::append(Entry kind, std::string_view utf8text) {
    std::lock_guard lock(mutex_);
    const std::string file = path();
    rotatefile(file);
    ExclusiveFile log(file, ExclusiveFile::Mode::appendOrCreate);
    // Whatever the umask made of a new log; a log of another owner keeps its mode.
    makestatefile(log.fd(), stripbackslash(folder_));
    const std::string stamp = logtimestamp(localNow());
    const std::string text = withoutLineControls(utf8text);
    std::string entry;
    if (kind == Entry::line) {
        entry = stamp + " " + text + "\r\n";
    } else {
        entry = std::string(kErrorBanner) + "\r\n" + stamp + "\r\n" + text + "\r\n\r\n";
    }
    log.write(utf8ToCp1252(entry));
    log.close();
}
