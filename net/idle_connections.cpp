/*
 * Keeps waiting connections in an epoll set watched by one thread. add arms a one-shot read event
 * and records the connection in held_ by socket and in bySince_ by arrival time; run hands each
 * ready socket to wake through take, and about once a second expireDue gives up the entries whose
 * time is over through expire. evictOldest gives up the front of bySince_. Callbacks run only
 * after mutex_ is released.
 */
#include "net/idle_connections.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <vector>

namespace {

// How often the expiry times are looked at; a connection may outstay its time by this much.
constexpr int kSweepMilliseconds = 1000;
// Ready connections taken from the kernel at once.
constexpr int kEventsAtOnce = 64;

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

IdleConnections::IdleConnections(Callback wake, Callback expire)
    : wake_(std::move(wake)), expire_(std::move(expire)) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throwErrno("epoll_create1");
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = stopEvent_;
    // Lands here when either eventfd or epoll_ctl fails; errno is saved before close() can change
    // it.
    if (stopEvent_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, stopEvent_, &event) != 0) {
        const int error = errno;
        if (stopEvent_ >= 0) close(stopEvent_);
        close(epoll_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    try {
        // The thread starts last; if it cannot start, both descriptors are closed here because no
        // destructor runs after a constructor throws.
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        close(stopEvent_);
        close(epoll_);
        throw;
    }
}

IdleConnections::~IdleConnections() {
    stop();
    close(stopEvent_);
    close(epoll_);
}

bool IdleConnections::add(std::shared_ptr<Connection> connection, Clock::time_point expires) {
    const int fd = connection->nativeHandle();
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    epoll_event event{};
    // EPOLLONESHOT disarms the socket after its first event, so a connection is woken only once
    // per add; EPOLLRDHUP also reports a peer that closed its side.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    // A connection handed back earlier is still in the set, only disarmed; a socket seen
    // for the first time (or closed since, which removes it) is not.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0 &&
        (errno != ENOENT || epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0))
        return false;
    const auto since = Clock::now();
    const auto earlier = held_.find(fd);
    // Adding a socket that is already held replaces its entry; erasing the old bySince_ key first
    // keeps one entry per socket in both containers.
    if (earlier != held_.end()) bySince_.erase({earlier->second.since, fd});
    held_[fd] = Held{std::move(connection), since, expires};
    bySince_.insert({since, fd});
    return true;
}

bool IdleConnections::evictOldest() {
    std::shared_ptr<Connection> evicted;
    {
        std::lock_guard lock(mutex_);
        if (bySince_.empty()) return false;
        // bySince_ sorts by time, then by descriptor, so begin() is the connection that has waited
        // longest.
        evicted = release(held_.find(bySince_.begin()->second));
    }
    expire_(std::move(evicted));
    return true;
}

void IdleConnections::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    const uint64_t one = 1;
    // Writing to the eventfd makes it readable, and run() returns when it sees that.
    if (write(stopEvent_, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing else can fail here.
    }
    if (thread_.joinable()) thread_.join();
    // time_point::max() lies after every expiry, so every connection still held is expired; add
    // refuses once stopped_ is set, so none can join in the meantime.
    expireDue(Clock::time_point::max());
}

std::shared_ptr<Connection> IdleConnections::take(int fd) {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(fd);
    if (found == held_.end()) return nullptr;
    auto connection = std::move(found->second.connection);
    bySince_.erase({found->second.since, fd});
    held_.erase(found);  // its one-shot event disarmed it: it stays in the set
    return connection;
}

std::shared_ptr<Connection> IdleConnections::release(std::map<int, Held>::iterator entry) {
    // Unlike take(), this removes the socket from the epoll set, because its event may still be
    // armed.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, entry->first, nullptr);
    auto connection = std::move(entry->second.connection);
    bySince_.erase({entry->second.since, entry->first});
    held_.erase(entry);
    return connection;
}

void IdleConnections::expireDue(Clock::time_point now) {
    std::vector<std::shared_ptr<Connection>> expired;
    {
        std::lock_guard lock(mutex_);
        for (auto entry = held_.begin(); entry != held_.end();) {
            // next is taken before release() erases the entry that entry points to.
            const auto next = std::next(entry);
            if (entry->second.expires <= now) expired.push_back(release(entry));
            entry = next;
        }
    }
    for (auto& connection : expired) expire_(std::move(connection));
}

void IdleConnections::run() {
    epoll_event events[kEventsAtOnce];
    auto nextSweep = Clock::now();
    for (;;) {
        const int count = epoll_wait(epoll_, events, kEventsAtOnce, kSweepMilliseconds);
        for (int i = 0; i < count; ++i) {
            // Connections later in the same batch stay held and are expired by stop().
            if (events[i].data.fd == stopEvent_) return;
            // take() returns null for a socket that has been released since its event, for example
            // by evictOldest.
            if (auto connection = take(events[i].data.fd)) wake_(std::move(connection));
        }
        const auto now = Clock::now();
        // Sweeping once per period keeps a steady stream of events from rescanning held_ on every
        // wake-up.
        if (now >= nextSweep) {
            expireDue(now);
            nextSweep = now + std::chrono::milliseconds(kSweepMilliseconds);
        }
    }
}
