#include "common/LogCapture.h"

#include <algorithm>
#include <mutex>

namespace testing_support {

namespace {
std::mutex& mutex()
{
    static std::mutex m;
    return m;
}
std::vector<std::string>& store()
{
    static std::vector<std::string> s;
    return s;
}
std::vector<std::string>& exceptions()
{
    static std::vector<std::string> s;
    return s;
}
std::function<void(const std::string&)>& observer()
{
    static std::function<void(const std::string&)> o;
    return o;
}
void record(const Log::Record& r)
{
    std::lock_guard lock(mutex());
    store().push_back(r.message);
    if (r.exception) exceptions().push_back(r.exception->what());
    if (observer()) observer()(r.message);
}
} // namespace

LogCapture::LogCapture()
{
    clear();
    Log::SetCallback(&record);
}

LogCapture::LogCapture(int level) : LogCapture()
{
    level_ = level;
    Log::SetLevel(level);
}

LogCapture::~LogCapture()
{
    Log::SetCallback(nullptr);
    if (level_) Log::SetLevel(Log::DEBUG);
}

std::vector<std::string> LogCapture::lines()
{
    std::lock_guard lock(mutex());
    return store();
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex());
    store().clear();
    exceptions().clear();
}

bool LogCapture::has(const std::string& line)
{
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

int LogCapture::count(const std::string& prefix)
{
    auto all = lines();
    return int(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

std::string LogCapture::find(const std::string& prefix)
{
    for (const auto& l : lines())
        if (l.rfind(prefix, 0) == 0) return l;
    return {};
}

int LogCapture::countContaining(const std::string& text)
{
    auto all = lines();
    return int(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

int LogCapture::countExceptionsContaining(const std::string& text)
{
    std::lock_guard lock(mutex());
    const auto& all = exceptions();
    return int(
        std::count_if(all.begin(), all.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; }));
}

void LogCapture::observe(std::function<void(const std::string& message)> observer)
{
    std::lock_guard lock(mutex());
    testing_support::observer() = std::move(observer);
}

} // namespace testing_support
