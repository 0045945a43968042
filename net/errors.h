#pragma once

#include <stdexcept>
#include <string>

// Failures of the network layer that callers handle on their own terms. Other
// socket failures surface as std::system_error.

// A socket did not become ready within the time-out of the operation.
class TimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The TLS layer rejected the handshake or the data (bad record, wrong protocol...).
class TlsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A line grew past its bound before its line end arrived.
class LineTooLongError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Input on another socket ended a wait (see socket_io::WaitInterrupt).
class InterruptedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
