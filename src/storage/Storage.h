// The persistent store of records and settings in the data folder.
#pragma once

namespace Kestrion {

class Storage {
public:
    // An empty store; touches no file.
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
};

} // namespace Kestrion
