#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string_view>

// Non-blocking socket I/O with time-outs. Every wait is a poll() bounded by `timeout`
// (the longest pause without progress); on expiry TimeoutError is thrown. Other failures
// throw std::system_error. SIGPIPE is never raised.
namespace socket_io {

void setNonBlocking(int fd);

// Waits until fd reports one of `events` (POLLIN, POLLOUT); a hang-up or error also ends
// the wait, so the next read or write reports it.
void waitFor(int fd, short events, std::chrono::milliseconds timeout);

// Reads what is there, waiting for the first byte. Returns 0 at end of stream.
size_t receiveSome(int fd, char* buffer, size_t size, std::chrono::milliseconds timeout);

// Sends every byte.
void sendAll(int fd, std::string_view data, std::chrono::milliseconds timeout);

}  // namespace socket_io
