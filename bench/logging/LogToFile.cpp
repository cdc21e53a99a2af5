// Linked into every benchmark program: its log goes to "bench-logs/<program>_kestrion.log" beside the build's bin
// folder instead of the terminal, so that what a benchmark prints is its results. A platform the benchmark makes
// moves the log to its own data folder meanwhile; the terminal stays quiet.
#include "core/Log.h"

#include <boost/filesystem.hpp>

#include <exception>
#include <iostream>

namespace {

struct LogToFile {
    LogToFile()
    {
        Log::EchoToStdout(false);
        boost::system::error_code error;
        const boost::filesystem::path self = boost::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return;
        const boost::filesystem::path folder = self.parent_path().parent_path() / "bench-logs";
        try {
            Log::Initialize(folder, self.filename().string());
            std::cerr << self.filename().string() << ": log in " << (folder / "logs").string() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << self.filename().string() << ": no log file (" << e.what() << ")" << std::endl;
        }
    }
};

const LogToFile logToFile;

} // namespace
