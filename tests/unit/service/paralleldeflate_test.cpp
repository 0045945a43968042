/*
 * Tests ParallelDeflate, which reads a file descriptor, compresses it in chunks on a shared
 * DeflatePool and hands the result out through read() as one raw deflate stream. Most tests follow
 * the same path: they build input with mixedbytes, put it in a memfd through memoryfile, drain the
 * stream in pieces of a chosen size, and inflate it with zlib to compare against the input, the
 * reported size and the CRC-32. Other tests compare the output size with one-shot deflate, and
 * check that read errors and StopRequest come out as exceptions. The last checks are that several
 * streams at once, or streams left unfinished, keep the pool at its thread count and leave it
 * usable.
 */
#include "service/paralleldeflate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Every ParallelDeflate here gets this chunk size, and the sizes in the cases sit around its
// multiples.
constexpr std::size_t kChunk = 64 * 1024;  // above the 32 KiB window, so dictionaries count

// Text-like, then random, then text-like again: both matches across chunk ends and
// stretches that do not compress.
Bytes mixedbytes(std::size_t count) {
    // The fixed seed makes every run and every case produce the same bytes.
    std::mt19937 engine(5);
    Bytes bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        // The kind switches every 100000 bytes. The second of each three stretches is random: for
        // example, bytes 100000 to 199999 and 400000 to 499999.
        bool random = (bytes.size() / 100000) % 3 == 1;
        std::string piece = random ? std::string(1, static_cast<char>(engine()))
                                   : "Mandant " + std::to_string(engine() % 500) + " Praxis Nord\n";
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    // The last piece can overshoot count by up to one line, and the cut keeps the size exact,
    // including zero.
    bytes.resize(count);
    return bytes;
}

// An anonymous file holding content, positioned at its start.
int memoryfile(const Bytes& content) {
    // MFD_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::memfd_create("deflate-input", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The write leaves the offset at the end, so the lseek after it rewinds and ParallelDeflate
    // reads from the first byte.
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Reads the whole stream in pieces of the given size.
Bytes drain(ParallelDeflate& deflate, std::size_t piece) {
    Bytes stream, buffer(piece);
    // read returning 0 marks the end of the stream, which ends this loop.
    while (std::size_t n = deflate.read(buffer.data(), buffer.size()))
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    return stream;
}

// Inflates a raw stream; fails the test unless it ends exactly at its final block.
Bytes inflateraw(const Bytes& stream) {
    z_stream z{};
    // Window bits of -15 select raw deflate with no zlib header or trailer, the same setting
    // oneshotsize uses.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 16), result;
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    // A full output buffer returns Z_OK and leads to another round. Z_STREAM_END or an error ends
    // the loop.
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        result.insert(result.end(), out.begin(), out.end() - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    // Input left over means data followed the block marked final, so the chunks were not joined
    // into a single stream.
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
    inflateEnd(&z);
    return result;
}

std::size_t oneshotsize(const Bytes& input) {
    z_stream z{};
    // Level 6 and a raw window of -15 match the ParallelDeflate calls, so both sizes come from the
    // same settings.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for all of the output, so the single Z_FINISH call completes the
    // stream.
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<unsigned char*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

TEST(ParallelDeflate, JoinedChunksInflateToTheInputWithItsCrc) {
    struct Case {
        std::size_t size;
        unsigned threads;
        std::size_t piece;  // how much the reader asks for at a time
    } cases[] = {
        {0, 2, 4096},
        {1, 2, 4096},
        {kChunk - 1, 2, 4096},
        {kChunk, 2, 4096},
        {kChunk + 1, 3, 7},
        {2 * kChunk, 1, 65536},
        {20 * kChunk + 123, 3, 1000},
        {20 * kChunk + 123, 1, 1 << 20},
    };
    // The sizes cover empty input, one byte, one short of a chunk, exactly a chunk, one past it,
    // and many chunks with a remainder. A piece of 7 makes reads end inside a chunk's output, and
    // one thread runs the chunks one after another.
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", " + std::to_string(c.threads) +
                     " threads");
        Bytes input = mixedbytes(c.size);
        int fd = memoryfile(input);
        DeflatePool pool(c.threads);
        StopRequest stop;
        ParallelDeflate deflate(fd, 6, pool, stop, kChunk);
        Bytes stream = drain(deflate, c.piece);
        ::close(fd);
        EXPECT_TRUE(inflateraw(stream) == input);
        EXPECT_EQ(deflate.inputsize(), input.size());
        EXPECT_EQ(deflate.crc(), crc32(0, input.data(), static_cast<uInt>(input.size())));
        EXPECT_EQ(deflate.read(stream.data(), 1), 0u) << "read after the end";
    }
}

TEST(ParallelDeflate, ChunksPrimedWithTheirPredecessorCompressLikeOneStream) {
    Bytes input = mixedbytes(40 * kChunk);
    int fd = memoryfile(input);
    DeflatePool pool(2);
    StopRequest stop;
    ParallelDeflate deflate(fd, 6, pool, stop, kChunk);
    Bytes stream = drain(deflate, 1 << 16);
    ::close(fd);
    // Priming each chunk with its predecessor lets matches cross chunk ends, so the joined stream
    // may be at most 0.5% larger than one-shot deflate of the same input.
    EXPECT_LE(static_cast<double>(stream.size()), 1.005 * static_cast<double>(oneshotsize(input)));
}

TEST(ParallelDeflate, ReadFailureIsThrown) {
    // A directory opens fine but reading from it fails, which ParallelDeflate has to report as
    // std::system_error.
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    DeflatePool pool(2);
    StopRequest stop;
    ParallelDeflate deflate(folder, 6, pool, stop, kChunk);
    unsigned char buffer[16];
    EXPECT_THROW(deflate.read(buffer, sizeof buffer), std::system_error);
    EXPECT_THROW(deflate.read(buffer, sizeof buffer), std::system_error) << "and stays failed";
    ::close(folder);
}

// Threads of this process with the pool's name.
int poolthreads() {
    int count = 0;
    // /proc/self/task has one entry per thread of the process, and comm holds that thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == DeflatePool::threadName) ++count;
    }
    return count;
}

TEST(ParallelDeflate, StreamsAtOnceShareThePoolAndEachComesOutWhole) {
    DeflatePool pool(2);
    StopRequest stop;
    std::vector<Bytes> inputs;
    std::vector<int> files;
    std::vector<std::thread> readers;
    std::vector<Bytes> streams(5);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        inputs.push_back(mixedbytes(9 * kChunk + i * 1000));
        files.push_back(memoryfile(inputs.back()));
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // Each reader captures i by value. All vectors reach their final size before the threads
        // start, so no element a thread writes to is moved.
        readers.emplace_back([&, i] {
            ParallelDeflate deflate(files[i], 6, pool, stop, kChunk);
            streams[i] = drain(deflate, 4096);
        });
    }
    for (std::thread& reader : readers) reader.join();
    // Five streams at once still run on only the two threads the pool was made with.
    EXPECT_EQ(poolthreads(), 2);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        EXPECT_TRUE(inflateraw(streams[i]) == inputs[i]) << "stream " << i;
        ::close(files[i]);
    }
}

TEST(ParallelDeflate, StopEndsTheStreamAndAbandonedStreamsLeaveThePoolUsable) {
    DeflatePool pool(2);
    Bytes input = mixedbytes(30 * kChunk);
    int fd = memoryfile(input);
    {
        StopRequest stop;
        ParallelDeflate deflate(fd, 6, pool, stop, kChunk);
        unsigned char buffer[4096];
        // A first read that returns data shows the work began before the stop.
        EXPECT_GT(deflate.read(buffer, sizeof buffer), 0u);
        stop.request();
        // Once request() has been called, the remaining reads throw OperationStopped instead of
        // ending the stream quietly.
        EXPECT_THROW(drain(deflate, 4096), OperationStopped);
    }
    {
        // Left after the first read, chunks still posted.
        StopRequest stop;
        ::lseek(fd, 0, SEEK_SET);
        // This stream is destroyed after one small read, with its chunks still posted to the pool,
        // and the pool is used again below.
        ParallelDeflate deflate(fd, 6, pool, stop, kChunk);
        unsigned char buffer[16];
        EXPECT_GT(deflate.read(buffer, sizeof buffer), 0u);
    }
    StopRequest stop;
    ::lseek(fd, 0, SEEK_SET);
    ParallelDeflate deflate(fd, 6, pool, stop, kChunk);
    // A full stream on the same pool after both cases still has to inflate to the input.
    EXPECT_TRUE(inflateraw(drain(deflate, 1 << 16)) == input);
    ::close(fd);
}

}  // namespace
