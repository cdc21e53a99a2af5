// One side's mapping of a helper segment (HelperSharedData), by name. The client creates (and so resets) it;
// the helper only opens it. Both map it whole; the mapping lives while either side holds it.
#pragma once
#include "helper/HelperSharedData.h"
#include "platform/win32/ScopedHolders.h"

#include <boost/interprocess/exceptions.hpp>

#include <string>

class HelperSegment {
public:
    // Thrown when the segment cannot be opened, created or mapped; what() says what was wrong and the system code.
    using Error = boost::interprocess::interprocess_exception;

    HelperSegment() = default;
    ~HelperSegment();
    HelperSegment(const HelperSegment&) = delete;
    HelperSegment& operator=(const HelperSegment&) = delete;

    // Helper side: opens the existing mapping for reading and writing and maps it. Throws Error when it does
    // not exist, or is refused: owned by another user, open to others, or smaller than the segment.
    void open(const std::string& name);
    // Client side: opens or creates the mapping (owner-only), maps it and constructs HelperSharedData in it,
    // which resets lock, counters, block and state even when the mapping existed. Throws Error.
    void create(const std::string& name);
    // Whether a mapping of that name can be opened for reading and writing.
    static bool exists(const std::string& name);
    // Unmaps the view and closes the mapping.
    void close();

    HelperSharedData* data() const { return data_; }
    const std::string& name() const { return name_; }

private:
    void map(const char* side);

    std::string name_;
    win32::ScopedHandle mapping_;
    win32::ScopedMappedView view_; // goes before the mapping
    HelperSharedData* data_ = nullptr;
};
