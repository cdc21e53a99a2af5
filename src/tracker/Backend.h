// The backend's boundary towards its host, and the interface through which the tracking engine and the
// uploader call back into the backend. Declared here, below the backend library, so that both see it;
// the backend controller (BackendPrivate) implements it. Its operations come with the controller.
#pragma once

namespace Kestrion {

class Backend {
public:
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

protected:
    Backend() = default;
};

} // namespace Kestrion
