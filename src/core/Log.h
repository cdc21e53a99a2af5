// The process-wide log: levels, line format, files with rotation, held early lines, thread names.
//
//   LOG_DEBUG("Opened " << path << " size " << n);
//   LOG_ERROR_EX(e, "Could not load " << name);   // e: a caught std::exception, printed as a diagnostic block
//
// A statement tests the level first; its message operands are evaluated only when the level is enabled.
// Times (ptime) print as "%Y-%m-%d %H:%M:%SZ" and paths as their UTF-8 text without quotes, wherever they
// stand in the message.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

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

    // The message stream of a log statement. Every operand goes through it, so the time and path formats
    // apply to each operand, not only to the first. Other operands go to std::ostream's operators.
    class MessageStream : public std::stringstream {
    public:
        template <class T>
        friend MessageStream& operator<<(MessageStream& stream, const T& value)
        {
            static_cast<std::ostream&>(stream) << value;
            return stream;
        }
        friend MessageStream& operator<<(MessageStream& stream, const boost::posix_time::ptime& time);
        friend MessageStream& operator<<(MessageStream& stream, const boost::filesystem::path& path);
        friend MessageStream& operator<<(MessageStream& stream, std::ostream& (*manipulator)(std::ostream&))
        {
            manipulator(stream);
            return stream;
        }
        friend MessageStream& operator<<(MessageStream& stream, std::ios_base& (*manipulator)(std::ios_base&))
        {
            manipulator(stream);
            return stream;
        }
        // Empties the text and restores the default state and formatting.
        void Reset();
    };

    // The message stream of one statement: the thread's reusable stream when it is free (building a stream
    // costs more than the rest of the statement), else a new one - for a statement that runs inside another
    // statement's message, or after the thread's storage has ended.
    class MessageLease {
    public:
        MessageLease();
        ~MessageLease();
        MessageLease(const MessageLease&) = delete;
        MessageLease& operator=(const MessageLease&) = delete;
        MessageStream& stream() { return *stream_; }

    private:
        MessageStream* stream_;
        bool owned_;
    };

    // Opens "<dataFolder>/logs/<prefix>_kestrion.log", writes the header, then the held lines.
    // Throws the file-system error when the folder cannot be created.
    static void Initialize(const boost::filesystem::path& dataFolder, const std::string& prefix);
    // Writes "Log Shutdown" and reopens the files; logging goes on.
    static void Shutdown();
    // Flushes, closes and reopens the log files (rotating when due); retries a main file that failed to open.
    static void Reopen();
    // Rotates the error log and copies the main log to it. Never throws: a failure is logged and gives false.
    static bool SaveErrorLog();
    // Copies one file under the log mutex; false when the source is missing or the copy fails.
    static bool CopyLogFile(const boost::filesystem::path& source, const boost::filesystem::path& destination);
    static void EchoToStdout(bool echo);
    // Called for every written record, under the log mutex: it must not log.
    static void SetCallback(Callback callback);
    static void SetLevel(int level);
    static int GetLevel();
    static bool IsEnabled(int level) { return level >= threshold_.load(std::memory_order_relaxed); }
    static void Write(const Record& record);
    // Names the calling thread for the log and for the operating system (UTF-8).
    static void SetThreadName(const std::string& name);
    static const std::string& CurrentThreadName();
    // The thread's name, or "[<id in hex>] " when it has none.
    static std::string CurrentThreadLabel();
    static boost::filesystem::path LogDirectory();
    static void CloseFiles();
    static std::string PrefixedName(const std::string& name);
    static std::string MainLogName();
    static std::string ErrorLogName();

    static std::string FormatRecord(const Record& record);
    // A time as "%Y-%m-%d %H:%M:%SZ"; a path's text as UTF-8, invalid sequences skipped.
    static std::string TimeText(const boost::posix_time::ptime& time);
    static std::string PathText(const boost::filesystem::path& path);

private:
    static std::atomic<int> threshold_;
};

// The same formats for a std::stringstream built outside a log statement (first operand only: later
// operands see std::ostream). Templates, so that nothing converts to a path or a time to reach them.
template <class T, std::enable_if_t<std::is_same_v<T, boost::posix_time::ptime>, int> = 0>
std::stringstream& operator<<(std::stringstream& stream, const T& time)
{
    static_cast<std::ostream&>(stream) << Log::TimeText(time);
    return stream;
}
template <class T, std::enable_if_t<std::is_same_v<T, boost::filesystem::path>, int> = 0>
std::stringstream& operator<<(std::stringstream& stream, const T& path)
{
    static_cast<std::ostream&>(stream) << Log::PathText(path);
    return stream;
}

#define KESTRION_LOG_STATEMENT(level, exceptionPtr, message)                                                           \
    do {                                                                                                               \
        if (::Log::IsEnabled(level)) {                                                                                 \
            ::Log::MessageLease kestrion_log_lease_;                                                                   \
            ::Log::MessageStream& kestrion_log_stream_ = kestrion_log_lease_.stream();                                 \
            kestrion_log_stream_ << message;                                                                           \
            ::Log::Write(                                                                                              \
                ::Log::Record(level, __PRETTY_FUNCTION__, __FILE__, __LINE__, kestrion_log_stream_, exceptionPtr));    \
        }                                                                                                              \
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
