/*
 * Compresses a file into one raw Deflate stream on the shared DeflatePool threads, and checks such
 * a stream by inflating its chunks in parallel. ParallelDeflate::read pulls output in order. fill
 * reads chunks ahead, each primed with the 32 KiB before it; submit posts them to the pool;
 * takefront waits for the oldest chunk and folds its CRC and sizes into the totals. The caller's
 * thread and the pool threads share inFlight_, posted_ and abandoned_ under mutex_, and chunkDone_
 * signals each finished chunk. ParallelInflateCheck does the reverse from the recorded chunk list,
 * rereading each dictionary from the input with pread.
 */
#include "service/paralleldeflate.h"

#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// The farthest back a Deflate match can reach, so a longer dictionary would not help.
constexpr std::size_t kWindow = 32 * 1024;

// Reads until size bytes are in or the file ends; gives the count.
std::size_t readfull(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

struct ParallelDeflate::Chunk {
    std::vector<unsigned char> input;  // the dictionary, then the data
    std::size_t dictionary = 0;
    bool last = false;
    std::vector<unsigned char> output;
    std::uint32_t crc = 0;
    std::string error;
    bool done = false;

    // Example: a middle chunk of 1 MiB has 1,081,344 input bytes (32,768 + 1,048,576) and a
    // datasize of 1,048,576.
    std::size_t datasize() const { return input.size() - dictionary; }
    void deflate(int level);
};

void ParallelDeflate::Chunk::deflate(int level) {
    z_stream stream{};
    // Raw Deflate: the ZIP entry carries the stream without a zlib header.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "deflate: cannot start";
        return;
    }
    // With the dictionary, the first matches of the chunk can reach into the previous chunk's
    // data. This keeps the joined output close to a one-thread run.
    if (dictionary > 0) deflateSetDictionary(&stream, input.data(), static_cast<uInt>(dictionary));
    const unsigned char* data = input.data() + dictionary;
    // The CRC covers the data only, not the dictionary; takefront combines these CRCs chunk by
    // chunk.
    crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(datasize())));
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(datasize());
    // The bound covers the final block; the sync flush marker and slack come on top.
    output.resize(deflateBound(&stream, datasize()) + 64);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    // One call with all the input and room enough. A sync flush ends on a byte boundary, so the
    // next chunk's output can follow directly; only the last chunk writes the final block.
    int result = ::deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool complete = last ? result == Z_STREAM_END
                         : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    output.resize(stream.total_out);
    deflateEnd(&stream);
    if (!complete) error = "deflate: " + std::to_string(result);
}

// 0 means hardware_concurrency, and at least 1 when that reports 0.
DeflatePool::DeflatePool(unsigned threads)
    : size_(threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

DeflatePool::~DeflatePool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker cannot test it and then miss the notify.
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void DeflatePool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Started with the first task: a service that never writes an archive keeps none.
        while (threads_.size() < size_) threads_.emplace_back([this] { work(); });
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void DeflatePool::work() {
    pthread_setname_np(pthread_self(), threadName);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The queue is empty here only when stopping_ is set. Queued tasks therefore still run
            // before the destructor's joins return.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so other workers and post() can go on meanwhile.
        task();
    }
}

ParallelDeflate::ParallelDeflate(int fd, int level, DeflatePool& pool, const StopRequest& stop,
                                 std::size_t chunkSize)
    : fd_(fd),
      level_(level),
      pool_(pool),
      stop_(stop),
      chunkSize_(chunkSize),
      // Enough chunks ahead that no thread waits while the oldest is being handed out.
      inFlightLimit_(2 * pool.size()) {}

// The pool's threads still hold the chunks posted: the ones not started are skipped, the
// running ones waited for.
ParallelDeflate::~ParallelDeflate() {
    // abandoned_ makes chunks not yet started skip their deflate. Waiting for posted_ to reach 0
    // keeps pool tasks from touching this object or its chunks after it is gone.
    std::unique_lock lock(mutex_);
    abandoned_ = true;
    chunkDone_.wait(lock, [this] { return posted_ == 0; });
}

void ParallelDeflate::deflateposted(Chunk& chunk) noexcept {
    bool skip;
    {
        std::lock_guard lock(mutex_);
        // Read once before starting, so a chunk that is already deflating runs to its end.
        skip = abandoned_;
    }
    if (!skip) {
        try {
            // Allocation failures, such as in output.resize, are caught here. This keeps to post's
            // no-throw rule, and the chunk still counts itself done.
            chunk.deflate(level_);
        } catch (const std::exception& failure) {
            chunk.error = failure.what();
        }
    }
    // Notified under the lock: the destructor may end the object as soon as it has it.
    std::lock_guard lock(mutex_);
    chunk.done = true;
    --posted_;
    chunkDone_.notify_all();
}

std::unique_ptr<ParallelDeflate::Chunk> ParallelDeflate::readchunk() {
    auto chunk = std::make_unique<Chunk>();
    chunk->dictionary = tail_.size();
    chunk->input.resize(tail_.size() + chunkSize_);
    std::copy(tail_.begin(), tail_.end(), chunk->input.begin());
    std::size_t got = readfull(fd_, chunk->input.data() + chunk->dictionary, chunkSize_);
    chunk->input.resize(chunk->dictionary + got);
    // keep is measured over the whole input, dictionary included. After a full chunk, a short read
    // of 10,000 bytes still leaves 32,768 bytes: 22,768 of the old tail and the 10,000 new ones.
    std::size_t keep = std::min(kWindow, chunk->input.size());
    tail_.assign(chunk->input.end() - static_cast<std::ptrdiff_t>(keep), chunk->input.end());
    return chunk;
}

void ParallelDeflate::submit(std::unique_ptr<Chunk> chunk) {
    submittedAny_ = true;
    // The Chunk stays at the same address once its unique_ptr moves into inFlight_, so the task
    // can hold a plain pointer.
    Chunk* posted = chunk.get();
    {
        std::lock_guard lock(mutex_);
        inFlight_.push_back(std::move(chunk));
        ++posted_;
    }
    try {
        pool_.post([this, posted] { deflateposted(*posted); });
    } catch (...) {
        // If post throws (memory, or a thread that cannot start), the chunk just added is taken
        // back. Otherwise the destructor would wait for a task that never runs.
        std::lock_guard lock(mutex_);
        --posted_;
        inFlight_.pop_back();
        throw;
    }
}

// Reads ahead until enough chunks are under way. A chunk waits in held_ until the next read
// shows whether more input follows, since only the last one ends the stream.
void ParallelDeflate::fill() {
    while (!inputEnded_ && inFlight_.size() < inFlightLimit_) {
        // A stop surfaces here, between chunks, and read() passes it on; chunks already posted
        // still finish.
        stop_.check();
        std::unique_ptr<Chunk> next = readchunk();
        // An empty read means the file has ended, so the held chunk is the last.
        bool end = next->datasize() == 0;
        if (held_) {
            held_->last = end;
            submit(std::move(held_));
        }
        if (end) {
            inputEnded_ = true;
            if (!submittedAny_) {  // an empty file still needs its final block
                next->last = true;
                submit(std::move(next));
            }
            return;
        }
        held_ = std::move(next);
    }
}

void ParallelDeflate::takefront() {
    fill();
    std::unique_lock lock(mutex_);
    // inFlight_ is not empty here: whenever the stream has not ended, fill leaves at least one
    // chunk posted and not yet taken.
    chunkDone_.wait(lock, [this] { return inFlight_.front()->done; });
    current_ = std::move(inFlight_.front());
    inFlight_.pop_front();
    lock.unlock();
    currentOffset_ = 0;
    // Thrown before the totals change; read() keeps it as failure_.
    if (!current_->error.empty()) throw std::runtime_error(current_->error);
    // Joins the running CRC with this chunk's using its data length. Chunks of 1,048,576 and 500
    // bytes give the CRC of all 1,049,076.
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, current_->crc, static_cast<z_off_t>(current_->datasize())));
    inputSize_ += current_->datasize();
    // These records let ParallelInflateCheck later split the stream at the same places.
    chunks_.push_back({current_->output.size(), current_->datasize()});
    streamEnded_ = current_->last;
}

std::size_t ParallelDeflate::read(unsigned char* buffer, std::size_t size) {
    // After a failure the stream has a gap: every later read fails the same way.
    if (failure_) std::rethrow_exception(failure_);
    // A loop rather than an if, so a chunk with no output bytes is passed over.
    while (!current_ || currentOffset_ == current_->output.size()) {
        // streamEnded_ is set when the last chunk is taken, so 0 comes only after all of its
        // output has been given.
        if (streamEnded_) return 0;
        try {
            takefront();
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
    }
    std::size_t n = std::min(size, current_->output.size() - currentOffset_);
    std::memcpy(buffer, current_->output.data() + currentOffset_, n);
    currentOffset_ += n;
    return n;
}

namespace {

// Inflates one chunk primed with dictionary; nothing unless it gives exactly plain bytes
// and, for the last, ends the stream there.
std::optional<std::uint32_t> inflatechunk(const std::vector<unsigned char>& dictionary,
                                          std::vector<unsigned char>& stored, std::size_t plain,
                                          bool last) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    // With plain + 1 bytes of room, a chunk that would give more than plain shows it through
    // total_out.
    std::vector<unsigned char> output(plain + 1);  // one more shows a chunk that runs on
    bool whole =
        dictionary.empty() || inflateSetDictionary(&stream, dictionary.data(),
                                                   static_cast<uInt>(dictionary.size())) == Z_OK;
    stream.next_in = stored.data();
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    // A dictionary that cannot be set counts as a data error, without inflating.
    int result = whole ? inflate(&stream, Z_SYNC_FLUSH) : Z_DATA_ERROR;
    // A middle chunk ends in a sync flush rather than the stream end, so Z_OK and Z_BUF_ERROR both
    // pass. Every stored byte must be used.
    whole = whole && (last ? result == Z_STREAM_END : result == Z_OK || result == Z_BUF_ERROR) &&
            stream.avail_in == 0 && stream.total_out == plain;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return static_cast<std::uint32_t>(crc32_z(0, output.data(), plain));
}

}  // namespace

ParallelInflateCheck::ParallelInflateCheck(int input, DeflatePool& pool)
    : input_(input), pool_(pool) {}

// Waits until no task is left that still refers to this object and its results.
ParallelInflateCheck::~ParallelInflateCheck() { waitbelow(1); }

void ParallelInflateCheck::waitbelow(std::size_t count) {
    std::unique_lock lock(mutex_);
    chunkDone_.wait(lock, [&] { return posted_ < count; });
}

void ParallelInflateCheck::add(std::vector<unsigned char> stored, const StreamChunk& chunk,
                               bool last) {
    // At most 2 × pool size chunks of one check are under way; further adds wait here, which
    // bounds the stored buffers held.
    waitbelow(2 * pool_.size());
    // The 32 KiB of input before this chunk, or less at the start. The first chunk (offset 0) gets
    // none; the second, after 1 MiB, gets 32,768 bytes.
    std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, offset_));
    std::vector<unsigned char> dictionary(window);
    if (::pread(input_, dictionary.data(), window, static_cast<off_t>(offset_ - window)) !=
        static_cast<ssize_t>(window))
        throw std::system_error(errno, std::generic_category(), "read");
    offset_ += chunk.plain;
    Result* result;
    {
        std::lock_guard lock(mutex_);
        result = &results_.emplace_back();
        ++posted_;
    }
    auto work = [this, result, last, plain = chunk.plain, dictionary = std::move(dictionary),
                 stored = std::move(stored)]() mutable noexcept {
        std::optional<std::uint32_t> crc;
        try {
            // Only an allocation failure is caught. It leaves crc empty, so the chunk counts as
            // not whole.
            crc = inflatechunk(dictionary, stored, static_cast<std::size_t>(plain), last);
        } catch (const std::bad_alloc&) {
            // stays not whole
        }
        std::lock_guard lock(mutex_);
        *result = {crc.value_or(0), plain, crc.has_value()};
        --posted_;
        chunkDone_.notify_all();
    };
    try {
        pool_.post(std::move(work));
    } catch (...) {
        // posted_ is taken back so no later wait stays stuck on this chunk. Its Result stays in
        // place with whole false, so matches() gives false.
        std::lock_guard lock(mutex_);
        --posted_;
        throw;
    }
}

bool ParallelInflateCheck::matches(std::uint32_t crc, std::uint64_t size) {
    waitbelow(1);
    uLong joined = 0;
    std::uint64_t total = 0;
    for (const Result& result : results_) {
        // One chunk that did not give exactly its bytes makes the whole stream fail.
        if (!result.whole) return false;
        joined = crc32_combine(joined, result.crc, static_cast<z_off_t>(result.size));
        total += result.size;
    }
    return joined == crc && total == size;
}
