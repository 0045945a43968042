#pragma once
// A stop asked of long operations (tree walks, copies, archives, images): they look at
// it between files or blocks and end by throwing OperationStopped, removing what they
// had only half written. Set once when the service stops; never reset.

#include <atomic>
#include <stdexcept>

class StopRequest {
  public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
    // Throws OperationStopped once a stop was requested.
    void check() const;

  private:
    std::atomic<bool> requested_{false};
};

struct OperationStopped : std::runtime_error {
    OperationStopped() : std::runtime_error("stopped") {}
};

inline void StopRequest::check() const {
    if (requested()) throw OperationStopped();
}
