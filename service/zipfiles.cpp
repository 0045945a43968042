#include "service/zipfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "fileutil/filecopy.h"
#include "fileutil/fileio.h"
#include "platform/codepage/codepage.h"
#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/rootdir.h"
#include "service/ziparchivefile.h"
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

ZipArchive openarchivefile(int fd, const std::string& shown, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = archivefilesource(fd, &error);
    zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, flags, &error);
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source);
        std::string message = shown + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error(message);
    }
    zip_error_fini(&error);
    return ZipArchive(archive, zip_discard);
}

// Fills buffer from the entry as far as it goes; gives the count.
std::size_t readstored(const ZipEntry& entry, std::span<unsigned char> buffer,
                       const std::string& shown) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        zip_int64_t n = zip_fread(entry.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0) throw std::runtime_error(shown + ": " + zip_file_strerror(entry.get()));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The data of one entry as it reads back: its bytes, inflated here from the stored stream
// (one pass, one CRC), counted and summed.
class EntryData {
  public:
    explicit EntryData(zip_uint16_t method) : inflating_(method == ZIP_CM_DEFLATE) {
        if (inflating_ && inflateInit2(&stream_, -15) != Z_OK)
            throw std::runtime_error("inflate: cannot start");
    }
    ~EntryData() {
        if (inflating_) inflateEnd(&stream_);
    }
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    // Takes the next stored bytes; false when they do not inflate.
    bool take(const unsigned char* stored, std::size_t count) {
        if (!inflating_) {
            add(stored, count);
            return true;
        }
        stream_.next_in = const_cast<unsigned char*>(stored);
        stream_.avail_in = static_cast<uInt>(count);
        while (stream_.avail_in > 0 && !ended_) {
            stream_.next_out = out_.data();
            stream_.avail_out = static_cast<uInt>(out_.size());
            int result = inflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) return false;
            ended_ = result == Z_STREAM_END;
            add(out_.data(), out_.size() - stream_.avail_out);
        }
        return stream_.avail_in == 0;
    }
    // Whether the data ended where it should, with this CRC and size.
    bool matches(uLong crc, zip_uint64_t size) const {
        return (ended_ || !inflating_) && crc_ == crc && size_ == size;
    }

  private:
    void add(const unsigned char* data, std::size_t count) {
        crc_ = crc32_z(crc_, data, count);
        size_ += count;
    }

    const bool inflating_;
    z_stream stream_{};
    bool ended_ = false;
    std::vector<unsigned char> out_ = std::vector<unsigned char>(1 << 20);
    uLong crc_ = crc32(0, nullptr, 0);
    zip_uint64_t size_ = 0;
};

// Decompresses entry index of archive whole; false when it does not inflate or its CRC or
// size is not the one recorded.
bool entryreadsback(const ZipArchive& archive, zip_uint64_t index, const std::string& shown,
                    const StopRequest& stop) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) throwzip(archive, shown);
    const zip_uint64_t needed = ZIP_STAT_CRC | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed) return false;
    if (stat.comp_method != ZIP_CM_DEFLATE && stat.comp_method != ZIP_CM_STORE) return false;
    ZipEntry stored(zip_fopen_index(archive.get(), index, ZIP_FL_COMPRESSED), zip_fclose);
    if (!stored) throwzip(archive, shown);
    EntryData data(stat.comp_method);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        stop.check();
        zip_int64_t n = zip_fread(stored.get(), buffer.data(), buffer.size());
        if (n < 0) throw std::runtime_error(shown + ": " + zip_file_strerror(stored.get()));
        if (n == 0) break;
        if (!data.take(buffer.data(), static_cast<std::size_t>(n))) return false;
    }
    return data.matches(stat.crc, stat.size);
}

// The input of a stream ParallelDeflate made, and its chunks.
struct ChunkedStream {
    int input;
    const std::vector<StreamChunk>& chunks;
};

// The stored bytes of entry 0 read back chunk by chunk on the pool's threads; false when
// they are not those of the chunks or do not give the recorded CRC and size.
bool chunksreadback(const ZipArchive& archive, const std::string& shown,
                    const ChunkedStream& stream, const ArchiveWork& work) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0) throwzip(archive, shown);
    const zip_uint64_t needed = ZIP_STAT_CRC | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed || stat.comp_method != ZIP_CM_DEFLATE) return false;
    ZipEntry stored(zip_fopen_index(archive.get(), 0, ZIP_FL_COMPRESSED), zip_fclose);
    if (!stored) throwzip(archive, shown);
    ParallelInflateCheck check(stream.input, work.pool);
    for (std::size_t k = 0; k < stream.chunks.size(); ++k) {
        work.stop.check();
        std::vector<unsigned char> bytes(stream.chunks[k].stored);
        if (readstored(stored, bytes, shown) != bytes.size()) return false;
        check.add(std::move(bytes), stream.chunks[k], k + 1 == stream.chunks.size());
    }
    unsigned char more;
    return readstored(stored, {&more, 1}, shown) == 0 && check.matches(stat.crc, stat.size);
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

BackupZip::BackupZip(const TemporaryFolder& temporaries, int folderFd,
                     const std::string& folderPath, const ArchiveWork& work)
    : work_(work), temp_(temporaries, folderFd, folderPath) {}

void BackupZip::pack(const ExclusiveFile& data, const std::string& entryName) {
    data_ = data.fd();
    write(data, entryName, SourceData::deflated);
    // Written again in place, so the folder never holds two versions at once.
    if (!deflatedsmaller()) write(data, entryName, SourceData::plain);
}

void BackupZip::commit(const std::string& name) {
    // The disk writes while the archive is read back, so the flush before the rename finds
    // little left to do. Only a start: failures show in that flush.
    ::sync_file_range(temp_.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    readback();
    temp_.commit(name);
}

void BackupZip::write(const ExclusiveFile& data, const std::string& entryName, SourceData form) {
    const std::string& shown = temp_.path();
    ZipArchive archive = openarchivefile(temp_.fd(), shown, ZIP_CREATE | ZIP_TRUNCATE);
    zip_source_t* source = datafilesource(archive.get(), data.fd(), form, work_, chunks_);
    if (source == nullptr) throwzip(archive, data.path());
    zip_int64_t index = zip_file_add(archive.get(), entryName.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        throwzip(archive, shown);
    }
    // A deflated source keeps libzip's default method, under which it copies the stream.
    if (form == SourceData::plain &&
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                 0) != 0)
        throwzip(archive, shown);
    if (zip_close(archive.get()) != 0) {
        work_.stop.check();  // a stop shows to libzip as a read error
        throwzip(archive, shown);
    }
    archive.release();
}

// libzip keeps what Deflate gives even when it is larger, so look at the result.
bool BackupZip::deflatedsmaller() {
    ZipArchive archive = openarchivefile(temp_.fd(), temp_.path(), ZIP_RDONLY);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0) throwzip(archive, temp_.path());
    return stat.comp_size < stat.size;
}

void BackupZip::readback() {
    const std::string& shown = temp_.path();
    ZipArchive archive = openarchivefile(temp_.fd(), shown, ZIP_RDONLY | ZIP_CHECKCONS);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throwzip(archive, shown);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        // The one entry deflated here reads back by its chunks on all cores.
        bool whole = count == 1 && !chunks_.empty()
                         ? chunksreadback(archive, shown, {data_, chunks_}, work_)
                         : entryreadsback(archive, i, shown, work_.stop);
        if (!whole)
            throw std::runtime_error(shown + ": entry " + std::to_string(i) +
                                     " does not read back");
    }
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
