#include "server/HttpServerData.h"

#include "core/Log.h"
#include "core/RankedMutex.h"

namespace {

// Outlives the manager: servers destroyed during process exit still find it.
struct StopState {
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::HttpServerTeardown};
    std::condition_variable_any changed;
    bool stopped = false;
    int pending = 0; // servers handed to a thread of their own and not yet torn down
};
StopState& stopState()
{
    static auto* state = new StopState;
    return *state;
}

void destroyOnOwnThread(std::unique_ptr<HttpServerData> data)
{
    Log::SetThreadName("HTTPServerDestructor");
    data.reset();
    StopState& state = stopState();
    Kestrion::LockGuard lock(state.mutex);
    --state.pending;
    state.changed.notify_all();
}

} // namespace

HttpServerDestructorManager::HttpServerDestructorManager() : manager_([this] { run(); }) {}

HttpServerDestructorManager::~HttpServerDestructorManager()
{
    StopState& state = stopState();
    {
        Kestrion::LockGuard lock(state.mutex);
        state.stopped = true;
        state.changed.notify_all();
    }
    if (manager_.joinable()) manager_.join();
}

HttpServerDestructorManager& HttpServerDestructorManager::instance()
{
    static HttpServerDestructorManager manager;
    return manager;
}

void HttpServerDestructorManager::addServerData(std::unique_ptr<HttpServerData> data)
{
    StopState& state = stopState();
    std::unique_lock<Kestrion::RankedMutex<>> lock(state.mutex);
    if (state.stopped) {
        lock.unlock();
        // A server's own endpoint thread cannot wait for itself: it gets a thread of its own, left to end alone.
        if (data->isServingThread()) {
            lock.lock();
            ++state.pending;
            lock.unlock();
            std::thread(&destroyOnOwnThread, std::move(data)).detach();
            return;
        }
        data.reset();
        return;
    }
    ++state.pending;
    std::thread destructor(&destroyOnOwnThread, std::move(data));
    lock.unlock();
    HttpServerDestructorManager& manager = instance();
    lock.lock();
    if (state.stopped) {
        // The manager stopped meanwhile: join here.
        lock.unlock();
        destructor.join();
        return;
    }
    manager.threads_.push_back(std::move(destructor));
    state.changed.notify_all();
}

bool HttpServerDestructorManager::waitForPending(std::chrono::milliseconds limit)
{
    StopState& state = stopState();
    std::unique_lock<Kestrion::RankedMutex<>> lock(state.mutex);
    return state.changed.wait_for(lock, limit, [&] { return state.pending == 0; });
}

void HttpServerDestructorManager::run()
{
    Log::SetThreadName("HTTPServerManager");
    StopState& state = stopState();
    std::unique_lock<Kestrion::RankedMutex<>> lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [&] { return state.stopped || !threads_.empty(); });
        while (!threads_.empty()) {
            std::thread thread = std::move(threads_.back());
            threads_.pop_back();
            lock.unlock();
            thread.join();
            lock.lock();
        }
        if (state.stopped) break;
    }
}
