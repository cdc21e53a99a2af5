// The crash-reporting client's calls: events, user, context and tags kept in memory; captured events
// written as JSON files.
#include "compat/sentry/sentry.h"
#include "compat/win32/windows_api.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- values ----

enum class Kind { Null, Bool, Int, Double, String, List, Object };

struct Node {
    std::atomic<int> refs{1};
    Kind kind = Kind::Null;
    bool boolean = false;
    int32_t integer = 0;
    double number = 0;
    std::string text;
    std::vector<sentry_value_t> items;
    std::vector<std::pair<std::string, sentry_value_t>> members; // in insertion order
    std::mutex mutex; // guards items and members
};

Node* node(sentry_value_t v) { return static_cast<Node*>(v.node); }

sentry_value_t make(Kind kind)
{
    auto* n = new Node;
    n->kind = kind;
    return sentry_value_t{n};
}

nlohmann::json toJson(sentry_value_t v)
{
    Node* n = node(v);
    if (!n) return nullptr;
    switch (n->kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return n->boolean;
    case Kind::Int: return n->integer;
    case Kind::Double: return n->number;
    case Kind::String: return n->text;
    case Kind::List: {
        std::lock_guard lock(n->mutex);
        auto out = nlohmann::json::array();
        for (auto item : n->items) out.push_back(toJson(item));
        return out;
    }
    case Kind::Object: {
        std::lock_guard lock(n->mutex);
        auto out = nlohmann::json::object();
        for (auto& [key, item] : n->members) out[key] = toJson(item);
        return out;
    }
    }
    return nullptr;
}

std::string nowText()
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(micros));
    return buffer;
}

std::string newEventId()
{
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return buffer;
}

std::string narrow(const wchar_t* text)
{
    if (!text || !*text) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

} // namespace

// ---- options and library state ----

struct sentry_options_s {
    std::string dsn;
    int debug = 0;
    sentry_cxx_describe_function_t describe = nullptr;
    sentry_event_function_t beforeSend = nullptr;
    void* beforeSendClosure = nullptr;
    std::string caCerts;
    std::string release;
    sentry_logger_function_t logger = nullptr;
    void* loggerData = nullptr;
    std::string database;
    std::vector<std::string> attachments;
};

namespace {

struct Library {
    std::mutex mutex;
    sentry_options_t* options = nullptr; // null while stopped
    std::map<std::string, sentry_value_t> contexts;
    std::map<std::string, std::string> tags;
    sentry_value_t user{nullptr};
    LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
    bool filterInstalled = false;

    // The crash file, opened in advance: "<database>/<id>.crash", written by the crash filter (which may run
    // in a signal's handler, so it only writes), turned into an event file by the next start.
    std::atomic<int> crashFd{-1};
    std::string crashPath;
    std::atomic<bool> crashWritten{false};
    // The crash event's text up to its time and exception, rendered whenever the scope changes. Every head
    // stays alive: a handler may still be writing an older one.
    std::atomic<const std::string*> crashHead{nullptr};
    std::vector<std::unique_ptr<std::string>> heads;
};

Library& library()
{
    static Library* l = new Library; // used by crash filters until the very end
    return *l;
}

void logLine(sentry_level_t level, const char* format, ...)
{
    auto& l = library();
    sentry_logger_function_t logger = nullptr;
    void* data = nullptr;
    {
        std::lock_guard lock(l.mutex);
        if (l.options) {
            logger = l.options->logger;
            data = l.options->loggerData;
        }
    }
    if (!logger) return;
    va_list args;
    va_start(args, format);
    logger(level, format, args, data);
    va_end(args);
}

// Writes the event into the database folder through a ".new" file and a rename; owner-only.
void store(const std::string& database, const std::string& id, const std::string& text)
{
    if (database.empty()) return;
    ::mkdir(database.c_str(), 0700);
    std::string path = database + "/" + id + ".json";
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok)
        ::rename(temporary.c_str(), path.c_str());
    else
        ::unlink(temporary.c_str());
}

// The scope every event carries (release, contexts, tags, user, attachments); under the library's lock.
void addScope(Library& l, nlohmann::json& json)
{
    json["release"] = l.options->release;
    for (auto& [key, value] : l.contexts) json["contexts"][key] = toJson(value);
    for (auto& [key, value] : l.tags) json["tags"][key] = value;
    if (!sentry_value_is_null(l.user)) json["user"] = toJson(l.user);
    json["attachments"] = l.options->attachments;
}

// Under the library's lock, whenever the scope changed.
void renderCrashHead(Library& l)
{
    if (!l.options || l.crashPath.empty()) return;
    std::string file = l.crashPath.substr(l.crashPath.find_last_of('/') + 1);
    nlohmann::json json;
    json["event_id"] = file.substr(0, file.size() - std::strlen(".crash"));
    json["level"] = "fatal";
    json["platform"] = "native";
    addScope(l, json);
    auto head = std::make_unique<std::string>(json.dump());
    head->pop_back(); // the closing brace: the crash adds its time and exception
    l.crashHead.store(head.get(), std::memory_order_release);
    l.heads.push_back(std::move(head));
}

// Crash files of earlier runs: written ones become events, empty ones go.
void promoteCrashFiles(const std::string& database)
{
    DIR* folder = ::opendir(database.c_str());
    if (!folder) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".crash") == 0) names.push_back(name);
    }
    ::closedir(folder);
    for (const auto& name : names) {
        std::string path = database + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
            ::rename(path.c_str(), (path.substr(0, path.size() - 6) + ".json").c_str());
        else
            ::unlink(path.c_str());
    }
}

// Under the library's lock.
void openCrashFile(Library& l, const std::string& database)
{
    if (database.empty() || l.crashFd.load() >= 0) return;
    promoteCrashFiles(database);
    std::string path = database + "/" + newEventId() + ".crash";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); // a new name
    if (fd < 0) return;
    l.crashPath = path;
    l.crashWritten = false;
    l.crashFd.store(fd, std::memory_order_release);
}

// Under the library's lock.
void closeCrashFile(Library& l)
{
    int fd = l.crashFd.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
    if (!l.crashWritten.load()) ::unlink(l.crashPath.c_str());
    l.crashPath.clear();
    l.crashHead.store(nullptr);
}

// Signal-safe text helpers of the crash filter.
struct CrashTail {
    char text[256];
    size_t size = 0;
    void add(const char* part)
    {
        while (*part && size < sizeof text) text[size++] = *part++;
    }
    void digits(unsigned long value, int width)
    {
        char reversed[24];
        int n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        for (int i = n; i < width && size < sizeof text; ++i) text[size++] = '0';
        while (n > 0 && size < sizeof text) text[size++] = reversed[--n];
    }
};

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long days, long& year, unsigned& month, unsigned& day)
{
    days += 719468;
    long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// The library's own last-chance filter: writes the crash as a fatal event into the crash file opened in
// advance, then hands on. It runs where the crash happened, possibly in a signal's handler: no allocation, no
// lock, system calls only. The hook before sending is not called for a crash.
LONG WINAPI libraryCrashFilter(EXCEPTION_POINTERS* pointers)
{
    auto& l = library();
    LPTOP_LEVEL_EXCEPTION_FILTER previous = l.previousFilter;
    int fd = l.crashFd.load(std::memory_order_acquire);
    const std::string* head = l.crashHead.load(std::memory_order_acquire);
    if (fd >= 0 && head && pointers && pointers->ExceptionRecord && !l.crashWritten.exchange(true)) {
        const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        long year = 0;
        unsigned month = 0, day = 0;
        civilFromDays(static_cast<long>(now.tv_sec / 86400), year, month, day);
        long seconds = static_cast<long>(now.tv_sec % 86400);
        CrashTail tail;
        tail.add(",\"timestamp\":\"");
        tail.digits(static_cast<unsigned long>(year), 4);
        tail.add("-");
        tail.digits(month, 2);
        tail.add("-");
        tail.digits(day, 2);
        tail.add("T");
        tail.digits(static_cast<unsigned long>(seconds / 3600), 2);
        tail.add(":");
        tail.digits(static_cast<unsigned long>(seconds / 60 % 60), 2);
        tail.add(":");
        tail.digits(static_cast<unsigned long>(seconds % 60), 2);
        tail.add(".");
        tail.digits(static_cast<unsigned long>(now.tv_nsec / 1000), 6);
        tail.add("Z\",\"exception\":{\"values\":[{\"type\":\"EXCEPTION\",\"value\":\"0x");
        for (int shift = 28; shift >= 0; shift -= 4) {
            char digit[2] = {"0123456789ABCDEF"[(record.ExceptionCode >> shift) & 0xF], 0};
            tail.add(digit);
        }
        tail.add("\",\"mechanism\":{\"type\":\"UnhandledExceptionFilter\",\"handled\":false}}]}}");
        (void)!::write(fd, head->data(), head->size());
        (void)!::write(fd, tail.text, tail.size);
        ::fsync(fd);
    }
    return previous ? previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

extern "C" {

sentry_options_t* sentry_options_new(void) { return new sentry_options_s; }
void sentry_options_free(sentry_options_t* options) { delete options; }
void sentry_options_set_dsn(sentry_options_t* o, const char* dsn) { o->dsn = dsn ? dsn : ""; }
void sentry_options_set_debug(sentry_options_t* o, int debug) { o->debug = debug; }
void sentry_options_set_cxx_describe(sentry_options_t* o, sentry_cxx_describe_function_t f) { o->describe = f; }
void sentry_options_set_before_send(sentry_options_t* o, sentry_event_function_t f, void* closure)
{
    o->beforeSend = f;
    o->beforeSendClosure = closure;
}
void sentry_options_set_ca_certs(sentry_options_t* o, const char* path) { o->caCerts = path ? path : ""; }
void sentry_options_set_release(sentry_options_t* o, const char* release) { o->release = release ? release : ""; }
void sentry_options_set_logger(sentry_options_t* o, sentry_logger_function_t logger, void* userdata)
{
    o->logger = logger;
    o->loggerData = userdata;
}
void sentry_options_set_database_pathw(sentry_options_t* o, const wchar_t* path) { o->database = narrow(path); }
void sentry_options_add_attachmentw(sentry_options_t* o, const wchar_t* path)
{
    o->attachments.push_back(narrow(path));
}

int sentry_init_ex(sentry_options_t* options)
{
    if (!options) return 1;
    auto& l = library();
    {
        std::lock_guard lock(l.mutex);
        delete l.options;
        l.options = options;
        if (!l.filterInstalled) {
            l.previousFilter = SetUnhandledExceptionFilter(libraryCrashFilter);
            l.filterInstalled = true;
        }
        if (!options->database.empty()) ::mkdir(options->database.c_str(), 0700);
        closeCrashFile(l);
        openCrashFile(l, options->database);
        renderCrashHead(l);
    }
    logLine(SENTRY_LEVEL_INFO, "started with database \"%s\"", options->database.c_str());
    return 0;
}

int sentry_shutdown_ex(void)
{
    auto& l = library();
    logLine(SENTRY_LEVEL_INFO, "shutting down");
    std::lock_guard lock(l.mutex);
    if (l.filterInstalled) {
        // Hand the filter back only when nobody installed one above ours.
        LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(l.previousFilter);
        if (current != libraryCrashFilter)
            SetUnhandledExceptionFilter(current);
        else
            l.filterInstalled = false;
    }
    closeCrashFile(l);
    delete l.options;
    l.options = nullptr;
    for (auto& [key, value] : l.contexts) sentry_value_decref(value);
    l.contexts.clear();
    l.tags.clear();
    sentry_value_decref(l.user);
    l.user = sentry_value_t{nullptr};
    return 0;
}

void sentry_set_context(const char* key, sentry_value_t value)
{
    auto& l = library();
    std::lock_guard lock(l.mutex);
    auto [it, inserted] = l.contexts.emplace(key, value);
    if (!inserted) {
        sentry_value_decref(it->second);
        it->second = value;
    }
    renderCrashHead(l);
}

void sentry_set_tag(const char* key, const char* value)
{
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.tags[key] = value ? value : "";
    renderCrashHead(l);
}

void sentry_set_user(sentry_value_t user)
{
    auto& l = library();
    std::lock_guard lock(l.mutex);
    sentry_value_decref(l.user);
    l.user = sentry_value_is_null(user) ? sentry_value_t{nullptr} : user;
    if (sentry_value_is_null(user)) sentry_value_decref(user);
    renderCrashHead(l);
}

sentry_value_t sentry_value_new_null(void) { return sentry_value_t{nullptr}; }
sentry_value_t sentry_value_new_bool(int value)
{
    auto v = make(Kind::Bool);
    node(v)->boolean = value != 0;
    return v;
}
sentry_value_t sentry_value_new_int32(int32_t value)
{
    auto v = make(Kind::Int);
    node(v)->integer = value;
    return v;
}
sentry_value_t sentry_value_new_double(double value)
{
    auto v = make(Kind::Double);
    node(v)->number = value;
    return v;
}
sentry_value_t sentry_value_new_string(const char* value)
{
    if (!value) return sentry_value_new_null();
    auto v = make(Kind::String);
    node(v)->text = value;
    return v;
}
sentry_value_t sentry_value_new_list(void) { return make(Kind::List); }
sentry_value_t sentry_value_new_object(void) { return make(Kind::Object); }

sentry_value_t sentry_value_new_event(void)
{
    sentry_value_t event = sentry_value_new_object();
    sentry_value_set_by_key(event, "event_id", sentry_value_new_string(newEventId().c_str()));
    sentry_value_set_by_key(event, "timestamp", sentry_value_new_string(nowText().c_str()));
    sentry_value_set_by_key(event, "platform", sentry_value_new_string("native"));
    return event;
}

int sentry_value_set_by_key(sentry_value_t value, const char* key, sentry_value_t item)
{
    Node* n = node(value);
    if (!n || n->kind != Kind::Object || !key) {
        sentry_value_decref(item);
        return 1;
    }
    sentry_value_t old{nullptr};
    {
        std::lock_guard lock(n->mutex);
        auto it = std::find_if(n->members.begin(), n->members.end(), [&](auto& m) { return m.first == key; });
        if (it == n->members.end()) {
            n->members.emplace_back(key, item);
        } else {
            old = it->second;
            it->second = item;
        }
    }
    sentry_value_decref(old);
    return 0;
}

int sentry_value_append(sentry_value_t value, sentry_value_t item)
{
    Node* n = node(value);
    if (!n || n->kind != Kind::List) {
        sentry_value_decref(item);
        return 1;
    }
    std::lock_guard lock(n->mutex);
    n->items.push_back(item);
    return 0;
}

sentry_value_t sentry_value_get_by_key(sentry_value_t value, const char* key)
{
    Node* n = node(value);
    if (!n || n->kind != Kind::Object || !key) return sentry_value_new_null();
    std::lock_guard lock(n->mutex);
    for (auto& [name, item] : n->members)
        if (name == key) return item;
    return sentry_value_new_null();
}

const char* sentry_value_as_string(sentry_value_t value)
{
    Node* n = node(value);
    return n && n->kind == Kind::String ? n->text.c_str() : "";
}

int32_t sentry_value_as_int32(sentry_value_t value)
{
    Node* n = node(value);
    return n && n->kind == Kind::Int ? n->integer : 0;
}

int sentry_value_is_null(sentry_value_t value)
{
    Node* n = node(value);
    return !n || n->kind == Kind::Null;
}

void sentry_value_incref(sentry_value_t value)
{
    if (Node* n = node(value)) n->refs.fetch_add(1);
}

void sentry_value_decref(sentry_value_t value)
{
    Node* n = node(value);
    if (!n || n->refs.fetch_sub(1) != 1) return;
    for (auto item : n->items) sentry_value_decref(item);
    for (auto& [key, item] : n->members) sentry_value_decref(item);
    delete n;
}

void sentry_event_add_exception(sentry_value_t event, sentry_value_t exception)
{
    sentry_value_t holder = sentry_value_get_by_key(event, "exception");
    if (sentry_value_is_null(holder)) {
        holder = sentry_value_new_object();
        sentry_value_set_by_key(holder, "values", sentry_value_new_list());
        sentry_value_incref(holder);
        sentry_value_set_by_key(event, "exception", holder);
        sentry_value_decref(holder);
    }
    sentry_value_append(sentry_value_get_by_key(holder, "values"), exception);
}

void sentry_event_capture_threads(sentry_value_t event, int all)
{
    sentry_value_t thread = sentry_value_new_object();
    sentry_value_set_by_key(thread, "id", sentry_value_new_int32(static_cast<int32_t>(sentry_thread_self())));
    sentry_value_set_by_key(thread, "current", sentry_value_new_bool(1));
    sentry_value_t values = sentry_value_new_list();
    sentry_value_append(values, thread);
    sentry_value_t threads = sentry_value_new_object();
    sentry_value_set_by_key(threads, "values", values);
    sentry_value_set_by_key(threads, "all", sentry_value_new_bool(all));
    sentry_value_set_by_key(event, "threads", threads);
}

sentry_uuid_t sentry_capture_event(sentry_value_t event)
{
    sentry_uuid_t id{};
    auto& l = library();
    sentry_event_function_t beforeSend = nullptr;
    void* closure = nullptr;
    {
        std::lock_guard lock(l.mutex);
        if (!l.options) {
            sentry_value_decref(event);
            return id;
        }
        beforeSend = l.options->beforeSend;
        closure = l.options->beforeSendClosure;
    }
    // The hook may log and take other locks: call it without ours.
    if (beforeSend) event = beforeSend(event, nullptr, closure);
    if (sentry_value_is_null(event)) return id;

    nlohmann::json json = toJson(event);
    std::string eventId = sentry_value_as_string(sentry_value_get_by_key(event, "event_id"));
    sentry_value_decref(event);
    std::string database;
    {
        std::lock_guard lock(l.mutex);
        if (!l.options) return id;
        addScope(l, json);
        database = l.options->database;
    }
    store(database, eventId, json.dump(2));
    for (size_t i = 0; i < sizeof id.bytes && 2 * i + 1 < eventId.size(); ++i)
        id.bytes[i] = static_cast<char>(std::stoi(eventId.substr(2 * i, 2), nullptr, 16));
    return id;
}

uint64_t sentry_thread_self(void) { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

// The throw goes on as the language runtime performs it (the next definition after the program's forwarder).
void __sentry_cxa_throw(void* object, void* type, void (*destructor)(void*))
{
    using Throw = void (*)(void*, void*, void (*)(void*));
    static Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    next(object, type, destructor);
    __builtin_unreachable();
}

void __sentry_cxa_rethrow(void)
{
    using Rethrow = void (*)();
    static Rethrow next = reinterpret_cast<Rethrow>(::dlsym(RTLD_NEXT, "__cxa_rethrow"));
    next();
    __builtin_unreachable();
}

} // extern "C"
