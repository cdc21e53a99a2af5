// Collects the messages of the log records written while it lives.
#pragma once
#include "core/Log.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    // With a level, the threshold is set to it for the capture's life and put back to DEBUG afterwards.
    LogCapture();
    explicit LogCapture(int level);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<std::string> lines();
    static void clear();
    // Whether a message equals the line.
    static bool has(const std::string& line);
    // Number of messages that begin with the text, and the first of them (empty when none).
    static int count(const std::string& prefix);
    static std::string find(const std::string& prefix);
    // Number of messages that hold the text anywhere.
    static int countContaining(const std::string& text);
    // Number of records whose attached exception's text holds the text.
    static int countExceptionsContaining(const std::string& text);
    // Called with each message as it is captured, on the logging thread under the log's lock (it must not log);
    // an empty function ends it.
    static void observe(std::function<void(const std::string& message)> observer);

private:
    std::optional<int> level_;
};

} // namespace testing_support
