// Collects the log lines written while it lives (the messages only).
#pragma once
#include "core/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace providers_test {

class LogCapture {
public:
    LogCapture()
    {
        clear();
        Log::SetLevel(Log::TRACE);
        Log::SetCallback(&LogCapture::record);
    }
    ~LogCapture()
    {
        Log::SetCallback(nullptr);
        Log::SetLevel(Log::DEBUG);
    }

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
    // Number of lines that begin with the text.
    static int count(const std::string& prefix)
    {
        auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    static bool has(const std::string& line)
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The first line that begins with the text, or empty.
    static std::string find(const std::string& prefix)
    {
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }

private:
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
    static void record(const Log::Record& r)
    {
        std::lock_guard lock(mutex());
        store().push_back(r.message);
    }
};

} // namespace providers_test
