#include "server/HttpServerData.h"

#include "core/Log.h"
#include "core/RankedMutex.h"
#include "platform/SharedWork.h"

#include <utility>

namespace {

constexpr auto kJoinReport = std::chrono::seconds(10);

// Outlives the manager: servers destroyed during process exit still find it.
struct Teardowns {
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::HttpServerTeardown};
    std::condition_variable_any changed;
    int pending = 0; // servers handed to a worker of their own and not yet torn down
    // Teardowns started once the manager had ended; they end alone, and waitForPending still counts them.
    std::list<std::unique_ptr<Kestrion::Worker>> late;
};
Teardowns& teardowns()
{
    static auto* state = new Teardowns;
    return *state;
}

// The data torn down on a worker of its own, counted as pending until it is.
std::unique_ptr<Kestrion::Worker> startTeardown(std::unique_ptr<HttpServerData> data)
{
    Teardowns& state = teardowns();
    {
        Kestrion::LockGuard lock(state.mutex);
        ++state.pending;
    }
    auto worker = std::make_unique<Kestrion::Worker>(Kestrion::SharedScheduler(), "HTTPServerDestructor");
    auto held = std::make_shared<std::unique_ptr<HttpServerData>>(std::move(data));
    const auto done = [&state] {
        Kestrion::LockGuard lock(state.mutex);
        --state.pending;
        state.changed.notify_all();
    };
    if (!worker->start([held, done] {
            Log::SetThreadName("HTTPServerDestructor");
            held->reset();
            done();
        })) {
        LOG_ERROR("A loopback server's teardown did not start");
        done();
    }
    return worker;
}

} // namespace

HttpServerDestructorManager::HttpServerDestructorManager() : manager_(Kestrion::SharedScheduler(), "HTTPServerManager")
{
    Teardowns& state = teardowns();
    manager_.start([this] { run(); },
                   [&state] {
                       Kestrion::LockGuard lock(state.mutex);
                       state.changed.notify_all();
                   });
}

HttpServerDestructorManager::~HttpServerDestructorManager()
{
    // A hand-over in progress is listed before this returns; manager_ goes next and joins what is listed.
    lifetime_.end("the end of the loopback teardown manager");
}

HttpServerDestructorManager& HttpServerDestructorManager::instance()
{
    static HttpServerDestructorManager manager;
    return manager;
}

HttpServerDestructorManager::HandOver HttpServerDestructorManager::handOver()
{
    return lifetime_.bind([this](std::unique_ptr<HttpServerData>& data) { adopt(data); });
}

void HttpServerDestructorManager::adopt(std::unique_ptr<HttpServerData>& data)
{
    std::unique_ptr<Kestrion::Worker> teardown = startTeardown(std::move(data));
    Teardowns& state = teardowns();
    Kestrion::LockGuard lock(state.mutex);
    teardowns_.push_back(std::move(teardown));
    state.changed.notify_all();
}

void HttpServerDestructorManager::addServerData(std::unique_ptr<HttpServerData> data)
{
    // The first hand-over starts the manager; the copy outlives it, and finds it gone during process exit.
    static const auto* const handOver = new HandOver(instance().handOver());
    (*handOver)(data);
    if (!data) return;
    // A server's own endpoint cannot wait for itself: it gets a worker of its own even now.
    if (!data->isServingThread()) {
        data.reset();
        return;
    }
    std::unique_ptr<Kestrion::Worker> teardown = startTeardown(std::move(data));
    Teardowns& state = teardowns();
    Kestrion::LockGuard lock(state.mutex);
    state.late.push_back(std::move(teardown));
}

bool HttpServerDestructorManager::waitForPending(std::chrono::milliseconds limit)
{
    Teardowns& state = teardowns();
    Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(state.mutex);
    return state.changed.wait_for(lock, limit, [&] { return state.pending == 0; });
}

void HttpServerDestructorManager::run()
{
    Log::SetThreadName("HTTPServerManager");
    Teardowns& state = teardowns();
    Kestrion::UniqueLock<Kestrion::RankedMutex<>> lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [&] { return !teardowns_.empty() || manager_.stopRequested(); });
        while (!teardowns_.empty()) {
            std::unique_ptr<Kestrion::Worker> teardown = std::move(teardowns_.back());
            teardowns_.pop_back();
            lock.unlock();
            while (!teardown->join(kJoinReport)) LOG_ERROR("A loopback server's teardown is still running");
            teardown.reset();
            lock.lock();
        }
        if (manager_.stopRequested()) break;
    }
}
