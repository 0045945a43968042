// The wait for a service state against scripted status reports and a clock
// that only moves when the wait pauses.

#include "config/servicewait.h"

#include <QtTest>
#include <optional>
#include <vector>

using skr::ServiceState;
using skr::ServiceStatus;
using namespace std::chrono_literals;

namespace {

// Tests waitforstate against ScriptedSource. Its querystatus hands out scripted reports in order,
// pause records each requested pause and advances a private clock, and now returns that clock, so
// a wait takes no real time. Each WaitCase gives the status read right after the request, the
// reports that follow, the wanted state, the state the wait must end in and the pauses expected.
// The limits and grace periods come from the header under test and are used by name, not value. A
// case passes when the final state matches and the pauses, or at least their sum, agree.
constexpr auto SP = ServiceState::startPending;
constexpr auto XP = ServiceState::stopPending;
constexpr auto RUN = ServiceState::running;
constexpr auto STOP = ServiceState::stopped;

// One scripted report; no value stands for a failing query.
using Report = std::optional<ServiceStatus>;

ServiceStatus report(ServiceState state, uint32_t checkpoint, uint32_t waithint) {
    return ServiceStatus{state, checkpoint, waithint, 0};
}

// Replays its reports; after the last it repeats that one for ever, with a
// rising check point when `risingtail` is set.
class ScriptedSource : public ServiceStatusSource {
  public:
    ScriptedSource(std::vector<Report> reports, bool risingtail)
        : reports_(std::move(reports)), risingtail_(risingtail) {}

    bool querystatus(ServiceStatus& status) override {
        ++queries;
        // The index stops at the last report while position_ keeps rising, so the tail repeats
        // that report.
        Report next = reports_[std::min(position_, reports_.size() - 1)];
        if (position_ >= reports_.size() && next && risingtail_)
            next->checkPoint += static_cast<uint32_t>(position_ - reports_.size() + 1);
        ++position_;
        // On failure, status is left untouched, so the caller keeps the value it had.
        if (!next) return false;
        status = *next;
        return true;
    }
    void pause(std::chrono::milliseconds duration) override {
        pauses.push_back(duration);
        // Only pause moves the clock, so the time the wait observes equals the sum of its pauses.
        clock += duration;
    }
    std::chrono::steady_clock::time_point now() override { return clock; }

    std::vector<std::chrono::milliseconds> pauses;
    int queries = 0;
    std::chrono::steady_clock::time_point clock{};

  private:
    std::vector<Report> reports_;
    bool risingtail_;
    std::size_t position_ = 0;
};

std::chrono::milliseconds total(const std::vector<std::chrono::milliseconds>& pauses) {
    std::chrono::milliseconds sum{0};
    for (auto pause : pauses) sum += pause;
    return sum;
}

struct WaitCase {
    const char* name;
    ServiceStatus first;  // the status obtained right after the request
    std::vector<Report> reports;
    bool risingtail;
    ServiceState wanted;
    ServiceState ends;
    // When this is empty, only the total in waited is compared, unless the wait reaches the wanted
    // state. Then an empty list asserts that there was no pause at all.
    std::vector<std::chrono::milliseconds> pauses;  // empty: only `waited` is checked
    std::chrono::milliseconds waited;
};

}  // namespace

class ServiceWaitTest : public QObject {
    Q_OBJECT
  private slots:
    void waits();
};

void ServiceWaitTest::waits() {
    // Trace of the first case: start pending at check point 1 with a 2000 ms hint causes a pause
    // of 2000. Then check points 2 and 3 each cause another, and running ends the wait: three
    // pauses, 6000 ms. A hint of 0 still records one pause of 0 ms.
    const std::vector<WaitCase> cases = {
        {"start pending with a 2000 ms hint and rising check points",
         report(SP, 1, 2000),
         {report(SP, 2, 2000), report(SP, 3, 2000), report(RUN, 0, 0)},
         false,
         RUN,
         RUN,
         {2000ms, 2000ms, 2000ms},
         6000ms},
        {"a falling check point ends the wait with the state last read",
         report(SP, 1, 2000),
         {report(SP, 2, 2000), report(SP, 1, 2000), report(RUN, 0, 0)},
         false,
         RUN,
         SP,
         {2000ms, 2000ms},
         4000ms},
        {"a failing query keeps the status obtained before it",
         report(SP, 1, 2000),
         {std::nullopt, report(RUN, 0, 0)},
         false,
         RUN,
         SP,
         {2000ms},
         2000ms},
        {"a zero wait hint means no pause",
         report(SP, 1, 0),
         {report(RUN, 0, 0)},
         false,
         RUN,
         RUN,
         {0ms},
         0ms},
        {"stop pending until stopped",
         report(XP, 1, 1000),
         {report(XP, 2, 1000), report(STOP, 0, 0)},
         false,
         STOP,
         STOP,
         {1000ms, 1000ms},
         2000ms},
        {"already in the wanted state: no query at all",
         report(RUN, 0, 0),
         {report(STOP, 0, 0)},
         false,
         RUN,
         RUN,
         {},
         0ms},
        {"settles stopped while starting: ends after the grace",
         report(SP, 1, 500),
         {report(STOP, 1, 0)},
         false,
         RUN,
         STOP,
         {},
         500ms + settledgrace},
        {"picked up late by the manager: still ends running",
         report(STOP, 0, 0),
         {report(STOP, 0, 0), report(SP, 1, 500), report(RUN, 0, 0)},
         false,
         RUN,
         RUN,
         {settledpoll, settledpoll, 500ms},
         2 * settledpoll + 500ms},
        {"keeps running after a stop request: ends after the grace",
         report(RUN, 0, 0),
         {report(RUN, 0, 0)},
         false,
         STOP,
         RUN,
         {},
         settledgrace},
        {"pending for ever with rising check points: ends at the overall limit",
         report(SP, 1, 2000),
         {report(SP, 2, 2000)},
         true,
         RUN,
         SP,
         {},
         waitlimit},
        {"stop pending for ever with rising check points: ends at the stop limit",
         report(XP, 1, 1000),
         {report(XP, 2, 1000)},
         true,
         STOP,
         XP,
         {},
         stopwaitlimit},
    };
    for (const WaitCase& c : cases) {
        ScriptedSource source(c.reports, c.risingtail);
        // A new source for each case keeps the clock, the pauses and the report position from
        // carrying over.
        const ServiceStatus last = waitforstate(source, c.first, c.wanted);
        QVERIFY2(last.state == c.ends, c.name);
        // Cases that end in another state with no listed pauses are checked only on their total,
        // since the exact pauses before a limit are not fixed.
        if (!c.pauses.empty() || c.ends == c.wanted) QVERIFY2(source.pauses == c.pauses, c.name);
        QVERIFY2(total(source.pauses) == c.waited, c.name);
    }
}

QTEST_GUILESS_MAIN(ServiceWaitTest)
#include "servicewait_test.moc"
