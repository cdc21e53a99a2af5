// The process-wide log: levels, line format, files with rotation, held early lines, thread names.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

class Log {
public:
    enum Level : int { TRACE = 0, DEBUG = 1, INFO = 2, ERROR = 3, AUDIT = 4 };

    struct Record {
        Record(int level, const char* function, const char* file, int line, const std::stringstream& message,
               const std::exception* exception);
        int level;
        std::string function;
        std::string file;
        int line;
        boost::posix_time::ptime time;
        uint32_t threadId;
        std::string threadName;
        std::string message;
        const std::exception* exception;
    };
    using Callback = void (*)(const Record&);

    static void Initialize(const boost::filesystem::path& dataFolder, const std::string& prefix);
    static void Shutdown();
    static void Reopen();
    static void SaveErrorLog();
    static bool CopyLogFile(const boost::filesystem::path& source, const boost::filesystem::path& destination);
    static void EchoToStdout(bool echo);
    static void SetCallback(Callback callback);
    static void SetLevel(int level);
    static int GetLevel();
    static bool IsEnabled(int level) { return level >= threshold_.load(std::memory_order_relaxed); }
    static void Write(const Record& record);
    static void SetThreadName(const std::string& name);
    static const std::string& CurrentThreadName();
    static std::string CurrentThreadLabel();
    static boost::filesystem::path LogDirectory();
    static void CloseFiles();
    static std::string PrefixedName(const std::string& name);
    static std::string MainLogName();
    static std::string ErrorLogName();

    static std::string FormatRecord(const Record& record);

private:
    static std::atomic<int> threshold_;
};

std::stringstream& operator<<(std::stringstream& stream, const boost::posix_time::ptime& time);
std::stringstream& operator<<(std::stringstream& stream, const boost::filesystem::path& path);

// Log statements. The level is tested first; the message operands are evaluated only when it is enabled.
//   LOG_DEBUG("Opened " << path);
//   LOG_ERROR_EX(e, "Could not load " << name);   // e: a caught std::exception, printed as a diagnostic block
#define KESTRION_LOG_STATEMENT(level, exceptionPtr, message)                                                  \
    do {                                                                                                     \
        if (::Log::IsEnabled(level)) {                                                                       \
            std::stringstream kestrion_log_stream_;                                                          \
            kestrion_log_stream_ << message;                                                                 \
            ::Log::Write(::Log::Record(level, __PRETTY_FUNCTION__, __FILE__, __LINE__, kestrion_log_stream_, \
                                       exceptionPtr));                                                       \
        }                                                                                                    \
    } while (false)

#define LOG_TRACE(message) KESTRION_LOG_STATEMENT(::Log::TRACE, nullptr, message)
#define LOG_DEBUG(message) KESTRION_LOG_STATEMENT(::Log::DEBUG, nullptr, message)
#define LOG_INFO(message) KESTRION_LOG_STATEMENT(::Log::INFO, nullptr, message)
#define LOG_ERROR(message) KESTRION_LOG_STATEMENT(::Log::ERROR, nullptr, message)
#define LOG_AUDIT(message) KESTRION_LOG_STATEMENT(::Log::AUDIT, nullptr, message)
#define LOG_EX(level, exception, message) KESTRION_LOG_STATEMENT(level, &(exception), message)
#define LOG_TRACE_EX(exception, message) LOG_EX(::Log::TRACE, exception, message)
#define LOG_DEBUG_EX(exception, message) LOG_EX(::Log::DEBUG, exception, message)
#define LOG_INFO_EX(exception, message) LOG_EX(::Log::INFO, exception, message)
#define LOG_ERROR_EX(exception, message) LOG_EX(::Log::ERROR, exception, message)
