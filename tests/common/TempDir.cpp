#include "common/TempDir.h"

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace testing_support {

namespace {

void removeFolder(const fs::path& path)
{
    boost::system::error_code ec;
    fs::permissions(path, fs::owner_all | fs::add_perms, ec);
    fs::remove_all(path, ec);
}

// The folders still alive, each with the process that made it. A process that ends by std::exit (a death test's
// child, which runs the test's body again) destroys none of its test's locals: the folders it made go at its exit,
// never those a forked child inherited from its parent.
struct LiveFolders {
    std::mutex mutex;
    std::vector<std::pair<pid_t, fs::path>> folders;
};

LiveFolders& liveFolders()
{
    static LiveFolders* live = [] {
        auto* made = new LiveFolders; // outlives every static destructor that may still hold a TempDir
        std::atexit([] {
            LiveFolders& all = liveFolders();
            // A forked child may have inherited the lock taken: then it leaves the folders rather than hang.
            std::unique_lock<std::mutex> lock(all.mutex, std::try_to_lock);
            if (!lock.owns_lock()) return;
            for (const auto& [pid, path] : all.folders)
                if (pid == ::getpid()) removeFolder(path);
            all.folders.clear();
        });
        return made;
    }();
    return *live;
}

} // namespace

TempDir::TempDir()
{
    path_ = fs::temp_directory_path() / fs::unique_path("kestrion-test-%%%%-%%%%-%%%%");
    fs::create_directories(path_);
    LiveFolders& live = liveFolders();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.folders.emplace_back(::getpid(), path_);
}

TempDir::~TempDir()
{
    removeFolder(path_);
    LiveFolders& live = liveFolders();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto& folders = live.folders;
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [this](const auto& entry) { return entry.second == path_; }),
                  folders.end());
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& content)
{
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

} // namespace testing_support
