#include "service/jobs/cdjob.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "discimage/disc_image.h"
#include "fileutil/fileio.h"
#include "fileutil/paths.h"
#include "fileutil/treeops.h"
#include "platform/codepage/codepage.h"
#include "platform/fsquirks/names.h"
#include "platform/fsquirks/treewalk.h"
#include "platform/mastering/failure.h"

namespace {

constexpr int lastisonumber = 999;
constexpr int prunekeep = 3;
const std::string isoextension = ".iso";

// The number of a name prefix + "???.iso", 0 when the three characters are no digits;
// -1 when the name does not match at all.
int isonumber(std::string_view name, const std::string& prefix) {
    if (name.size() != prefix.size() + 3 + isoextension.size()) return -1;
    if (!equalsIgnoreCase(name.substr(0, prefix.size()), prefix)) return -1;
    if (!equalsIgnoreCase(name.substr(prefix.size() + 3), isoextension)) return -1;
    int number = 0;
    for (char digit : name.substr(prefix.size(), 3)) {
        if (!std::isdigit(static_cast<unsigned char>(digit))) return 0;
        number = number * 10 + (digit - '0');
    }
    return number;
}

// text with every occurrence of `from` replaced by `to`.
std::string renamedin(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string nextisoname(const std::string& folder, const std::string& prefix) {
    int largest = 0;
    std::optional<WalkFolder> listing = WalkFolder::openexisting(folder);
    for (const DirEntry& entry :
         listing ? listing->entries(Details::kind) : std::vector<DirEntry>{}) {
        // Only ordinary files count: regular, not hidden, no link.
        if (entry.kind != EntryKind::file || isHiddenName(entry.name)) continue;
        largest = std::max(largest, isonumber(entry.name, prefix));
    }
    if (largest >= lastisonumber) {
        throw std::runtime_error("Keine freie Nummer für " + prefix + "???.iso in " + folder);
    }
    return folder + "/" + prefix + zeropad(largest + 1, 3) + isoextension;
}

void TBackupaufcdThread::Execute() {
    if (!claimstatus(context().serverstatus, serverstatusImageJob)) return;
    try {
        build();
    } catch (const std::exception& failure) {
        logfailure(failure.what());
    } catch (...) {
        logfailure("ISO-Datei nicht erstellt");
    }
    context().serverstatus = serverstatusRunning;
    try {
        context().log.writelogfile("Abgeschlossen");
    } catch (...) {
        // The log cannot take the line; the job is over all the same.
    }
}

// Whatever keeps the image from being made (no name left, no backup root, a failed build,
// a stop), the job's own error entry names the source and the image file.
void TBackupaufcdThread::build() {
    context().log.writelogfile(startline());
    const std::string source = sourcefolder();
    bool written = false;
    try {
        isofilename = chooseisofilename();
        if (stripbackslash(context().backup).empty())
            throw std::runtime_error("Kein Verzeichnis für Sicherungen eingestellt");
        written = writeiso(source, isovolumename, isofilename);
    } catch (const OperationStopped&) {
        // The service stops: the image is not made, which the entry below says.
    } catch (const std::exception& failure) {
        logfailure(failure.what());
    }
    if (written) {
        if (Fwparam != 0) prunetree(source, prunekeep, context().stop);
        context().log.writelogfile("ISO-Datei erstellt");
    } else {
        context().log.writeerrorlog("ISO-Datei nicht erstellt: source " + source + " filename " +
                                    isofilename);
    }
}

bool TBackupaufcdThread::writeiso(const std::string& source, const std::string& volume,
                                  const std::string& imagefile) {
    // Errors name the image file as this job calls it, never the temporary file it is
    // written through, in the system's German texts.
    std::string temporarypath;
    TDiscImage& image = context().discImage;
    try {
        image.VolumeName = volume;
        image.SourceTree = source;
        // A stop ends the copy at the next block; the temporary file goes with it.
        image.Stop = &context().stop;
        // Built before the file is made, so that a missing source is what the error names.
        const auto built = image.CreateImage();
        if (!built)
            throw std::runtime_error(imagefile + ": ISO-Datei nicht vollständig geschrieben");
        TempFile temporary(stripbackslash(context().iso), folderof(imagefile), 0644);
        temporarypath = temporary.path();
        bool complete = false;
        image.WriteImage(*built, temporary.fd(), temporary.path(), complete);
        if (!complete)
            throw std::runtime_error(imagefile + ": ISO-Datei nicht vollständig geschrieben");
        if (tenant() != 0) {
            temporary.commitnew(filenameof(imagefile));
        } else {
            temporary.commit(filenameof(imagefile));
        }
        return true;
    } catch (const OperationStopped&) {
        throw;
    } catch (const std::system_error& failure) {  // creating or committing the file
        context().log.writeerrorlog(
            imagefile + ": " +
            DiscImageFailureText(mastering::codeFromErrno(failure.code().value())));
        return false;
    } catch (const std::exception& failure) {  // building or writing the image
        context().log.writeerrorlog(renamedin(failure.what(), temporarypath, imagefile));
        return false;
    }
}

std::string TBackupaufcdThread::startline() const {
    if (tenant() == 0) return "Erstelle ISO-Datei";
    return "Erstelle ISO-Datei für Mandat " + std::to_string(tenant());
}

std::string TBackupaufcdThread::chooseisofilename() const {
    if (tenant() == 0) return context().iso + "/Skaktuell.iso";
    return nextisoname(context().iso, "SkArchiv" + zeropad(tenant(), 5) + "_");
}

// Without a backup root the text only names the source in the log: build() then neither
// images nor prunes anything, least of all a tenant folder below the file-system root.
std::string TBackupaufcdThread::sourcefolder() const {
    const std::string root = stripbackslash(context().backup);
    if (tenant() == 0) return root;
    return root + "/" + zeropad(tenant(), 5);
}

void TBackupaufcdThread::logfailure(const std::string& text) noexcept {
    try {
        context().log.writeerrorlog(text);
    } catch (...) {
        // Nowhere left to report it.
    }
}
