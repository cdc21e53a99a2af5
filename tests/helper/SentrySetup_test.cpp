// The crash-reporting set-up over the stand-in library, which writes each event as a JSON file.
#include "HelperFixture.h"

#include "core/Exception.h"
#include "core/Notifications.h"
#include "helper/win32/SentrySetup.h"
#include "helper/win32/HelperUI.h"
#include "model/ClientStatus.h"
#include "model/UserInfo.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <nlohmann/json.hpp>

#include <clocale>
#include <cstring>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace helper_test;
namespace fs = boost::filesystem;

namespace {

class FolderPlatform : public FakePlatform {
public:
    explicit FolderPlatform(fs::path folder) : folder_(std::move(folder)) {}
    fs::path GetStoragePath(const std::string& name) override { return folder_ / name; }
    void CreateStorageFile(const std::string& name, std::unique_ptr<std::ostream>& stream) override
    {
        fs::create_directories((folder_ / name).parent_path());
        stream = std::make_unique<std::ofstream>((folder_ / name).string(), std::ios::binary | std::ios::trunc);
    }

private:
    fs::path folder_;
};

class SentrySetup : public ::testing::Test {
protected:
    testing_support::TempDir data;
    FolderPlatform platform{data.path()};
    LogCapture log;

    void SetUp() override
    {
        Kestrion::SetMainThreadExecutor([](std::function<void()> call) { call(); });
        ASSERT_EQ(sentry_kestrion_init([](sentry_options_t* options) { sentrySetModule(options, "helper"); }), 0);
    }
    void TearDown() override
    {
        sentry_shutdown_ex();
        Kestrion::SetMainThreadExecutor(nullptr);
    }

    void restart()
    {
        sentry_shutdown_ex();
        ASSERT_EQ(sentry_kestrion_init([](sentry_options_t* options) { sentrySetModule(options, "helper"); }), 0);
    }

    // The events written so far into the database folder (or another one), oldest first.
    std::vector<nlohmann::json> events(const char* name = "sentry") const
    {
        std::vector<std::pair<std::time_t, nlohmann::json>> found;
        fs::path folder = data / name;
        if (!fs::exists(folder)) return {};
        for (auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".json") continue;
            EXPECT_EQ(entry.status().permissions(), fs::owner_read | fs::owner_write);
            found.emplace_back(fs::last_write_time(entry.path()),
                               nlohmann::json::parse(testing_support::readFile(entry.path())));
        }
        std::vector<nlohmann::json> out;
        for (auto& f : found) out.push_back(f.second);
        return out;
    }
};

TEST_F(SentrySetup, EveryEventCarriesContextAndTagsOnlyCrashesWriteTheCrashLine)
{
    sentry_value_t warning = sentryNewEvent(1);
    std::string id = sentry_value_as_string(sentry_value_get_by_key(warning, "event_id"));
    sentryCaptureEvent(warning);
    auto written = events();
    ASSERT_EQ(written.size(), 1u);
    const nlohmann::json& event = written[0];
    EXPECT_EQ(event["level"], "warning");
    EXPECT_EQ(event["tags"]["app.module"], "helper");
    EXPECT_EQ(event["tags"]["app.arch"], "x86_64");
    EXPECT_EQ(event["contexts"]["app"]["app_name"], "Kestrion");
    EXPECT_EQ(event["contexts"]["app"]["build_type"], "release");
    EXPECT_EQ(event["contexts"]["app"]["app_start_time"].get<std::string>().size(), 20u);
    EXPECT_FALSE(event["contexts"]["app"].contains("device_app_hash"));
    EXPECT_EQ(event["attachments"][0], (data / "logs/kestrion.log").string());
    EXPECT_EQ(LogCapture::count("Sentry sending an event: " + id), 1);
    EXPECT_FALSE(fs::exists(data / "logs/helper_last.rpt"));

    sentry_value_t error = sentryNewEvent(2);
    sentryAddException(error, SentryExceptionInfo{"std::runtime_error", "boom", "generic", true});
    sentryCaptureEvent(error);
    std::string line = testing_support::readFile(data / "logs/helper_last.rpt");
    EXPECT_EQ(line.rfind("Sentry detected crash at: ", 0), 0u);
    EXPECT_NE(line.find(" event id: "), std::string::npos);
    EXPECT_EQ(LogCapture::count("Sentry detected crash at: "), 1);
    written = events();
    ASSERT_EQ(written.size(), 2u);
    bool found = false;
    for (auto& e : written)
        if (e["level"] == "error") {
            found = true;
            auto& exception = e["exception"]["values"][0];
            EXPECT_EQ(exception["type"], "std::runtime_error");
            EXPECT_EQ(exception["mechanism"]["handled"], true);
            EXPECT_TRUE(exception["thread_id"].is_number());
        }
    EXPECT_TRUE(found);
}

// The notifications remember their last values and the reporter keeps what they told it for the process: they are
// sent in a child process of the test's own, and the test reads the events it wrote.
TEST_F(SentrySetup, ClientIdAndUserFollowTheNotifications)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        boost::property_tree::ptree reply;
        reply.put("client_id", "device-1");
        Kestrion::ClientStatusChecked.notify(reply, Kestrion::ClientStatus::Current);
        Kestrion::UserInfo user;
        user.user_id = 42;
        user.email = "a@example.org";
        user.name = "Ann";
        Kestrion::UserInfoChanged.notify(user);
        sentryCaptureEvent(sentryNewEvent(0));
        fs::rename(data / "sentry", data / "signed-in");
        Kestrion::UserInfoChanged.notify(Kestrion::UserInfo());
        sentryCaptureEvent(sentryNewEvent(0));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto written = events("signed-in");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["contexts"]["app"]["device_app_hash"], "device-1");
    EXPECT_EQ(written[0]["user"]["id"], "42");
    EXPECT_EQ(written[0]["user"]["username"], "Ann");

    written = events();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written[0].contains("user")) << "signed out: the user is cleared";
}

TEST_F(SentrySetup, NativeCrashReachesTheHelperReportAndTheCrashReporter)
{
    // As the helper's entry installs it: on top of the set-up's chained filter.
    setPreviousExceptionFilter(SetUnhandledExceptionFilter(OnUnhandledException));
    crashReportPath() = (data / "logs/last.rpt").string();
    fs::create_directories(data / "logs");
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    EXPECT_EQ(OnUnhandledException(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_NE(testing_support::readFile(data / "logs/last.rpt").find("(EXCEPTION_ACCESS_VIOLATION)"),
              std::string::npos);
    // The crash went into the file opened in advance; the next start makes it an event. The entry's filter comes
    // off first, so the new start chains to the library's own again.
    EXPECT_TRUE(events().empty());
    SetUnhandledExceptionFilter(sentryChainedFilter);
    setPreviousExceptionFilter(nullptr);
    restart();
    auto written = events();
    ASSERT_EQ(written.size(), 1u) << "the crash reporter saw it";
    EXPECT_EQ(written[0]["level"], "fatal");
    EXPECT_EQ(written[0]["exception"]["values"][0]["value"], "0xC0000005");
    EXPECT_EQ(written[0]["tags"]["app.module"], "helper");
    EXPECT_EQ(written[0]["contexts"]["app"]["app_name"], "Kestrion");
    EXPECT_FALSE(fs::exists(data / "logs/helper_last.rpt")) << "the hook before sending is not called for a crash";

    // Thrown C++ exceptions passing as structured exceptions go on; with flags they are handed on.
    record.ExceptionCode = 0x20474343u;
    EXPECT_EQ(sentryChainedFilter(&pointers), EXCEPTION_CONTINUE_EXECUTION);
    record.ExceptionCode = 0xE06D7363u;
    EXPECT_EQ(sentryChainedFilter(&pointers), EXCEPTION_CONTINUE_EXECUTION);
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    EXPECT_EQ(sentryChainedFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    record.ExceptionCode = EXCEPTION_BREAKPOINT;
    EXPECT_EQ(sentryChainedFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    restart();
    EXPECT_EQ(events().size(), 2u) << "the breakpoint is not a crash";

    SetUnhandledExceptionFilter(sentryChainedFilter);
    setPreviousExceptionFilter(nullptr);
    crashReportPath().clear();
}

TEST_F(SentrySetup, DescribesBoostErrorsAndLogsLibraryLines)
{
    try {
        BOOST_THROW_EXCEPTION(Exception::StateOverride());
    } catch (...) {
        sentry_value_t text = sentryDescribeException();
        EXPECT_NE(std::string(sentry_value_as_string(text)).find("Throw in function"), std::string::npos);
        sentry_value_decref(text);
    }
    try {
        throw 7;
    } catch (...) {
        EXPECT_TRUE(sentry_value_is_null(sentryDescribeException()));
    }
    EXPECT_TRUE(sentry_value_is_null(sentryDescribeException())) << "no current exception";

    auto logAt = [](sentry_level_t level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        sentryLogger(level, format, args, nullptr);
        va_end(args);
    };
    logAt(SENTRY_LEVEL_WARNING, "queue %d of %s", 3, "events");
    logAt(static_cast<sentry_level_t>(9), "odd");
    EXPECT_EQ(LogCapture::count("[sentry] WARN queue 3 of events"), 1);
    EXPECT_EQ(LogCapture::count("[sentry] UNKNOWN odd"), 1);

    const std::pair<int, const char*> names[] = {{-1, "debug"}, {0, "info"},  {1, "warning"},
                                                 {2, "error"},  {3, "fatal"}, {7, "info"}};
    for (auto [level, name] : names) EXPECT_STREQ(sentryLevelName(level), name);
}

} // namespace

namespace {

// An abort in a process with crash reporting: the signal handler raises a structured exception, the crash
// reporter writes it as fatal into its crash file (the next start makes it an event), and the process ends with
// a failure status.
TEST(SentryAbort, AbortIsReportedAndEndsWithFailure)
{
    testing_support::TempDir data;
    pid_t child = ::fork();
    if (child == 0) {
        FolderPlatform platform(data.path());
        sentry_kestrion_init([](sentry_options_t* options) { sentrySetModule(options, "helper"); });
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended through the handler, not by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 255);
    int fatal = 0;
    for (auto& entry : fs::directory_iterator(data / "sentry"))
        if (entry.path().extension() == ".crash" &&
            nlohmann::json::parse(testing_support::readFile(entry.path()))["level"] == "fatal")
            ++fatal;
    EXPECT_EQ(fatal, 1);
}

} // namespace

// The refusal is reported once per process: the locales are asked for in a child process of the test's own.
TEST_F(SentrySetup, RefusedLocaleIsReportedOnce)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool refused = std::strcmp(setlocale(LC_ALL, "de_DE.UTF-8"), "C") == 0 &&
            std::strcmp(setlocale(LC_ALL, "fr_FR.UTF-8"), "C") == 0;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "both answered \"C\": " << status;
    auto written = events();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["level"], "error");
    auto& exception = written[0]["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "setlocale called without lock");
    EXPECT_EQ(exception["value"], "Trying to use locale: \"de_DE.UTF-8\"");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
}
