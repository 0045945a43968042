#include "service/zipfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "fileutil/filecopy.h"
#include "fileutil/fileio.h"
#include "platform/codepage/codepage.h"
#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/rootdir.h"
#include "service/zipdeflatesource.h"

namespace {

[[noreturn]] void throwzipcode(int code, const std::string& path) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = path + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(message);
}

using ZipArchive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipEntry = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

ZipArchive openarchive(const std::string& path, int flags) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    if (archive == nullptr) throwzipcode(code, path);
    return ZipArchive(archive, zip_discard);
}

[[noreturn]] void throwzip(const ZipArchive& archive, const std::string& path) {
    throw std::runtime_error(path + ": " + zip_strerror(archive.get()));
}

// The data file opened without sharing and without following a link: a file an upload
// holds fails the backup instead of packing what it has so far.
ExclusiveFile opendatafile(const std::string& path) {
    FileHandle folder(::open(folderof(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throwerrno(folderof(path));
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder.get(), filenameof(path).c_str(), flags);
    if (fd < 0) throwerrno(path);
    return ExclusiveFile(fd, path, ExclusiveFile::Mode::read);
}

// A source on the held file; libzip closes its own stream on it.
zip_source_t* heldsource(const ZipArchive& archive, const ExclusiveFile& data) {
    // The copy shares the file position, which the first pass left at the end.
    if (::lseek(data.fd(), 0, SEEK_SET) < 0) throwerrno(data.path());
    int fd = ::fcntl(data.fd(), F_DUPFD_CLOEXEC, 0);
    FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (stream == nullptr) {
        if (fd >= 0) ::close(fd);
        throwerrno(data.path());
    }
    // The entry takes its modification time from the file.
    zip_source_t* source = zip_source_filep(archive.get(), stream, 0, -1);
    if (source == nullptr) {
        std::fclose(stream);
        throwzip(archive, data.path());
    }
    return source;
}

// The entry's data: the held file deflated on all cores, or the file as it is. Either takes
// the modification time from the file.
zip_source_t* entrysource(const ZipArchive& archive, const ExclusiveFile& data,
                          zip_int32_t method) {
    if (method != ZIP_CM_DEFLATE) return heldsource(archive, data);
    zip_source_t* source = deflatedfilesource(archive.get(), data.fd());
    if (source == nullptr) throwzip(archive, data.path());
    return source;
}

// Writes the archive to archivePath, which libzip replaces only when complete.
void writearchive(const ExclusiveFile& data, const std::string& archivePath,
                  const std::string& entryName, zip_int32_t method) {
    ZipArchive archive = openarchive(archivePath, ZIP_CREATE | ZIP_TRUNCATE);
    zip_source_t* source = entrysource(archive, data, method);
    zip_int64_t index = zip_file_add(archive.get(), entryName.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        throwzip(archive, archivePath);
    }
    // A deflated source keeps libzip's default method, under which it copies the stream.
    if (method == ZIP_CM_STORE &&
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), method, 0) != 0)
        throwzip(archive, archivePath);
    if (zip_close(archive.get()) != 0) throwzip(archive, archivePath);
    archive.release();
}

// libzip keeps what Deflate gives even when it is larger, so look at the result.
bool deflatedsmaller(const std::string& archivePath) {
    ZipArchive archive = openarchive(archivePath, ZIP_RDONLY);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0) throwzip(archive, archivePath);
    return stat.comp_size < stat.size;
}

std::string barename(const std::string& entryName) {
    auto slash = entryName.find_last_of("/\\");
    return slash == std::string::npos ? entryName : entryName.substr(slash + 1);
}

// The clients' file system holds one file per name whatever its case: files whose names
// differ from `name` only in case give way to it. Each is held while it is removed; folders,
// links and files in use stay.
void removecasevariants(int folder, const std::string& folderPath, const std::string& name) {
    for (const DirEntry& entry : listentries(folder, folderPath, Details::kind)) {
        if (entry.kind != EntryKind::file || entry.name == name ||
            !equalsIgnoreCase(entry.name, name))
            continue;
        try {
            std::optional<ExclusiveFile> held =
                holdtarget({folder, entry.name, folderPath + "/" + entry.name});
            if (held) ::unlinkat(folder, entry.name.c_str(), 0);
        } catch (const std::system_error&) {
            // in use elsewhere: it stays
        }
    }
}

// Extracts through a temporary file, so a damaged entry leaves the old file in place.
void extractentry(const ZipArchive& archive, zip_uint64_t index, const std::string& targetFolder,
                  const TemporaryFolder& temporaries, const std::string& name, time_t mtime) {
    FileHandle folder(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throwerrno(targetFolder);
    // The file to be replaced is held meanwhile; one in use fails as a failed open does.
    std::optional<ExclusiveFile> held = holdtarget({folder.get(), name, targetFolder + "/" + name});
    TempFile temp(temporaries, folder.get(), targetFolder);
    ZipEntry entry(zip_fopen_index(archive.get(), index, 0), zip_fclose);
    if (!entry) throwzip(archive, name);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) throw std::runtime_error(name + ": " + zip_file_strerror(entry.get()));
        if (n == 0) break;
        writeall(temp.fd(), buffer.data(), static_cast<std::size_t>(n), temp.path());
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    ::futimens(temp.fd(), times);
    temp.commit(name);
    removecasevariants(folder.get(), targetFolder, name);
}

}  // namespace

void writebackupzip(const std::string& dataFile, const std::string& zipPath,
                    const std::string& entryName, const std::string& temporariesRoot) {
    // A fresh empty file for libzip to replace: the archive takes shape under this hidden
    // name and reaches zipPath only after it is complete and on disk.
    ExclusiveFile data = opendatafile(dataFile);
    std::string folder = folderof(zipPath);
    TempFile temp(temporariesRoot.empty() ? folder : temporariesRoot, folder);
    temp.close();
    writearchive(data, temp.path(), entryName, ZIP_CM_DEFLATE);
    if (!deflatedsmaller(temp.path())) writearchive(data, temp.path(), entryName, ZIP_CM_STORE);
    temp.commit(filenameof(zipPath));
}

void unpackflat(const std::string& zipPath, const std::string& targetFolder,
                const std::string& temporariesRoot) {
    ZipArchive archive = openarchive(zipPath, ZIP_RDONLY);
    const TemporaryFolder temporaries(temporariesRoot.empty() ? targetFolder : temporariesRoot);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0) throwzip(archive, zipPath);
        std::string name = barename(stat.name);
        // Folder entries end in a separator and leave an empty name; "." and ".." would
        // escape or replace the target folder itself.
        if (name.empty() || name == "." || name == "..") continue;
        extractentry(archive, i, targetFolder, temporaries, name, stat.mtime);
    }
}
