#include "core/Log.h"

#include "core/RankedMutex.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/StringUtil.h"
#include "core/SystemThread.h"
#include "core/ThreadLocal.h"
#include "core/TimeUtil.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
namespace File = Kestrion::File;

std::atomic<int> Log::threshold_{Log::DEBUG};

namespace {

constexpr uint64_t kRotateSize = 0x200000;
constexpr size_t kMaxHeldLines = 64;
constexpr int kRotateAttempts = 10;
// A main file that failed to open, or failed to rotate, is tried again at most this often, on the system's clock
// (core/Clock.h); a clock set back allows the next try at once.
const pt::time_duration kReopenInterval = pt::seconds(1);

bool intervalPassed(const pt::ptime& since, const pt::ptime& now)
{
    return since.is_special() || now < since || now - since >= kReopenInterval;
}
const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "ERROR", "AUDIT"};
const char* const kDashes = "------------------------------------------";

// One log file, appended to with one write per line (each line reaches the file at once).
class LogFile {
public:
    bool isOpen() const { return handle_ != File::kInvalidHandle; }
    bool failed() const { return failed_; }
    void markFailed() { failed_ = true; }
    uint64_t size() const { return size_; }
    // A rotation that could not move the file is tried again at most once per interval.
    bool mayRotate(const pt::ptime& now) const { return !rotateFailed_ || intervalPassed(rotateFailedAt_, now); }
    void rotated(bool moved, const pt::ptime& now)
    {
        rotateFailed_ = !moved;
        rotateFailedAt_ = now;
    }

    bool open(const fs::path& path)
    {
        std::error_code error;
        handle_ = File::OpenForAppend(path, error);
        if (error) return false;
        size_ = File::SizeOf(handle_);
        return true;
    }

    bool write(const std::string& line)
    {
        if (File::WriteAll(handle_, line)) return false;
        size_ += line.size();
        return true;
    }

    void close()
    {
        File::Close(handle_);
        handle_ = File::kInvalidHandle;
    }

private:
    File::Handle handle_ = File::kInvalidHandle;
    uint64_t size_ = 0;
    bool failed_ = false;
    bool rotateFailed_ = false;
    pt::ptime rotateFailedAt_;
};

struct State {
    Kestrion::RankedMutex<boost::mutex> mutex{Kestrion::LockRank::Log}; // guards the files, the held lines and the callback
    std::string prefix;
    fs::path folder;
    bool initialized = false;
    LogFile main;
    LogFile audit;
    std::deque<std::pair<int, std::string>> held;
    Log::Callback callback = nullptr;
    pt::ptime lastOpenAttempt;
};

// Never destroyed, so statements from late static destructors find it; the teardown below closes the files.
State& state()
{
    static State* instance = new State;
    return *instance;
}

std::atomic<bool> echo{true};

// At process exit: statements that still run write nothing, then the files close.
struct Teardown {
    ~Teardown()
    {
        Log::SetLevel(5);
        Kestrion::LockGuard lock(state().mutex);
        Log::CloseFiles();
    }
} teardown;

// Thread names, created on a thread's first use and freed when that thread ends. The storage itself is never
// destroyed: statements on other threads may still read their names while the process exits.
stdxx::thread_local_t<std::string>& threadNames()
{
    static auto* names =
        new stdxx::thread_local_t<std::string>([] { return new std::string; }, [](std::string* name) { delete name; });
    return *names;
}

uint32_t currentThreadId()
{
    thread_local uint32_t id = SystemThread::Id();
    return id;
}

// Text writers of the line format, by hand (the line is built on every accepted statement).
void appendDigits(std::string& out, long value, int width)
{
    char buffer[24];
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 24);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buffer[--n]);
}

void appendHex(std::string& out, uint32_t value)
{
    char buffer[8];
    int n = 0;
    do {
        buffer[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(buffer[--n]);
}

// Messages carry outside text (names and replies of the service): a line break inside one continues the record
// indented, so no text passes for a line of its own, and every other control character but the tab is written
// as \xNN. A message's own final line break stays as it is; with indentLast, that one is indented too.
void appendEscaped(std::string& out, const std::string& text, bool indentLast)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out.push_back('\n');
            if (indentLast || i + 1 < text.size()) out += "     ";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out.push_back("0123456789abcdef"[c >> 4]);
            out.push_back("0123456789abcdef"[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

// "YYYY-MM-DD HH:MM:SS", then ".ffffff" with the fraction, then "Z" when asked.
void appendDateTime(std::string& out, const pt::ptime& time, bool fraction, bool zulu)
{
    boost::gregorian::date::ymd_type ymd = time.date().year_month_day();
    pt::time_duration tod = time.time_of_day();
    appendDigits(out, ymd.year, 4);
    out.push_back('-');
    appendDigits(out, ymd.month, 2);
    out.push_back('-');
    appendDigits(out, ymd.day, 2);
    out.push_back(' ');
    appendDigits(out, tod.hours(), 2);
    out.push_back(':');
    appendDigits(out, tod.minutes(), 2);
    out.push_back(':');
    appendDigits(out, tod.seconds(), 2);
    if (fraction) {
        out.push_back('.');
        appendDigits(out, static_cast<long>(tod.fractional_seconds()), 6);
    }
    if (zulu) out.push_back('Z');
}

std::string logFileName(const std::string& base) { return base + ".log"; }

bool fileExists(const fs::path& path)
{
    boost::system::error_code ec;
    return fs::exists(path, ec);
}

// Shifts the generations: ".9" goes, ".8" becomes ".9", ..., ".log" becomes ".1". Each step is tried
// 10 times, 1 ms apart, then skipped. False when ".log" is still there.
bool rotateFiles(const State& s, const std::string& base)
{
    static const char* const suffixes[] = {".log", ".1", ".2", ".3", ".4", ".5", ".6", ".7", ".8", ".9"};
    auto entry = [&](int k) { return s.folder / (base + suffixes[k]); };
    if (!fileExists(entry(0))) return true;
    for (int k = 9; k >= 0; --k) {
        fs::path file = entry(k);
        if (!fileExists(file)) continue;
        for (int attempt = 0; attempt < kRotateAttempts; ++attempt) {
            boost::system::error_code ec;
            if (k == 9)
                fs::remove(file, ec);
            else
                fs::rename(file, entry(k + 1), ec);
            if (!ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return !fileExists(entry(0));
}

// Rotates the file when it is above the limit, then opens it when the stream is closed.
void openLogFile(State& s, const std::string& base, LogFile& file)
{
    fs::path path = s.folder / logFileName(base);
    uint64_t size = 0;
    if (file.isOpen()) {
        size = file.size();
    } else {
        boost::system::error_code ec;
        uintmax_t onDisk = fs::file_size(path, ec);
        if (!ec) size = onDisk;
    }
    const pt::ptime now = Kestrion::Clock::Now();
    if (size > kRotateSize && file.mayRotate(now)) {
        file.close();
        file.rotated(rotateFiles(s, base), now);
    }
    if (!file.isOpen()) file.open(path);
}

// Writes one line to the open main file (rotating first when due) and, for AUDIT, to "audit.log".
// False when the line did not reach the main file; the main file is then closed, to be tried again later.
bool writeOpen(State& s, int level, const std::string& line)
{
    if (s.main.size() > kRotateSize && s.main.mayRotate(Kestrion::Clock::Now()))
        openLogFile(s, Log::MainLogName(), s.main);
    if (!s.main.isOpen()) return false;
    if (!s.main.write(line)) {
        s.main.close();
        return false;
    }
    if (level == Log::AUDIT && !s.audit.failed()) {
        openLogFile(s, "audit", s.audit);
        if (!s.audit.isOpen() || !s.audit.write(line)) {
            s.audit.close();
            s.audit.markFailed();
        }
    }
    return true;
}

// Writes held lines, oldest first, while the main file takes them.
void flushHeld(State& s)
{
    while (!s.held.empty() && s.main.isOpen()) {
        if (!writeOpen(s, s.held.front().first, s.held.front().second)) break;
        s.held.pop_front();
    }
}

// Opens a main file that is closed after Initialize (at most once per interval); held lines go first.
bool ensureMainOpen(State& s, bool force)
{
    if (s.main.isOpen()) return true;
    if (!s.initialized) return false;
    const pt::ptime now = Kestrion::Clock::Now();
    if (!force && !intervalPassed(s.lastOpenAttempt, now)) return false;
    s.lastOpenAttempt = now;
    openLogFile(s, Log::MainLogName(), s.main);
    if (!s.main.isOpen()) return false;
    flushHeld(s);
    return s.main.isOpen();
}

bool writeToFiles(State& s, int level, const std::string& line)
{
    if (!ensureMainOpen(s, false)) return false;
    return writeOpen(s, level, line);
}

void hold(State& s, int level, std::string line)
{
    s.held.emplace_back(level, std::move(line));
    while (s.held.size() > kMaxHeldLines) s.held.pop_front();
}

// The thread's reusable message stream (plain pointers: still readable while the thread's storage ends).
thread_local Log::MessageStream* cachedStream = nullptr;
thread_local bool cachedStreamInUse = false;
thread_local bool cachedStreamGone = false;
struct CachedStreamRelease {
    ~CachedStreamRelease()
    {
        delete cachedStream;
        cachedStream = nullptr;
        cachedStreamGone = true;
    }
};

} // namespace

void Log::MessageStream::Reset()
{
    str(std::string());
    clear();
    flags(std::ios_base::skipws | std::ios_base::dec);
    precision(6);
    width(0);
    fill(' ');
}

Log::MessageLease::MessageLease()
{
    if (cachedStreamInUse || cachedStreamGone) {
        stream_ = new MessageStream;
        owned_ = true;
        return;
    }
    if (cachedStream) {
        cachedStream->Reset();
    } else {
        static thread_local CachedStreamRelease release;
        (void)release;
        cachedStream = new MessageStream;
    }
    cachedStreamInUse = true;
    stream_ = cachedStream;
    owned_ = false;
}

Log::MessageLease::~MessageLease()
{
    if (owned_)
        delete stream_;
    else
        cachedStreamInUse = false;
}

std::string Log::PathText(const fs::path& path)
{
    // Paths are UTF-8 here (UTF-16 on Windows); invalid sequences are skipped.
    return boost::locale::conv::utf_to_utf<char>(path.string(), boost::locale::conv::skip);
}

std::string Log::TimeText(const pt::ptime& time)
{
    if (time.is_special()) return Utility::FormatTime(time, "%Y-%m-%d %H:%M:%SZ");
    std::string text;
    text.reserve(20);
    appendDateTime(text, time, false, true);
    return text;
}

Log::Record::Record(int level_, const char* function_, const char* file_, int line_, const std::stringstream& message_,
                    const std::exception* exception_)
    : level(level_), function(function_ ? function_ : ""), line(line_), time(Kestrion::Clock::Now()),
      threadId(currentThreadId()), threadName(Log::CurrentThreadName()), message(message_.str()), exception(exception_)
{
    const char* name = file_ ? file_ : "";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    file = name;
}

std::string Log::FormatRecord(const Record& record)
{
    std::string out;
    out.reserve(64 + record.threadName.size() + record.file.size() + record.message.size());

    pt::ptime local;
    try {
        local = Utility::UtcToLocal(record.time);
    } catch (const std::exception&) {
        local = record.time; // before 1970 or no conversion: shown as UTC
    }
    if (local.is_special() || record.time.is_special()) {
        out += Utility::FormatTime(local, "%Y-%m-%d %H:%M:%s");
        out += "+0000";
    } else {
        appendDateTime(out, local, true, false);
        pt::time_duration offset = local - record.time;
        out.push_back(offset.is_negative() ? '-' : '+');
        long minutes = std::labs(static_cast<long>(offset.total_seconds() / 60));
        appendDigits(out, minutes / 60, 2);
        appendDigits(out, minutes % 60, 2);
    }

    out += " [";
    out += record.level >= TRACE && record.level <= AUDIT ? kLevelNames[record.level] : "UNKNOWN";
    out += "] [";
    appendHex(out, record.threadId);
    if (!record.threadName.empty()) {
        out.push_back(':');
        appendEscaped(out, record.threadName, false);
    }
    out += "] ";
    out += record.file;
    out.push_back(':');
    size_t before = out.size();
    appendDigits(out, record.line < 0 ? 0 : record.line, 1);
    for (size_t width = out.size() - before; width < 5; ++width) out.push_back(' ');
    appendEscaped(out, record.message, false);
    out.push_back('\n');

    if (record.exception) {
        out += "     ";
        appendEscaped(out, boost::diagnostic_information(*record.exception, true), true);
        out.push_back('\n');
    }
    return out;
}

void Log::Write(const Record& record)
{
    if (!IsEnabled(record.level)) return;
    std::string line = FormatRecord(record);
    State& s = state();
    Kestrion::LockGuard lock(s.mutex);
    if (echo.load(std::memory_order_relaxed)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (s.callback) s.callback(record);
    if (!writeToFiles(s, record.level, line)) hold(s, record.level, std::move(line));
}

void Log::Initialize(const fs::path& dataFolder, const std::string& prefix)
{
    State& s = state();
    s.prefix = prefix;
    s.folder = dataFolder / "logs";
    File::CreateOwnerOnlyFolderOrThrow(dataFolder); // the log lines carry titles and addresses
    File::CreateOwnerOnlyFolderOrThrow(s.folder);
    {
        Kestrion::LockGuard lock(s.mutex);
        s.main.close(); // a second Initialize moves the log
        s.audit.close();
        s.audit = LogFile();
        s.initialized = true;
        s.lastOpenAttempt = Kestrion::Clock::Now();
        openLogFile(s, MainLogName(), s.main);
    }

    pt::ptime utc = Kestrion::Clock::NowSeconds();
    pt::ptime local = utc;
    try {
        local = Utility::UtcToLocal(utc);
    } catch (const std::exception&) {
    }
    LOG_INFO(kDashes);
    LOG_INFO("Log opened.");
    LOG_INFO("Local Time : " << local);
    LOG_INFO("UTC Time   : " << utc);
    LOG_INFO("TZ Offset  : " << pt::to_simple_string(local - utc));
    LOG_INFO(kDashes);

    Kestrion::LockGuard lock(s.mutex);
    flushHeld(s);
}

void Log::Shutdown()
{
    LOG_INFO("Log Shutdown");
    Reopen();
}

void Log::Reopen()
{
    State& s = state();
    Kestrion::LockGuard lock(s.mutex);
    if (s.main.isOpen()) {
        s.main.close();
        openLogFile(s, MainLogName(), s.main);
    } else {
        ensureMainOpen(s, true);
    }
    if (s.audit.isOpen()) {
        s.audit.close();
        openLogFile(s, "audit", s.audit);
    }
}

bool Log::SaveErrorLog()
{
    State& s = state();
    try {
        fs::path mainLog = s.folder / logFileName(MainLogName());
        if (!fs::exists(mainLog)) return true;
        rotateFiles(s, ErrorLogName());
        fs::copy_file(mainLog, s.folder / logFileName(ErrorLogName()));
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Could not save the error log");
        return false;
    }
}

bool Log::CopyLogFile(const fs::path& source, const fs::path& destination)
{
    State& s = state();
    Kestrion::LockGuard lock(s.mutex);
    try {
        if (!fs::exists(source)) return false;
        fs::copy_file(source, destination);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Log::EchoToStdout(bool on)
{
    echo.store(on, std::memory_order_relaxed);
    LOG_DEBUG("Echoing to stdout : " << (on ? 1 : 0));
}

void Log::SetCallback(Callback callback)
{
    State& s = state();
    Kestrion::LockGuard lock(s.mutex);
    s.callback = callback;
}

void Log::SetLevel(int level) { threshold_.store(level, std::memory_order_relaxed); }
int Log::GetLevel() { return threshold_.load(std::memory_order_relaxed); }

void Log::SetThreadName(const std::string& name)
{
    try {
        if (std::string* current = threadNames().get()) *current = name;
    } catch (const std::exception&) {
        // no per-thread storage: the name serves the operating system alone
    }
    SystemThread::Describe(name);
}

const std::string& Log::CurrentThreadName()
{
    static const std::string* none = new std::string; // never destroyed, like the names
    try {
        if (const std::string* name = threadNames().get()) return *name;
    } catch (const std::exception&) {
    }
    return *none;
}

std::string Log::CurrentThreadLabel()
{
    const std::string& name = CurrentThreadName();
    if (!name.empty()) return name;
    std::string label = "[";
    appendHex(label, currentThreadId());
    label += "] ";
    return label;
}

fs::path Log::LogDirectory() { return state().folder; }

void Log::CloseFiles()
{
    State& s = state();
    s.main.close();
    s.audit.close();
}

std::string Log::PrefixedName(const std::string& name)
{
    const std::string& prefix = state().prefix;
    return prefix.empty() ? name : prefix + "_" + name;
}

std::string Log::MainLogName() { return PrefixedName("kestrion"); }
std::string Log::ErrorLogName() { return PrefixedName("error"); }

Log::MessageStream& operator<<(Log::MessageStream& stream, const pt::ptime& time)
{
    static_cast<std::ostream&>(stream) << Log::TimeText(time);
    return stream;
}

Log::MessageStream& operator<<(Log::MessageStream& stream, const fs::path& path)
{
    static_cast<std::ostream&>(stream) << Log::PathText(path);
    return stream;
}
