#include "core/Lifetime.h"

#include "core/Log.h"
#include "core/RankedMutex.h"

#include <algorithm>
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
    if (ended()) return; // the owner ended it with a bound of its own
    if (!end()) LOG_ERROR("a callback was still inside its owner when the owner went");
}

bool Lifetime::end(std::chrono::milliseconds bound)
{
    AssertNoLockHeld("waiting for the callbacks inside a component");
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(visits_->mutex);
    visits_->ended = true;
    return visits_->left.wait_for(lock, bound, [&] {
        return std::all_of(visits_->inside.begin(), visits_->inside.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
}

bool Lifetime::ended() const
{
    LockGuard lock(visits_->mutex);
    return visits_->ended;
}

} // namespace Kestrion
