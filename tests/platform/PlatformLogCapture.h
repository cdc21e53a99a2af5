// Collects the messages of the log records written while a test runs.
#pragma once
#include "core/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace platform_testing {

class LogCapture {
public:
    LogCapture()
    {
        clear();
        Log::SetCallback(&LogCapture::collect);
    }
    ~LogCapture() { Log::SetCallback(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex());
        return store();
    }
    static void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }
    static bool contains(const std::string& line)
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The first line that starts with the text, or an empty string.
    static std::string startingWith(const std::string& start)
    {
        for (const auto& line : lines())
            if (line.rfind(start, 0) == 0) return line;
        return std::string();
    }

private:
    static void collect(const Log::Record& record)
    {
        std::lock_guard lock(mutex());
        store().push_back(record.message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store()
    {
        static std::vector<std::string> s;
        return s;
    }
};

} // namespace platform_testing
