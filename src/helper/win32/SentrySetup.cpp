#include "helper/win32/SentrySetup.h"

#include "core/RankedMutex.h"
#include "core/Log.h"
#include "helper/win32/CrashText.h"
#include "core/Notifications.h"
#include "core/StringUtil.h"
#include "core/ThrowHooks.h"
#include "core/TimeUtil.h"
#include "core/Version.h"
#include "model/ClientStatus.h"
#include "model/UserInfo.h"
#include "platform/Platform.h"
#include "platform/win32/LocaleGuard.h"
#include "settings/Configuration.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/property_tree/ptree.hpp>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

const char* const SentryDsnSetting = "client.crash_reporting.dsn";
const char* const SentryDefaultDsn = "https://8d4c1f0be27a4a1d9c6e35f07b2d914e@o318604.ingest.sentry.io/4504170";

namespace {

Kestrion::RankedMutex<> moduleMutex{Kestrion::LockRank::CrashModule};
sentry_value_t moduleValue{nullptr}; // sentryModule: null until set
LPTOP_LEVEL_EXCEPTION_FILTER chainedFilter = nullptr;
std::function<std::string()> caBundleSource;

// Every throw and rethrow of the program goes through the library's hooks, which perform it.
void forwardThrow(void* object, std::type_info* type, void (*destructor)(void*))
{
    __sentry_cxa_throw(object, type, destructor);
}
void forwardRethrow() { __sentry_cxa_rethrow(); }
const bool throwsForwarded = (Kestrion::ThrowHooks::Install(forwardThrow, forwardRethrow), true);

std::string dsnSetting()
{
    try {
        return Kestrion::Configuration::Get<std::string>(SentryDsnSetting, std::string(SentryDefaultDsn));
    } catch (const std::exception&) {
        return SentryDefaultDsn; // no configuration loaded
    }
}

void setAppValue(const char* key, const std::string& value)
{
    sentry_value_set_by_key(sentryAppContext(), key, sentry_value_new_string(value.c_str()));
}

} // namespace

void sentrySetCaBundleSource(std::function<std::string()> source) { caBundleSource = std::move(source); }

void sentrySetModule(sentry_options_t*, const char* module)
{
    Kestrion::LockGuard lock(moduleMutex);
    sentry_value_decref(moduleValue);
    moduleValue = sentry_value_new_string(module);
}

const char* sentryModuleName()
{
    Kestrion::LockGuard lock(moduleMutex);
    return sentry_value_is_null(moduleValue) ? nullptr : sentry_value_as_string(moduleValue);
}

sentry_value_t sentryAppContext()
{
    static sentry_value_t context = sentry_value_new_object();
    return context;
}

int sentry_kestrion_init(const SentryOptionsHook& hook)
{
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_dsn(options, dsnSetting().c_str());
    sentry_options_set_debug(options, 0);
    sentry_options_set_cxx_describe(options, sentryDescribeException);
    sentry_options_set_before_send(options, before_send, nullptr);
    std::string caBundle = caBundleSource ? caBundleSource() : std::string();
    if (!caBundle.empty()) sentry_options_set_ca_certs(options, caBundle.c_str());
    sentry_options_set_release(options, Kestrion::ClientVersionText().c_str());
    try {
        SetErrorMode(SEM_FAILCRITICALERRORS);
        std::signal(SIGABRT, sentry_windows_signal_handler);
        sentry_options_set_logger(options, sentryLogger, nullptr);
        // Without a platform there is no data folder: the library then starts without database and attachment.
        Kestrion::Platform& platform = Kestrion::Platform::Instance();
        std::wstring database = StringUtil::Utf8ToWide(platform.GetStoragePath("sentry").string().c_str());
        sentry_options_set_database_pathw(options, database.c_str());
        std::wstring attachment = StringUtil::Utf8ToWide(platform.GetStoragePath("logs/kestrion.log").string().c_str());
        sentry_options_add_attachmentw(options, attachment.c_str());
    } catch (...) {
    }
    if (hook) hook(options);
    int result = sentry_init_ex(options);
    // A second start finds its own filter in place: it keeps the one it chained to before.
    LPTOP_LEVEL_EXCEPTION_FILTER replaced = SetUnhandledExceptionFilter(sentryChainedFilter);
    if (replaced != sentryChainedFilter) chainedFilter = replaced;
    sentrySetContext();
    // The C-locale guard reports its first refused locale through the event helpers.
    LocaleGuard::SetReporter([](const std::string& type, const std::string& value) {
        sentry_value_t event = sentryNewEvent(2);
        sentryAddException(event, SentryExceptionInfo{type, value, "", false});
        sentryCaptureThreads(event, false);
        sentryCaptureEvent(event);
    });
    return result;
}

void sentrySetContext()
{
    sentry_value_t app = sentryAppContext();
    sentry_value_incref(app); // the process keeps its own reference after handing it over
    setAppValue("app_start_time", Utility::FormatRFC3339(boost::posix_time::second_clock::universal_time(), false));
    setAppValue("build_type", Kestrion::BuildType);
    setAppValue("app_name", "Kestrion");
    setAppValue("app_version", Kestrion::ClientVersionText());
    setAppValue("app_build", Kestrion::BuildHash);
    sentry_set_context("app", app);
    sentry_set_tag("app.arch", "x86_64");
    const char* module = sentryModuleName();
    sentry_set_tag("app.module", module ? module : "kestrion");
    std::string clientId;
    try {
        clientId = Kestrion::Configuration::Get<std::string>("client.client_id", std::string());
    } catch (const std::exception&) {
    }
    if (!clientId.empty()) setAppValue("device_app_hash", clientId);
    // Kept for the life of the process: the handles are dropped without unsubscribing.
    (void)Kestrion::ClientStatusChecked.subscribe(sentryOnClientStatus);
    (void)Kestrion::UserInfoChanged.subscribe(sentryOnUserInfo);
}

void sentryOnClientStatus(const boost::property_tree::ptree& tree, Kestrion::ClientStatus)
{
    std::string clientId = tree.get<std::string>("client_id", "");
    if (!clientId.empty()) setAppValue("device_app_hash", clientId);
}

void sentryOnUserInfo(const Kestrion::UserInfo& user)
{
    if (user.user_id != Kestrion::UserInfo().user_id) {
        sentry_value_t value = sentry_value_new_object();
        sentry_value_set_by_key(value, "id", sentry_value_new_string(std::to_string(user.user_id).c_str()));
        sentry_value_set_by_key(value, "email", sentry_value_new_string(user.email.c_str()));
        sentry_value_set_by_key(value, "username", sentry_value_new_string(user.name.c_str()));
        sentry_set_user(value);
    } else {
        sentry_set_user(sentry_value_new_null());
    }
}

bool sentryIsCrashEvent(sentry_value_t event)
{
    std::string level = sentry_value_as_string(sentry_value_get_by_key(event, "level"));
    return level == "fatal" || level == "error" || !sentry_value_is_null(sentry_value_get_by_key(event, "exception"));
}

sentry_value_t before_send(sentry_value_t event, void*, void*)
{
    LOG_DEBUG("Sentry sending an event: " << sentry_value_as_string(sentry_value_get_by_key(event, "event_id")));
    if (sentryIsCrashEvent(event)) {
        std::string timestamp = sentry_value_as_string(sentry_value_get_by_key(event, "timestamp"));
        std::string id = sentry_value_as_string(sentry_value_get_by_key(event, "event_id"));
        LOG_ERROR("Sentry detected crash at: " << timestamp << " event id: " << id);
        const char* module = sentryModuleName();
        std::string name = module ? std::string("logs/") + module + "_last.rpt" : std::string("logs/last.rpt");
        std::unique_ptr<std::ostream> stream;
        try {
            if (Kestrion::Platform::Exists()) Kestrion::Platform::Instance().CreateStorageFile(name, stream);
        } catch (const std::exception&) {
            stream.reset();
        }
        if (stream && stream->good())
            *stream << "Sentry detected crash at: " << timestamp << " event id: " << id << std::endl;
        else
            LOG_ERROR("Update to create " << name << " file");
    }
    Log::Reopen();
    return event;
}

sentry_value_t sentryDescribeException()
{
    if (!std::current_exception()) return sentry_value_new_null();
    try {
        throw;
    } catch (const boost::exception& e) {
        return sentry_value_new_string(boost::diagnostic_information(e, true).c_str());
    } catch (...) {
        return sentry_value_new_null();
    }
}

void sentryLogger(sentry_level_t level, const char* format, va_list args, void*)
{
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    LOG_DEBUG("[sentry] " << sentryLevelText(level) << " " << buffer.data());
}

void sentry_windows_signal_handler(int signal)
{
    // In the signal's handler, maybe in the middle of an allocation: the line goes to standard error, not to
    // the log, which allocates and locks.
    CrashText line;
    line << "(SIGNAL) Signal received: ";
    line.decimal(static_cast<uint64_t>(signal)) << "\n";
    (void)_write(2, line.view().data(), static_cast<unsigned int>(line.view().size()));
    RaiseException(0, 0, 0, nullptr);
    ::_exit(-1);
}

LONG WINAPI sentryChainedFilter(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    if (record) {
        DWORD code = record->ExceptionCode;
        if (code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP) return EXCEPTION_CONTINUE_SEARCH;
        DWORD low = code & 0x00FFFFFFu;
        // Thrown C++ exceptions of the GCC runtime ("GCC") and of Microsoft's ("msc") go on being thrown.
        if ((low == 0x474343u || low == 0x6D7363u) && record->ExceptionFlags == 0) return EXCEPTION_CONTINUE_EXECUTION;
    }
    return chainedFilter ? chainedFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

const char* sentryLevelName(int level)
{
    switch (level) {
    case -1: return "debug";
    case 1: return "warning";
    case 2: return "error";
    case 3: return "fatal";
    default: return "info";
    }
}

const char* sentryLevelText(int level)
{
    switch (level) {
    case -1: return "DEBUG";
    case 0: return "INFO";
    case 1: return "WARN";
    case 2: return "ERROR";
    case 3: return "FATAL";
    default: return "UNKNOWN";
    }
}

sentry_value_t sentryNewEvent(int level)
{
    sentry_value_t event = sentry_value_new_event();
    sentry_value_set_by_key(event, "level", sentry_value_new_string(sentryLevelName(level)));
    return event;
}

void sentryAddException(sentry_value_t event, const SentryExceptionInfo& info)
{
    sentry_value_t exception = sentry_value_new_object();
    sentry_value_set_by_key(exception, "type", sentry_value_new_string(info.type.c_str()));
    sentry_value_set_by_key(exception, "value", sentry_value_new_string(info.value.c_str()));
    sentry_value_set_by_key(exception, "thread_id", sentry_value_new_int32(static_cast<int32_t>(sentry_thread_self())));
    sentry_value_t mechanism = sentry_value_new_object();
    sentry_value_set_by_key(mechanism, "type", sentry_value_new_string(info.mechanism.c_str()));
    sentry_value_set_by_key(mechanism, "handled", sentry_value_new_bool(info.handled));
    sentry_value_set_by_key(exception, "mechanism", mechanism);
    sentry_event_add_exception(event, exception);
}

void sentryCaptureThreads(sentry_value_t event, bool all) { sentry_event_capture_threads(event, all ? 1 : 0); }

void sentryCaptureEvent(sentry_value_t event) { (void)sentry_capture_event(event); }
