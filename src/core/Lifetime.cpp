#include "core/Lifetime.h"

#include "core/Log.h"
#include "core/RankedMutex.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

namespace Kestrion {

struct Lifetime::Visits {
    RankedMutex<> mutex{LockRank::LifetimeVisits};
    std::condition_variable_any left;
    bool ended = false;
    std::vector<std::thread::id> inside; // the thread of each call inside, once per call
};

namespace {
std::atomic<std::chrono::milliseconds::rep> reportIntervalMs{10000};
} // namespace

Lifetime::Visit::Visit(std::shared_ptr<Visits> visits) : visits_(std::move(visits)) {}

Lifetime::Visit::~Visit()
{
    if (!visits_) return;
    LockGuard lock(visits_->mutex);
    auto& inside = visits_->inside;
    inside.erase(std::find(inside.begin(), inside.end(), std::this_thread::get_id()));
    visits_->left.notify_all();
}

Lifetime::Visit Lifetime::Token::enter() const
{
    std::shared_ptr<Visits> visits = visits_.lock();
    if (!visits) return {};
    LockGuard lock(visits->mutex);
    if (visits->ended) return {};
    visits->inside.push_back(std::this_thread::get_id());
    return Visit(std::move(visits));
}

Lifetime::Lifetime() : visits_(std::make_shared<Visits>()) {}

Lifetime::~Lifetime()
{
    if (!ended()) end("the end of a component's lifetime"); // an owner that ended it made its own choice
}

void Lifetime::end(const char* what)
{
    AssertNoLockHeld("waiting for the callbacks inside a component");
    const std::thread::id self = std::this_thread::get_id();
    const auto onlyOwn = [&] {
        return std::all_of(visits_->inside.begin(), visits_->inside.end(),
                           [&](const std::thread::id& id) { return id == self; });
    };
    UniqueLock lock(visits_->mutex);
    visits_->ended = true;
    for (int reports = 1; !visits_->left.wait_for(lock, ReportInterval(), onlyOwn); ++reports)
        LOG_ERROR(what << ": a callback is still inside after " << reports << " report intervals; still waiting");
}

bool Lifetime::end(std::chrono::milliseconds bound)
{
    AssertNoLockHeld("waiting for the callbacks inside a component");
    const std::thread::id self = std::this_thread::get_id();
    UniqueLock lock(visits_->mutex);
    visits_->ended = true;
    return visits_->left.wait_for(lock, bound, [&] {
        return std::all_of(visits_->inside.begin(), visits_->inside.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
}

std::chrono::milliseconds Lifetime::ReportInterval() { return std::chrono::milliseconds(reportIntervalMs.load()); }

void Lifetime::SetReportInterval(std::chrono::milliseconds interval) { reportIntervalMs.store(interval.count()); }

bool Lifetime::ended() const
{
    LockGuard lock(visits_->mutex);
    return visits_->ended;
}

} // namespace Kestrion
