// A platform for the storage tests (storage files in a temporary data folder), a fault plan over the file
// system calls, and a report maker that keeps what Load sends.
#pragma once
#include "SyscallFaults.h"
#include "common/DataFolderPlatform.h"
#include "storage/StorageReport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace storage_testing {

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
