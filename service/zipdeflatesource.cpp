/*
 * Builds a read-only libzip source that gives a file's content either as it is or already deflated
 * by ParallelDeflate. datafilesource runs fstat on the file once and hands the DataSource state to
 * libzip; callback passes each command to command and turns any std::exception into the source's
 * zip_error_t. OPEN rewinds the fd and, for the deflated form, starts a fresh ParallelDeflate.
 * READ pulls bytes until it gets 0, and then takes the CRC, input size and chunk list from the
 * deflater. STAT reports these only after that end, CLOSE drops the deflater, and FREE deletes the
 * state.
 */
#include "service/zipdeflatesource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "service/paralleldeflate.h"

namespace {

// Compression level handed to ParallelDeflate; 6 is the level zlib uses by default.
constexpr int kLevel = 6;

struct DataSource {
    int fd;
    SourceData data;
    ArchiveWork work;
    // A reference to the caller's vector, which must outlive the source; read() copies the chunks
    // into it at the end.
    std::vector<StreamChunk>& chunks;
    struct stat file;
    std::unique_ptr<ParallelDeflate> deflate;
    bool ended = false;
    std::uint32_t crc = 0;  // of the deflated input, once it ended
    // Input size counted by the deflater; set at the end together with crc.
    std::uint64_t size = 0;
    zip_error_t error;
};

void fillstat(const DataSource& source, zip_stat_t* stat) {
    zip_stat_init(stat);
    stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    stat->mtime = source.file.st_mtime;
    stat->size = static_cast<zip_uint64_t>(source.file.st_size);
    // A plain source declares only size and mtime, so libzip treats the bytes as uncompressed
    // data.
    if (source.data == SourceData::plain) return;
    stat->valid |= ZIP_STAT_COMP_METHOD;
    stat->comp_method = ZIP_CM_DEFLATE;
    // Before the end, size stays the st_size from datafilesource's fstat. Once the data has ended,
    // it becomes the deflater's counted input size.
    if (source.ended) {
        stat->valid |= ZIP_STAT_CRC;
        stat->crc = source.crc;
        stat->size = source.size;
    }
}

zip_int64_t open(DataSource& source) {
    // Each OPEN starts from the beginning of the file: ::read in readplain and the deflater both
    // read at the fd's position. Resetting ended keeps stat from reporting the last pass's CRC.
    if (::lseek(source.fd, 0, SEEK_SET) < 0) {
        zip_error_set(&source.error, ZIP_ER_SEEK, errno);
        return -1;
    }
    if (source.data == SourceData::deflated)
        source.deflate = std::make_unique<ParallelDeflate>(source.fd, kLevel, source.work.pool,
                                                           source.work.stop);
    source.ended = false;
    return 0;
}

// The file as it is, a block at a time.
std::size_t readplain(const DataSource& source, void* data, zip_uint64_t length) {
    // The stop is checked before each block.
    source.work.stop.check();
    for (;;) {
        ssize_t n = ::read(source.fd, data, length);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

zip_int64_t read(DataSource& source, void* data, zip_uint64_t length) {
    std::size_t n = source.deflate ? source.deflate->read(static_cast<unsigned char*>(data), length)
                                   : readplain(source, data, length);
    // 0 marks the end. Only then are the deflater's CRC, input size and chunks final, and they are
    // copied out before CLOSE resets it.
    if (n == 0 && source.deflate) {
        source.crc = source.deflate->crc();
        source.size = source.deflate->inputsize();
        source.chunks = source.deflate->chunks();
    }
    if (n == 0) source.ended = true;
    return static_cast<zip_int64_t>(n);
}

zip_int64_t command(DataSource& source, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            return open(source);
        case ZIP_SOURCE_READ:
            return read(source, data, length);
        case ZIP_SOURCE_CLOSE:
            source.deflate.reset();  // hands the pool's threads back at once
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
            if (stat == nullptr) return -1;
            fillstat(source, stat);
            return 0;
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&source.error);
            delete &source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Lists exactly the commands the switch handles; the default branch answers anything
            // else with ZIP_ER_OPNOTSUPP.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// libzip is C: nothing may throw through it.
zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto& source = *static_cast<DataSource*>(state);
    try {
        return command(source, data, length, cmd);
    } catch (const std::bad_alloc&) {
        zip_error_set(&source.error, ZIP_ER_MEMORY, 0);
    } catch (const std::system_error& error) {
        // A system_error carries its errno, which is passed on as the system part of ZIP_ER_READ.
        zip_error_set(&source.error, ZIP_ER_READ, error.code().value());
    } catch (const std::exception&) {
        zip_error_set(&source.error, ZIP_ER_INTERNAL, 0);
    }
    return -1;
}

}  // namespace

zip_source_t* datafilesource(zip_t* archive, int fd, SourceData data, const ArchiveWork& work,
                             std::vector<StreamChunk>& chunks) {
    // Cleared first, so the vector keeps no chunks from an earlier call while no deflated pass has
    // ended.
    chunks.clear();
    auto source = std::make_unique<DataSource>(
        DataSource{fd, data, work, chunks, {}, nullptr, false, 0, 0, {}});
    zip_error_init(&source->error);
    // No source exists yet, so the error goes to the archive, and the unique_ptr frees the state.
    if (::fstat(fd, &source->file) != 0) {
        zip_error_set(zip_get_error(archive), ZIP_ER_READ, errno);
        return nullptr;
    }
    zip_source_t* result = zip_source_function(archive, callback, source.get());
    // Ownership passes to the source only on success; otherwise the unique_ptr deletes the state.
    if (result != nullptr) source.release();
    return result;
}
