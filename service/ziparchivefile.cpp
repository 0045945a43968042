/*
 * Wraps an open file descriptor as a writable libzip source: archivefilesource allocates an
 * ArchiveFile, and callback hands each libzip command to command, which dispatches to small
 * helpers. Reads and writes go through pread and pwrite at their own offsets readAt and writeAt,
 * so the descriptor's file position is neither read nor moved and the two offsets never disturb
 * each other. Beginning a write, rolling it back or removing truncates the file to zero in place,
 * and commit does nothing, so the archive libzip writes takes the old one's place in the same
 * file. Errors go into the ArchiveFile's zip_error_t, which ZIP_SOURCE_ERROR copies out;
 * ZIP_SOURCE_FREE deletes the state.
 */
#include "service/ziparchivefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

struct ArchiveFile {
    int fd;
    // Offset of the next read; reset to 0 by each ZIP_SOURCE_OPEN.
    zip_int64_t readAt = 0;
    // Offset of the next write; back to 0 whenever the file is emptied.
    zip_int64_t writeAt = 0;
    zip_error_t error;
};

// Records code with the current errno as its system part and gives -1, the failure result of a
// source callback.
zip_int64_t fail(ArchiveFile& file, int code) {
    zip_error_set(&file.error, code, errno);
    return -1;
}

zip_int64_t filesize(ArchiveFile& file) {
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return fail(file, ZIP_ER_READ);
    return info.st_size;
}

zip_int64_t stat(ArchiveFile& file, void* data, zip_uint64_t length) {
    auto* result = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &file.error);
    if (result == nullptr) return -1;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return fail(file, ZIP_ER_READ);
    zip_stat_init(result);
    result->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    result->size = static_cast<zip_uint64_t>(info.st_size);
    result->mtime = info.st_mtime;
    return 0;
}

// A short read is returned as it is, and 0 at the end of the file; only an interrupted call
// (EINTR) is retried.
zip_int64_t read(ArchiveFile& file, void* data, zip_uint64_t length) {
    for (;;) {
        ssize_t n = ::pread(file.fd, data, length, file.readAt);
        if (n >= 0) {
            file.readAt += n;
            return n;
        }
        if (errno != EINTR) return fail(file, ZIP_ER_READ);
    }
}

zip_int64_t write(ArchiveFile& file, const void* data, zip_uint64_t length) {
    const auto* bytes = static_cast<const char*>(data);
    zip_uint64_t done = 0;
    // pwrite may write less than asked, so the loop continues from where it stopped; the result is
    // length or -1.
    while (done < length) {
        ssize_t n = ::pwrite(file.fd, bytes + done, length - done, file.writeAt);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(file, ZIP_ER_WRITE);
        done += static_cast<zip_uint64_t>(n);
        file.writeAt += n;
    }
    return static_cast<zip_int64_t>(done);
}

// Moves position as ZIP_SOURCE_SEEK or ZIP_SOURCE_SEEK_WRITE ask; the end is the file's.
zip_int64_t seek(ArchiveFile& file, zip_int64_t& position, void* data, zip_uint64_t length) {
    // The end is the current file size. For example, with position 10 and a size of 100, a seek of
    // -20 from the end gives 80.
    zip_int64_t size = filesize(file);
    if (size < 0) return -1;
    zip_int64_t moved =
        zip_source_seek_compute_offset(static_cast<zip_uint64_t>(position),
                                       static_cast<zip_uint64_t>(size), data, length, &file.error);
    if (moved < 0) return -1;
    position = moved;
    return 0;
}

zip_int64_t emptied(ArchiveFile& file) {
    if (::ftruncate(file.fd, 0) != 0) return fail(file, ZIP_ER_WRITE);
    file.writeAt = 0;
    return 0;
}

zip_int64_t command(ArchiveFile& file, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            file.readAt = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(file, data, length);
        case ZIP_SOURCE_CLOSE:
        // Every write already went into the file, so committing has nothing left to do; putting it
        // on disk is the caller's.
        case ZIP_SOURCE_COMMIT_WRITE:
            return 0;
        case ZIP_SOURCE_STAT:
            return stat(file, data, length);
        case ZIP_SOURCE_SEEK:
            return seek(file, file.readAt, data, length);
        case ZIP_SOURCE_TELL:
            return file.readAt;
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            return emptied(file);
        case ZIP_SOURCE_WRITE:
            return write(file, data, length);
        case ZIP_SOURCE_SEEK_WRITE:
            return seek(file, file.writeAt, data, length);
        case ZIP_SOURCE_TELL_WRITE:
            return file.writeAt;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&file.error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&file.error);
            // The state came from archivefilesource's make_unique and belongs to the source from
            // then on.
            delete &file;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            zip_error_set(&file.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    return command(*static_cast<ArchiveFile*>(state), data, length, cmd);
}

}  // namespace

// The unique_ptr gives up the state only once the source exists; on failure it deletes the state,
// and error holds libzip's reason.
zip_source_t* archivefilesource(int fd, zip_error_t* error) {
    auto file = std::make_unique<ArchiveFile>();
    file->fd = fd;
    zip_error_init(&file->error);
    zip_source_t* source = zip_source_function_create(callback, file.get(), error);
    if (source != nullptr) file.release();
    return source;
}
