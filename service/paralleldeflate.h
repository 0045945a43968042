#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One raw Deflate stream of a file's content, compressed on several threads: the input is
// cut into chunks, each deflated on its own with the 32 KiB before it as dictionary and
// ended with a sync flush (the last with the final block), so the outputs joined in order
// form one valid stream whose size stays within a few bytes per chunk of a one-thread run.
class ParallelDeflate {
  public:
    // Reads fd from its current position to its end; the caller keeps fd open meanwhile.
    // threads 0 means one per core.
    ParallelDeflate(int fd, int level, std::size_t chunkSize = kChunkSize, unsigned threads = 0);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Copies the next bytes of the stream into buffer; 0 once all are given. Throws
    // std::system_error when reading the file fails, std::runtime_error when deflating does.
    std::size_t read(unsigned char* buffer, std::size_t size);

    // The CRC-32 and the byte count of the input given so far (all of it after the end).
    std::uint32_t crc() const { return crc_; }
    std::uint64_t inputsize() const { return inputSize_; }

    static constexpr std::size_t kChunkSize = 1 << 20;

  private:
    struct Chunk;

    void work();
    void stopworkers();
    void fill();
    std::unique_ptr<Chunk> readchunk();
    void submit(std::unique_ptr<Chunk> chunk);
    void takefront();

    const int fd_;
    const int level_;
    const std::size_t chunkSize_;
    std::size_t inFlightLimit_;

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

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable chunkDone_;
    std::deque<std::unique_ptr<Chunk>> inFlight_;  // in stream order
    std::deque<Chunk*> todo_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
