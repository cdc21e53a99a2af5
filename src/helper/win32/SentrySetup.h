// Crash reporting: the start-up of the crash-reporting library with its options and hooks (before-send with
// the crash-line file, exception description, logger, SIGABRT, a chained unhandled-exception filter), the
// context and tags of every report, and the helpers that build and send an event.
#pragma once
#include "compat/sentry/sentry.h"
#include "compat/win32/windows_api.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdarg>
#include <functional>
#include <string>

namespace Kestrion {
struct UserInfo;
enum class ClientStatus : int32_t;
} // namespace Kestrion

// The setting that holds the crash-reporting key, and its default.
extern const char* const SentryDsnSetting;
extern const char* const SentryDefaultDsn;

using SentryOptionsHook = std::function<void(sentry_options_t*)>;

// Starts the library; returns its start-up result. The hook, when given, adjusts the options last.
int sentry_kestrion_init(const SentryOptionsHook& hook = SentryOptionsHook());
// Names the reporting module ("helper"): the "app.module" tag and the crash-line file "logs/<module>_last.rpt".
void sentrySetModule(sentry_options_t* options, const char* module);
// The module's name, or null before sentrySetModule.
const char* sentryModuleName();

// Where the TLS certificate bundle comes from. The network layer sits above this library; a host that has one
// installs the source. Without it no CA bundle is passed.
void sentrySetCaBundleSource(std::function<std::string()> source);

sentry_value_t before_send(sentry_value_t event, void* hint, void* closure);
sentry_value_t sentryDescribeException();
void sentryLogger(sentry_level_t level, const char* format, va_list args, void* userData);
void sentry_windows_signal_handler(int signal);
LONG WINAPI sentryChainedFilter(EXCEPTION_POINTERS* pointers);
void sentrySetContext();
void sentryOnClientStatus(const boost::property_tree::ptree& tree, Kestrion::ClientStatus status);
void sentryOnUserInfo(const Kestrion::UserInfo& user);
// The shared "app" context object.
sentry_value_t sentryAppContext();

// Event helpers.
struct SentryExceptionInfo {
    std::string type;
    std::string value;
    std::string mechanism;
    bool handled = false;
};
bool sentryIsCrashEvent(sentry_value_t event);
const char* sentryLevelName(int level); // "debug", "warning", "error", "fatal", else "info"
const char* sentryLevelText(int level); // "DEBUG", "INFO", "WARN", "ERROR", "FATAL", else "UNKNOWN"
sentry_value_t sentryNewEvent(int level);
void sentryAddException(sentry_value_t event, const SentryExceptionInfo& info);
void sentryCaptureThreads(sentry_value_t event, bool all);
void sentryCaptureEvent(sentry_value_t event);
