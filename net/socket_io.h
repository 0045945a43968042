#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

// Non-blocking socket I/O with time-outs. Every wait is a poll() bounded by `timeout`
// (the longest pause without progress); on expiry TimeoutError is thrown. Other failures
// throw std::system_error. SIGPIPE is never raised.
namespace socket_io {

void setNonBlocking(int fd);

// Another socket whose input may cut a wait short: when it becomes readable, `ends`
// looks at the input and decides whether the wait ends with InterruptedError or goes on.
struct WaitInterrupt {
    int fd = -1;
    std::function<bool()> ends;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// How long a wait may pause without progress, the moment by which it must be over in any
// case, and what else may end it.
struct Wait {
    // Implicit: most waits are only a time-out.
    Wait(std::chrono::milliseconds timeout, const WaitInterrupt* interrupt = nullptr,
         Deadline deadline = std::nullopt)
        : timeout(timeout), interrupt(interrupt), deadline(deadline) {}
    std::chrono::milliseconds timeout;
    const WaitInterrupt* interrupt;
    Deadline deadline;
};

// Waits until fd reports one of `events` (POLLIN, POLLOUT); a hang-up or error also ends
// the wait, so the next read or write reports it. Throws TimeoutError after the time-out
// or at the deadline, whichever comes first.
void waitFor(int fd, short events, Wait wait);

// Reads what is there, waiting for the first byte. Returns 0 at end of stream.
size_t receiveSome(int fd, char* buffer, size_t size, Wait wait);

// Sends every byte.
void sendAll(int fd, std::string_view data, Wait wait);

}  // namespace socket_io
