// Entry point of KestrionHelper: single instance, platform, configurator, crash reporting, then the serving
// loop until the parent ends or the client goes idle.
#include "compat/win32/windows_api.h"
#include "core/FileIO.h"
#include "core/Log.h"
#include "helper/Configurator.h"
#include "helper/HelperClient.h"
#include "helper/win32/HelperSecurity.h"
#include "helper/win32/HelperSegment.h"
#include "helper/win32/SentrySetup.h"
#include "helper/win32/HelperUI.h"
#include "platform/SharedWork.h"
#include "platform/Worker.h"
#include "platform/win32/LocaleGuard.h"
#include "platform/win32/ScopedHolders.h"
#include "w32platform/W32Platform.h"

#include <boost/thread/thread.hpp>

#include <iostream>
#include <memory>

namespace {

// Why the helper cannot serve, in its log and, for a person who started it by hand, on the terminal.
void reportUnopenedSegment(const std::exception& error)
{
    LOG_ERROR("Shared memory segment KestrionHelper cannot be opened: " << error.what() << ". Shutting down.");
    std::cerr << "KestrionHelper: the shared memory segment KestrionHelper cannot be opened: " << error.what()
              << "; the helper serves the desktop client that starts it (run --help for the configurator)"
              << std::endl;
}

// The platform over the data folder; null after the reason it could not start was printed (the log is not open
// then).
std::unique_ptr<W32Platform> startPlatform(const std::string& dataPath, const std::string& program)
{
    try {
        return dataPath.empty() ? std::make_unique<W32Platform>("helper", false)
                                : std::make_unique<W32Platform>(dataPath, "helper", false);
    } catch (const boost::filesystem::filesystem_error& e) {
        std::cerr << program << ": " << Kestrion::File::FolderErrorText(e) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << program << ": cannot start: " << e.what() << std::endl;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    BOOL attached = AttachConsole(ATTACH_PARENT_PROCESS);
    Log::EchoToStdout(attached || GetLastError() == ERROR_ACCESS_DENIED);
    Log::SetThreadName("helper_main");

    // Owner-only, so another user cannot hold the name and keep this helper from starting.
    OwnerOnlySecurity security;
    win32::ScopedHandle event(CreateEventA(security.get(), FALSE, FALSE, HelperInstanceEventName));
    if (event && GetLastError() == ERROR_ALREADY_EXISTS) {
        LOG_INFO("Helper already running. Shutting down.");
        SetEvent(event.get());
        return 1;
    }
    helperInstanceEvent() = event.get();
    // On every way out the process-wide copy goes before the event closes, so no end leaves the event behind.
    struct ForgetInstanceEvent {
        ~ForgetInstanceEvent() { helperInstanceEvent() = nullptr; }
    } forgetInstanceEvent;

    std::string dataPath = argumentValue("--dataPath", argv);
    std::unique_ptr<W32Platform> platform = startPlatform(dataPath, programName(argv[0]));
    if (!platform) return 1;

    int configureResult = 0;
    if (!configure(argc, argv, configureResult)) return configureResult;
    // Started by hand (no client made the segment) with nothing to do or an argument it does not take.
    if (!HelperSegment::exists("KestrionHelper") && (argc <= 1 || !helperArgumentsKnown(argc, argv))) {
        printHelperUsage(std::cout, programName(argv[0]));
        std::cout.flush();
        return 2;
    }

    sentry_kestrion_init([](sentry_options_t* options) { sentrySetModule(options, "helper"); });
    // Chained: the crash reporter's filter still sees what this one reports.
    setPreviousExceptionFilter(SetUnhandledExceptionFilter(OnUnhandledException));
    SetErrorMode(SEM_FAILCRITICALERRORS);
    HelperStubClient::serveUrlGrabbers();
    LOG_DEBUG("Kestrion helper started");

    int result = 1;
    Helper_UI* ui = nullptr;
    try {
        ui = &Helper_UI::instance();
    } catch (const std::exception& e) {
        reportUnopenedSegment(e);
    }
    if (ui) {
        Kestrion::Worker watch(Kestrion::SharedScheduler(), "ipc");
        watch.start(ipc_proc);
        crashReportPath() = platform->GetStoragePath("logs/last.rpt");
        if (argc > 1 && std::string(argv[1]) == "/d") W32Platform::ToggleConsole();
        LOG_DEBUG("Run helper");
        try {
            result = ui->run();
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "Server error during run execution.");
        }
        platform.reset();
        // The watch waits half a second at most between its looks at the stop.
        while (!watch.stopAndJoin(std::chrono::seconds(10))) LOG_ERROR("The helper's instance watch has not ended");
    } else {
        platform.reset();
    }
    helperInstanceEvent() = nullptr;
    event.reset();
    LOG_DEBUG("Kestrion helper shutdown");

    if (!W32Platform::HasParentConsole() && GetConsoleWindow()) {
        std::cout << "\n\nPress any key to close." << std::flush;
        _getch();
        std::cout << std::endl;
    }
    LOG_DEBUG("Exit.");
    LocaleGuard::SetReporter(nullptr);
    sentry_shutdown_ex();
    return result;
}
