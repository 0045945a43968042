#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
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

// How long a wait may pause without progress, and what else may end it.
struct Wait {
    // Implicit: most waits are only a time-out.
    Wait(std::chrono::milliseconds timeout, const WaitInterrupt* interrupt = nullptr)
        : timeout(timeout), interrupt(interrupt) {}
    std::chrono::milliseconds timeout;
    const WaitInterrupt* interrupt;
};

// Waits until fd reports one of `events` (POLLIN, POLLOUT); a hang-up or error also ends
// the wait, so the next read or write reports it.
void waitFor(int fd, short events, Wait wait);

// Reads what is there, waiting for the first byte. Returns 0 at end of stream.
size_t receiveSome(int fd, char* buffer, size_t size, Wait wait);

// Sends every byte.
void sendAll(int fd, std::string_view data, Wait wait);

}  // namespace socket_io
