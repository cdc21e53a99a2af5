// A platform for the storage tests (storage files in a temporary data folder), a fault plan over the file
// system calls, and a report maker that keeps what Load sends.
#pragma once
#include "common/DataFolderPlatform.h"
#include "storage/StorageReport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace storage_testing {

// Fails (or kills the process at) the N-th write, flush, rename or remove of a file below the folder, counted
// from when it is set; the system calls themselves are interposed (SyscallFaults.cpp).
struct FaultPlan {
    enum class Action { Fail, Kill };
    int at = 0; // 1-based operation that fails; 0: none
    Action action = Action::Fail;
    int count = 0;

    // Counts one operation; true when it is to fail (a kill does not return).
    bool hit();
};
extern FaultPlan syscallFaults;
extern std::string faultFolder; // absolute; only files below it are counted

using StorageTestPlatform = testing_support::DataFolderPlatform;

struct SentReport {
    int classification = 0;
    std::string text;
    std::vector<std::pair<std::string, std::string>> files; // display name, copied content
};

// Installs a report maker for its life; reports are kept when sent.
class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    std::vector<SentReport> sent;
    bool deliver = true;
};

} // namespace storage_testing
