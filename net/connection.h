#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket_io.h"
#include "net/tls_context.h"

class TlsSession;

// One connected TCP stream, plain or with server-side TLS. Owned and used by one thread;
// only abort() may be called from another thread.
//
// Every read and write waits at most timeout() for progress and then throws
// TimeoutError. A peer that resets the stream surfaces as std::system_error, a broken
// TLS stream as TlsError.
class Connection {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};

    // Takes ownership of a connected socket.
    explicit Connection(int fd);
    // Closes gracefully (see close()).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the server side of a TLS handshake; from then on all data is encrypted. Call
    // it at once for TLS from the first byte, or after a plain exchange (explicit TLS).
    // Throws TlsError when the handshake fails.
    void startTls(const TlsContext& context);
    bool isTls() const { return tls_ != nullptr; }
    // True when both are TLS and this connection's handshake resumed the session of
    // `first` (an FTP data connection and its control connection).
    bool resumesTlsSessionOf(const Connection& first) const;

    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    // Until changed, every read and write (and the TLS handshake) must be over by
    // `deadline`, however steadily bytes trickle in; nothing: only the time-out applies.
    void setDeadline(socket_io::Deadline deadline) { deadline_ = deadline; }
    const socket_io::Deadline& deadline() const { return deadline_; }

    // Reads at least one byte, at most `size`. Returns 0 at the end of the stream.
    size_t readSome(char* buffer, size_t size);
    // Reads one line and returns it without its line end ("\r\n" or "\n"). Returns
    // nothing at the end of the stream (an unfinished last line is dropped). Throws
    // LineTooLongError when more than maxLength bytes arrive without a line end.
    std::optional<std::string> readLine(size_t maxLength);
    void writeAll(std::string_view data);

    // True when bytes from the peer are waiting, so a read would not block.
    bool inputReady() const;
    // True when bytes from the peer wait here (not in the socket) to be read.
    bool inputBuffered() const { return !buffered_.empty() || tlsInputBuffered(); }
    // Takes in what has arrived, without waiting, and returns the next line (as readLine
    // would) if it is complete; nothing if not, also at the end of the stream.
    std::optional<std::string> peekLine(size_t maxLength);
    // From now on, every wait of this connection also watches `source` for input, and
    // `ends` decides whether that input ends the wait with InterruptedError (a command
    // on a control connection breaking a transfer on this one). `source` must outlive it.
    void interruptWaitsOnInput(const Connection& source, std::function<bool()> ends);

    // Bytes written but not yet taken by the peer: a reply written now would wait
    // behind them.
    size_t unsentBytes() const;
    // What the protocol on top keeps between the calls that serve this connection.
    std::shared_ptr<void>& protocolState() { return protocolState_; }

    // The socket, for watching it; -1 once closed.
    int nativeHandle() const { return fd_; }

    // Address texts as address.h forms them; empty if unknown.
    const std::string& peerAddress() const { return peerAddress_; }
    const std::string& localAddress() const { return localAddress_; }

    // Ends a TLS session with close_notify (unless aborted), then closes the socket.
    // Idempotent; reads and writes afterwards fail.
    void close() noexcept;
    // Unblocks a reader or writer on another thread: they see the end of the stream or
    // an error. The socket stays open until close().
    void abort() noexcept;
    bool aborted() const { return aborted_; }

  private:
    int socket() const;
    bool tlsInputBuffered() const;
    socket_io::Wait wait() const {
        return {timeout_, interrupt_ ? &*interrupt_ : nullptr, deadline_};
    }
    size_t receive(char* buffer, size_t size, socket_io::Wait wait);  // past buffered_

    mutable std::mutex fdMutex_;  // orders close() against abort() from other threads
    int fd_;
    std::atomic<bool> aborted_{false};
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    socket_io::Deadline deadline_;
    std::unique_ptr<TlsSession> tls_;
    std::string buffered_;  // bytes read ahead by readLine() and peekLine()
    std::optional<socket_io::WaitInterrupt> interrupt_;
    std::string peerAddress_;
    std::string localAddress_;
    std::shared_ptr<void> protocolState_;
};
