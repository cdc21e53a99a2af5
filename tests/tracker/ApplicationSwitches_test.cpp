// Application switches inside one block, with the records the Windows grabber really produces (no id, the
// program file and the version resource's product name), through the grabber over the stand-in's desktop, for
// both loops, down to the summary that the backend queues for upload.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"
#include "model/ActivitySummary.h"
#include "providers/win32/WindowsApplicationGrabber.h"

#include <string>
#include <tuple>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using tracker_testing::at;
namespace desktop = compat::desktop;

namespace {

const std::wstring Notepad = L"C:\\Windows\\System32\\notepad.exe";
const std::wstring Browser = L"C:\\Program Files\\Browser\\browser.exe";

HWND applicationWindow(const std::wstring& path, const std::wstring& product)
{
    desktop::setVersionString(path, L"040904E4", L"ProductName", product);
    desktop::setVersionString(path, L"040904E4", L"ProductVersion", L"1.0");
    return desktop::addWindow({.processId = desktop::addProcess(path), .className = L"Window"});
}

class ApplicationSwitchesTest : public tracker_testing::TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        desktop::reset();
        backend.legacyLoop = GetParam();
        notepad = applicationWindow(Notepad, L"Notepad");
        browser = applicationWindow(Browser, L"Browser");
        // Each second's sample comes from the real grabber over the window in front at that second.
        platform.grab = [this] {
            const ptime t = Clock::NowSeconds();
            desktop::setForegroundWindow(t >= at("10:01:30") && t < at("10:01:50") ? browser : notepad, false);
            return grabber.GetActiveApplication();
        };
        platform.inputAt = [](const ptime&) { return std::make_pair(true, false); };
        stepper.install();
        Clock::SetNow(at("10:01:00"));
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        platform.grab = nullptr;
        TrackerFixture::TearDown();
        desktop::reset();
    }

    tracker_testing::LoopStepper stepper;
    core::providers::windows::WindowsApplicationGrabber grabber;
    HWND notepad = nullptr;
    HWND browser = nullptr;
};

TEST_P(ApplicationSwitchesTest, NotepadThenTheBrowserThenNotepadAgainAreTwoApplications)
{
    Project project = website();
    project.metadata.app_tracking = 1;
    backend.projects.insert(project);
    ASSERT_TRUE(tracker.StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime()));
    // Notepad 30 s, the browser 20 s, notepad 10 s.
    ASSERT_TRUE(stepper.runUntil(at("10:02:00"), tracker));
    ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, at("10:02:00")));

    std::vector<TrackedActivity> blocks;
    {
        std::lock_guard lock(backend.mutex_);
        blocks = backend.recorded;
    }
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<std::tuple<std::string, std::string, int>> runs; // binary, id, seconds
    for (const Activity::Application& run : blocks[0].applications) runs.emplace_back(run.binary, run.id, run.tracked);
    const std::string notepadPath = "C:\\Windows\\System32\\notepad.exe";
    const std::string browserPath = "C:\\Program Files\\Browser\\browser.exe";
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(std::get<0>(runs[0]), notepadPath);
    EXPECT_EQ(std::get<0>(runs[1]), browserPath);
    EXPECT_EQ(std::get<0>(runs[2]), notepadPath);
    EXPECT_EQ(std::get<1>(runs[1]), ""); // the Windows grabber gives no id
    EXPECT_EQ(std::get<2>(runs[1]), 20);

    // What the backend queues for upload: one entry per application, named as the grabber named it.
    const std::vector<Activity::Application> summary = ActivitySummary::applicationSummary(blocks[0]);
    std::vector<std::tuple<std::string, std::string, std::string, int, int>> entries;
    for (const Activity::Application& a : summary) entries.emplace_back(a.binary, a.name, a.id, a.tracked, a.activation);
    using E = std::tuple<std::string, std::string, std::string, int, int>;
    EXPECT_EQ(entries, (std::vector<E>{{browserPath, "Browser", "", 20, 1}, {notepadPath, "Notepad", "", 40, 2}}));
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ApplicationSwitchesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
