// A stop of the requests that a thread sends, asked from any thread (server/NetworkAccess.h ends them). Its own
// header, so that code that includes the Windows stand-in can use it.
#pragma once
#include <atomic>

namespace NetworkAccess {

// A stop of the requests the calling thread sends while the scope lives: once the flag is set they end as the
// thread's interruption ends them (a request that went out whole gets its reply grace; a reply that came in whole
// is the answer), also where the thread's interruption is disabled and on a thread Boost cannot interrupt. Scopes
// nest, and any flag set ends the request; any thread may set one.
class RequestStop {
public:
    explicit RequestStop(const std::atomic<bool>& stop);
    ~RequestStop();
    RequestStop(const RequestStop&) = delete;
    RequestStop& operator=(const RequestStop&) = delete;
    // A flag of a scope on the calling thread is set.
    static bool Asked();

private:
    const std::atomic<bool>& stop_;
    const RequestStop* outer_;
};

} // namespace NetworkAccess
