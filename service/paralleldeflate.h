#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fileutil/stoprequest.h"

// The threads that deflate for every archive being written, one per core, shared by all
// jobs: parallel backups take turns on them instead of each bringing threads of its own.
// They start with the first task and are named "skr-deflate".
class DeflatePool {
  public:
    // threads 0 means one per core.
    explicit DeflatePool(unsigned threads = 0);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    unsigned size() const { return size_; }
    // Runs task on one of the threads, after the tasks posted before it. task must not
    // throw and must not wait for another task.
    void post(std::function<void()> task);

    static constexpr const char* threadName = "skr-deflate";

  private:
    void work();

    const unsigned size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Where a chunk of a stream ParallelDeflate gave ends: its bytes in the stream and in the
// input.
struct StreamChunk {
    std::uint64_t stored;
    std::uint64_t plain;
};

// One raw Deflate stream of a file's content, compressed on several threads: the input is
// cut into chunks, each deflated on its own with the 32 KiB before it as dictionary and
// ended with a sync flush (the last with the final block), so the outputs joined in order
// form one valid stream whose size stays within a few bytes per chunk of a one-thread run.
class ParallelDeflate {
  public:
    // Reads fd from its current position to its end on the threads of pool; the caller keeps
    // fd open meanwhile. Between chunks it looks at stop.
    ParallelDeflate(int fd, int level, DeflatePool& pool, const StopRequest& stop,
                    std::size_t chunkSize = kChunkSize);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Copies the next bytes of the stream into buffer; 0 once all are given. Throws
    // std::system_error when reading the file fails, std::runtime_error when deflating does,
    // OperationStopped once a stop is asked.
    std::size_t read(unsigned char* buffer, std::size_t size);

    // The CRC-32 and the byte count of the input given so far (all of it after the end).
    std::uint32_t crc() const { return crc_; }
    std::uint64_t inputsize() const { return inputSize_; }
    // The chunks given so far, in stream order.
    const std::vector<StreamChunk>& chunks() const { return chunks_; }

    static constexpr std::size_t kChunkSize = 1 << 20;

  private:
    struct Chunk;

    void deflateposted(Chunk& chunk) noexcept;
    void fill();
    std::unique_ptr<Chunk> readchunk();
    void submit(std::unique_ptr<Chunk> chunk);
    void takefront();

    const int fd_;
    const int level_;
    DeflatePool& pool_;
    const StopRequest& stop_;
    const std::size_t chunkSize_;
    const std::size_t inFlightLimit_;

    std::vector<unsigned char> tail_;  // the last 32 KiB read: the next chunk's dictionary
    std::unique_ptr<Chunk> held_;      // read, but not known yet whether it is the last
    bool inputEnded_ = false;
    bool submittedAny_ = false;
    std::unique_ptr<Chunk> current_;  // the chunk whose output read() is giving out
    std::size_t currentOffset_ = 0;
    bool streamEnded_ = false;
    std::exception_ptr failure_;
    std::uint32_t crc_ = 0;
    std::uint64_t inputSize_ = 0;
    std::vector<StreamChunk> chunks_;

    std::mutex mutex_;
    std::condition_variable chunkDone_;
    std::deque<std::unique_ptr<Chunk>> inFlight_;  // in stream order
    std::size_t posted_ = 0;                       // chunks the pool has not finished
    bool abandoned_ = false;                       // chunks not yet started are skipped
};

// Reads back a stream of ParallelDeflate by its chunks on the threads of a pool: each chunk
// is inflated on its own, primed with the 32 KiB of the input before it, and must give
// exactly its bytes; their CRCs joined give the stream's.
class ParallelInflateCheck {
  public:
    // input: the file the stream was made of, read for the dictionaries.
    ParallelInflateCheck(int input, DeflatePool& pool);
    ~ParallelInflateCheck();
    ParallelInflateCheck(const ParallelInflateCheck&) = delete;
    ParallelInflateCheck& operator=(const ParallelInflateCheck&) = delete;

    // The stored bytes of the next chunk, described by chunk; last when the stream ends with
    // it. Waits while enough chunks are under way. Throws std::system_error when reading the
    // input fails.
    void add(std::vector<unsigned char> stored, const StreamChunk& chunk, bool last);
    // Waits for every chunk; true when each gave its bytes and the CRC and size of them all
    // are crc and size.
    bool matches(std::uint32_t crc, std::uint64_t size);

  private:
    struct Result {
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        bool whole = false;
    };
    void waitbelow(std::size_t count);

    const int input_;
    DeflatePool& pool_;
    std::uint64_t offset_ = 0;  // in the input, of the next chunk

    std::mutex mutex_;
    std::condition_variable chunkDone_;
    std::size_t posted_ = 0;
    std::deque<Result> results_;  // in stream order; a deque keeps them in place as it grows
};
