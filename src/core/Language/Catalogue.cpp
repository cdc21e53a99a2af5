#include "core/Language/Catalogue.h"

// The rights notice and the credits hold no "%": the About text uses them inside a format.
#define KESTRION_RIGHTS_NOTICE "Copyright \u00a9 2012-2024 Kestrion. All rights reserved."
#define KESTRION_CREDITS                                                                                               \
    "This software uses the following open-source libraries:\n\n"                                                      \
    "Boost - Copyright the Boost authors. Distributed under the Boost Software License, Version 1.0.\n\n"              \
    "libcurl - Copyright Daniel Stenberg and many contributors. Distributed under the curl license.\n\n"               \
    "zlib - Copyright Jean-loup Gailly and Mark Adler. Distributed under the zlib license.\n\n"                        \
    "SQLite - Dedicated to the public domain by its authors.\n\n"                                                      \
    "NNG - Copyright Staysail Systems, Inc. and Capitar IT Group BV. Distributed under the MIT License.\n\n"           \
    "Mbed TLS - Copyright The Mbed TLS Contributors. Distributed under the Apache License, Version 2.0.\n\n"           \
    "JSON for Modern C++ - Copyright Niels Lohmann. Distributed under the MIT License.\n\n"                            \
    "libjpeg-turbo - Copyright the libjpeg-turbo Project and the Independent JPEG Group. Distributed under the "       \
    "IJG License and the Modified BSD License.\n\n"                                                                    \
    "CImg - Copyright David Tschumperle. Distributed under the CeCILL-C License.\n\n"                                  \
    "LodePNG - Copyright Lode Vandevenne. Distributed under the zlib license.\n\n"                                     \
    "LZ4 - Copyright Yann Collet. Distributed under the BSD 2-Clause License.\n\n"                                     \
    "UTF8-CPP - Copyright Nemanja Trifunovic. Distributed under the Boost Software License, Version 1.0."

namespace Language {

// Constructed in this order; the formatted entries register their modifier words as they go.
StaticString ProjectWord("Project");
StaticString ProjectsWord("Projects");
StaticString ToDoWord("To-do");
StaticString ToDosWord("To-dos");
StaticString WorkOrderWord("Work order");
StaticString WorkOrdersWord("Work orders");
StaticString JobWord("Job");
StaticString JobsWord("Jobs");
StaticString ProjectWorkOrderWord("Project/Work order");
StaticString ProjectsWorkOrdersWord("Projects/Work orders");
StaticString ProjectWOWord("Project/WO");
StaticString ToDoJobWord("To-do/Job");
StaticString ToDosJobsWord("To-dos/Jobs");
StaticString WorkBreakWord("Work break");
StaticString WorkBreaksWord("Work breaks");
StaticString OK("OK");
StaticString Cancel("Cancel");
StaticString Save("Save");
StaticString Send("Send");
StaticString Download("Download");
StaticString Help("Help");
StaticString Dismiss("Dismiss");
StaticString GetStarted("Get started");
StaticString Next("Next");
StaticString Done("Done");
StaticString Confirm("Confirm");
StaticString Delete("Delete");
StaticString Close("Close");
StaticString On("On");
StaticString Off("Off");
StaticString Assign("Assign");
StaticString TimeEntry("Time entry");
StaticString Duration("Duration");
DynamicString<> UnaccessibleProject("Unaccessible %|1$:project|");
StaticString ConfirmChanges("Confirm changes");
StaticString EndOfLifeNotice("End of Life Notice");
DynamicString<std::string> SupportForIsEndingSoon(
    "Support for %s is ending soon, at which time you will no longer receive application updates.");
StaticString ClientStatus("Client Status");
StaticString ThereIsANewKestrion("There is a new Kestrion client available.");
DynamicString<std::string>
    SystemTimeOff("Your system time is off by %s. This can be fixed by setting the correct time zone in your system "
                  "settings and ensuring your system is synchronizing off of a network time server.");
DynamicString<std::string, std::string, std::string, std::string> ClockOffWithTimeZone(
    "Your computer's clock is off by %s. To connect to Kestrion your computer's clock must be correct.\n\nYour "
    "computer's time zone is %s.\nYour computer thinks that it is %s.\nBut its actually %s.\n\nTo fix the issue:\nWe "
    "recommend double checking your computer's time zone and enabling the option to sync your computer's clock.");
DynamicString<std::string, std::string, std::string>
    ClockOffNoTimeZone("Your computer's clock is off by %s. To connect to Kestrion your computer's clock must be "
                       "correct.\n\nYour computer thinks that it is %s.\nBut its actually %s.\n\nTo fix the issue:\nWe "
                       "recommend enabling the option to sync your computer's clock.");
StaticString UnsupportedVersion(
    "This version of the client is no longer supported. You must install the latest Kestrion client.");
StaticString
    UnsupportedVersionAutoUpdate("This version of the client is no longer supported.  An auto update is being "
                                 "initiated now.  You must install the new update to continue to use Kestrion.  If the "
                                 "update fails please download and install the latest client from the website.");
StaticString CouldNotConnectToKestrion("Could not connect to Kestrion Server. Please check your internet connection.");
StaticString QuittingNowWouldCauseThe(
    "Quitting now would cause the current update in progress to be canceled.\nAre you sure you want to quit?");
DynamicString<ScopePair> ProjectTerm("%|1$:Project|");
DynamicString<ScopePair> ProjectShortTerm("%|1$:Project.short|");
DynamicString<ScopePair> ProjectsTerm("%|1$:Projects|");
DynamicString<ScopePair> TaskTerm("%|1$:Task|");
DynamicString<ScopePair> TasksTerm("%|1$:Tasks|");
StaticString BreakWord("break");
StaticString SignIn("Sign In");
StaticString SignOut("Sign Out");
DynamicString<std::string> SignedInAs("Signed in as %s");
StaticString DeleteAccount("Delete account");
DynamicString<> RecentProjects("Recent %|1$:Projects|");
DynamicString<> YouBelongTo0Projects("You belong to 0 %|1$:projects|");
StaticString NoResults("0 results");
DynamicString<ScopePair> TasksAreNotEnabledFor("%|1$:Tasks| are not enabled for this %|1$:project|");
DynamicString<ScopePair> YouHaveNoTasksAssigned("You have no %|1$:tasks| assigned");
DynamicString<ScopePair> NoResultsScoped("0 results");
DynamicString<> NoProjectSelected("No %|1$:project| selected");
DynamicString<ScopePair> NoTaskSelected("No %|1$:task| selected");
StaticString Preferences("Preferences");
StaticString ShowLogs("Show Logs");
StaticString StartWorking("Start Working");
StaticString StopWorking("Stop Working");
StaticString AddTimeNote("Add Time Note");
StaticString AddJobNote("Add Job Note");
StaticString OpenDashboard("Open Dashboard");
StaticString AddEditTime("Add/Edit Time");
StaticString Refresh("Refresh");
StaticString Refreshing("Refreshing...");
DynamicString<std::string> LastUpdatedAt("Last updated at: %s");
StaticString LastUpdatedNever("Last updated never");
StaticString LastUpdatedNow("Last updated now");
DynamicString<std::string> LastUpdatedAgo("Last updated %s ago");
StaticString LastUpdateFailed("Last update failed");
StaticString ReportAnError("Report an Error");
StaticString HelpCenter("Help Center");
StaticString CheckForUpdates("Check for Updates...");
StaticString About("About");
StaticString AboutKestrion("About Kestrion");
StaticString Quit("Quit");
StaticString QuitKestrion("Quit Kestrion");
StaticString HideKestrion("Hide Kestrion");
StaticString HideOthers("Hide Others");
StaticString ShowTimer("Show Timer");
StaticString HideTimer("Hide Timer");
DynamicString<ScopePair> AllTasks("All %|1$:tasks|");
StaticString ToggleDebugConsole("Toggle Debug Console");
StaticString ToggleWidget("Toggle Widget");
StaticString Kestrion("Kestrion");
StaticString RightsNotice(KESTRION_RIGHTS_NOTICE);
DynamicString<std::string, std::string, std::string> VersionLine("%s (%s %s)");
StaticString Credits(KESTRION_CREDITS);
StaticString AnUnexpectedErrorOccured("An unexpected error occured");
StaticString TimeEntryIsNoLongerValid("Time entry is no longer valid");
DynamicString<> ThereIsNoAccessibleProject("There is no accessible %|1$:project|");
StaticString AboutKestrionTitle("About Kestrion");
DynamicString<std::string, std::string, std::string> AboutText("Kestrion\n\n%s\n%s %s\n\n" KESTRION_RIGHTS_NOTICE
                                                               "\n\n" KESTRION_CREDITS);
StaticString SignInToKestrion("Sign in to Kestrion");
StaticString ForgotPassword("Forgot Password?");
StaticString EMail("E-Mail");
StaticString Password("Password");
StaticString Server("Server");
StaticString Idle("Idle");
StaticString NotSignedIn("Not Signed In");
DynamicString<std::string> StatusSignedInAs("Signed in as %s");
DynamicString<Kestrion::Project> Active("Active : %1%");
StaticString Offline("Offline");
StaticString RestartTimer("Restart timer");
StaticString StopTimer("Stop timer");
DynamicString<Kestrion::Project> StartedTimerForProject("Started timer for %|1$:project| %1%");
DynamicString<Kestrion::Project, Kestrion::Task>
    StartedTimerForTask("Started timer for %|1$:task| %2% in %|1$:project| %1%");
DynamicString<Kestrion::Project> ResumedTimerForProject("Resumed timer for %|1$:project| %1%");
DynamicString<Kestrion::Project, Kestrion::Task>
    ResumedTimerForTask("Resumed timer for %|1$:task| %2% in %|1$:project| %1%");
StaticString YourTimerHasAutomaticallyStarted("Your timer has automatically started");
DynamicString<Kestrion::Project, Kestrion::Task, std::string>
    YoureNowTrackingTimeTo("You're now tracking time to %1%/%2% in %3%");
DynamicString<Kestrion::Project> StoppedTimerForProject("Stopped timer for %|1$:project| %1%");
DynamicString<Kestrion::Project, Kestrion::Task>
    StoppedTimerForTask("Stopped timer for %|1$:task| %2% in %|1$:project| %1%");
DynamicString<Kestrion::Project> StoppedTimerInvalidProject(
    "Stopped timer for %|1$:project| %1% because it is invalid (it has been reassigned, moved, or archived)");
DynamicString<Kestrion::Project, Kestrion::Task>
    StoppedTimerInvalidTask("Stopped timer for %|1$:task| %2% in %|1$:project| %1% because it is invalid (it has been "
                            "reassigned, moved, or archived)");
DynamicString<Kestrion::Project>
    StoppedTimerWeeklyLimit("Stopped timer for %|1$:project| %1% because the weekly limit has been reached");
DynamicString<Kestrion::Project>
    StoppedTimerDailyLimit("Stopped timer for %|1$:project| %1% because the daily limit has been reached");
DynamicString<Kestrion::Project>
    StoppedTimerNotToday("Stopped timer for %|1$:project| %1% because time cannot be tracked today");
DynamicString<Kestrion::Project> StoppedTimerOutsideShifts(
    "Stopped timer for %|1$:project| %1% because time cannot be tracked outside of your shifts");
DynamicString<Kestrion::Project, std::string>
    StoppedTimerTimesheetLocked("Stopped timer for %|1$:project| %1% because the timesheet is locked until %2%");
DynamicString<Kestrion::Project> TimeCannotBeTrackedDirectly(
    "Time cannot be tracked directly to %|1$:project| %1%. Please track time to a %|1$:task|.");
DynamicString<Kestrion::Project, std::string, std::string>
    TimeCannotBeTrackedFromApps("Time cannot be tracked to %|1$:project| %1% from the %2% app. Please track time using "
                                "any of the following app(s): %3%.");
DynamicString<Kestrion::Project, std::string, std::string> TimeCannotBeTrackedFromApp(
    "Time cannot be tracked to %|1$:project| %1% from the %2% app. Please track time using the %3% app.");
DynamicString<Kestrion::Project> StoppedTimerLocationRequired(
    "Stopped timer for %|1$:project| %1% because it requires location services, which are not enabled.");
DynamicString<Kestrion::Project> StoppedTimerRuleNotAccepted(
    "Stopped timer for %|1$:project| %1% because the organization's automatic tracking rule has not been accepted.");
StaticString YourTimerHasAutomaticallyStopped("Your timer has automatically stopped");
StaticString YoureNoLongerTrackingTime("You're no longer tracking time.");
DynamicString<std::string> NotificationSignedInAs("Signed in as %s");
StaticString SignedOut("Signed out");
StaticString YouAreNowIdle("You are now idle");
StaticString ErrorHasBeenReported("Error has been reported");
StaticString FailedToSendErrorReport("Failed to send error report");
DynamicString<> UpdatedProjectsFromServer("Updated %|1$:projects| from server");
StaticString ThereAreNetworkConnetivityIssues("There are network connetivity issues");
DynamicString<Kestrion::BreakPolicy> ItsAlmostTimeForYour("It's almost time for your %1% %|1$:break|.");
DynamicString<Kestrion::BreakPolicy> YouCanTakeYourBreak("You can take your %1% %|1$:break|.");
DynamicString<Kestrion::BreakPolicy> YourBreakIsAlmostOver("Your %1% %|1$:break| is almost over.");
DynamicString<Kestrion::BreakPolicy> YourBreakIsOver("Your %1% %|1$:break| is over.");
DynamicString<std::string> LeftInWeeklyLimit("%s left in the current weekly limit.");
DynamicString<std::string> LeftInDailyLimit("%s left in the current daily limit.");
DynamicString<std::string> LeftToday("%s left today.");
DynamicString<std::string> LeftInShift("%s left in your current shift.");
DynamicString<std::string> ArrivedAtSite("Arrived at site %s");
DynamicString<std::string> DepartedSite("Departed site %s");
StaticString ReminderNotTracking("Reminder: You're not tracking time.");
DynamicString<std::string, std::string>
    ReminderNotTrackingDetails("Reminder: You're not tracking time.\n\nYou have not tracked time in %s.\n\nThere are "
                               "%s remaining in your work day.");
StaticString TimeDiscarded("Time Discarded");
DynamicString<EmptyPair, std::string> RemovedAsIdleTime("%2% removed from the %|1$:project| as idle time");
DynamicString<EmptyPair, std::string>
    RemovedForLimit("%2% removed from the %|1$:project| for exceeding the current limit");
DynamicString<std::string> MessageText("%s");
StaticString OperationNotPermitted("Operation not permitted");
StaticString TimerCouldNotBeStarted("Timer could not be started");
DynamicString<Kestrion::Project> CannotStartTimer("Cannot start timer for %|1$:project| %1%");
DynamicString<Kestrion::Project>
    CannotStartWeeklyLimit("Cannot start timer for %|1$:project| %1% because the weekly limit has been reached");
DynamicString<Kestrion::Project>
    CannotStartDailyLimit("Cannot start timer for %|1$:project| %1% because the daily limit has been reached");
DynamicString<Kestrion::Project>
    CannotStartNotAllowedDay("Cannot start timer for %|1$:project| %1% because this is not an allowed day");
DynamicString<Kestrion::Project>
    CannotStartOutsideShifts("Cannot start timer for %|1$:project| %1% outside of your shifts");
DynamicString<Kestrion::Project, std::string>
    CannotStartTimesheetLocked("Cannot start timer for %|1$:project| %1% because the timesheet is locked until %2%");
DynamicString<Kestrion::Project> CannotStartTaskRequired(
    "Cannot start timer for %|1$:project| %1% because it requires time to be tracked against %|1$:task|s.");
DynamicString<Kestrion::Project> CannotStartLocationRequired(
    "Cannot start timer for %|1$:project| %1% because it requires location services, which are not enabled.");
DynamicString<Kestrion::Project>
    CannotStartJobSiteRequired("Cannot start timer for %|1$:project| %1% because it requires being at a job site.");
DynamicString<Kestrion::Project>
    CannotStartRuleNotAccepted("Cannot start timer for %|1$:project| %1% because the organizations automatic tracking "
                               "rule has not been accepted.");
DynamicString<std::string>
    YourOrganizationRequiresYourTimer("Your organization (%s) requires your timer to automatically start:");
StaticString ScreenshotTaken("Screenshot taken");
StaticString DoYouWantToQuit("Do you want to quit Kestrion?");
StaticString KeepKestrionRunningInThe("Keep Kestrion running in the background?");
StaticString Minimize("Minimize");
StaticString Yes("Yes");
StaticString No("No");
StaticString AreYouSureYouWant("Are you sure you want to sign out?");
StaticString DeleteYourAccount("Delete your account?");
StaticString ThisWillDeleteYourKestrion("This will delete your Kestrion account. Your organization(s) will be archived "
                                        "and subscriptions ended if you are the only owner of those organization(s).");
StaticString TimerHasStopped("Timer has stopped");
StaticString KestrionIdleConfirmation("Kestrion Idle Confirmation");
StaticString PauseTiming("Pause Timing");
StaticString ContinueTiming("Continue Timing");
StaticString YOUHAVEBEENIDLEFOR("YOU HAVE BEEN IDLE FOR");
StaticString YesKeepIdleTime("Yes, keep idle time");
StaticString NoDiscardIdleTime("No, discard idle time");
StaticString IdleTimeAlwaysDiscarded("Idle time for this organization is always discarded.");
StaticString IdleTimeAlwaysKept("Idle time for this organization is always kept.");
DynamicString<std::string, std::string> ExceedsLimitOfOnlyWill("Exceeds limit of %s. Only %s will be applied.");
StaticString NotTheWholeIdleTime("Not the whole idle time will be applied due to reached limitations.");
StaticString ReassignIdleTime("Reassign Idle Time");
DynamicString<std::string> Reassigning("Reassigning: %s");
DynamicString<Kestrion::Project> ReassignedToProject("Reassigned to %|1$:project| \"%1%\".");
DynamicString<Kestrion::Project, Kestrion::Task>
    ReassignedToTaskInProject("Reassigned to %|1$:task| \"%2%\" in %|1$:project| \"%1%\".");
DynamicString<> NoProjectsCurrentlyAllowKeeping("No %|1$:projects| currently allow keeping of idle time.");
DynamicString<> SelectAProject("Select a %|1$:project|");
DynamicString<ScopePair> SelectATask("Select a %|1$:task|");
StaticString NoIntegration("No integration");
DynamicString<ScopePair> NoTasks("No %|1$:tasks|");
DynamicString<ScopePair> NoTask("No %|1$:task|");
StaticString Start("Start");
StaticString Stop("Stop");
DynamicString<> ProjectLabel("%|1$:Project|:");
DynamicString<Kestrion::Project> TaskLabel("%|1$:Task|:");
DynamicString<> TimerNoProjectSelected("No %|1$:project| selected");
StaticString TimerPlaceholder("--:--:--");
DynamicString<Kestrion::Task> TaskName("%1%");
DynamicString<Kestrion::Project> ProjectName("%1%");
DynamicString<Kestrion::Project> ProjectEmptyText("");
StaticString Today("Today");
StaticString NoLimits("No limits");
DynamicString<int32_t, int32_t, int32_t> TimerClock("%02d:%02d:%02d");
StaticString OnBreak("On break");
StaticString OverBreak("Over break");
DynamicString<int32_t, int32_t, int32_t> TimerOverClock("-%02d:%02d:%02d");
DynamicString<std::string> LimitText("%s");
DynamicString<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> Weekly("Weekly: %1$d:%2$02d / %4$d:%5$02d");
DynamicString<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> Daily("Daily: %1$d:%2$02d / %4$d:%5$02d");
DynamicString<int32_t, int32_t, int32_t> TodayLimit("Today: %d:%02d");
DynamicString<int32_t, int32_t, int32_t> LimitClock("%d:%02d");
StaticString MultipleLimits("Multiple limits");
StaticString CantTrackTimeToday("Can’t track time today");
StaticString LimitedToShifts("Limited to shifts");
DynamicString<Kestrion::Project> SelectedProjectName("%1%");
DynamicString<uint64_t, uint64_t, std::string> ShowingOf("Showing %d of %d %s");
StaticString EmptyText("");
DynamicString<ScopePair, std::string> ShowCompletedTasks("Show %|1$:completed| %|1$:tasks|: %2%");
StaticString NoDescription("No description");
StaticString WhatAreYouWorkingOn("What are you working on?");
StaticString Hide("Hide");
StaticString SwitchToFullMode("Switch to full mode");
StaticString AddANote("Add a note");
DynamicString<> ToggleProjectList("Toggle %|1$:project| list");
DynamicString<> TimeTrackedTodayAgainstActive("Time tracked today against active %|1$:project|");
StaticString StartOrStopTimer("Start or stop timer");
StaticString TakeABreak("Take a break");
StaticString ThereIsNoBreakAvailable("There is no break available to take");
DynamicString<ScopePair> CannotTrackTimeToProject("Cannot track time to %|1$:project| using this app");
DynamicString<> NoProjectSelectedSentence("No %|1$:project| selected.");
DynamicString<Kestrion::Project>
    ATaskMustBeSelected("A %|1$:task| must be selected to track time to this %|1$:project|.");
DynamicString<Kestrion::Project, Kestrion::Task>
    TaskOfProjectIsNot("%|2$:Task| '%2%' of %|1$:project| '%1%' is not available for tracking.");
DynamicString<ScopePair> AddANewTask("Add a new %|1$:task|");
StaticString ToggleCompactMode("Toggle compact mode");
DynamicString<> ToggleTaskList("Toggle %|1$:task| list");
StaticString Menu("Menu");
StaticString DailyLimitsUsesTheOrganizations(
    "Daily limits uses the organization's time zone and today's total is in your time zone");
DynamicString<std::string, std::string> YouCanTrackTimeAgain("You can track time again on %s at %s");
StaticString AddNotePlaceholder("Add a note about what you're currently working on");
StaticString AddNoteHint("Add a note about what you're currently working on");
StaticString
    WhileTrackingNoActivity("While tracking time to this project the desktop app will not record any other activity.");
DynamicString<Kestrion::Project, std::string>
    WhileTrackingWillRecord("While tracking time to this %|1$:project| the desktop app will:\n%2%");
StaticString TakeScreenshots("• Take screenshots");
StaticString TrackMouseAndKeyboardActivity("• Track mouse and keyboard activity");
StaticString TrackAppsUsed("• Track apps used");
StaticString TrackAppsUsedAndURLs("• Track apps used and URLs visited");
StaticString TrackLocation("• Track location");
DynamicString<> SearchProjects("Search %|1$:projects|");
DynamicString<ScopePair> TasksHeading("%|1$:Tasks|");
DynamicString<ScopePair> SearchTasks("Search %|1$:tasks|");
DynamicString<ScopePair> CreateATask("Create a %|1$:task|");
DynamicString<Kestrion::Project> TheProjectThatYouAre(
    "The %|1$:project| that you are currently working on (%1%) is no longer active. Please start tracking time against "
    "another %|1$:project|. If you believe this is in error, please contact your supervisor.");
StaticString MoreInfo("More info");
DynamicString<ScopePair> Complete("%|1$:Complete|");
DynamicString<ScopePair> Completing("%|1$:Completing|");
DynamicString<ScopePair> Completed("%|1$:Completed|");
DynamicString<Kestrion::Task> UnableToCompleteTask("Unable to %|1$:complete| %|1$:task|");
DynamicString<Kestrion::Project, Kestrion::Task, std::string>
    CouldNotCompleteTaskIn("Could not %|1$:complete| %|1$:task| '%2%' in %|1$:project| '%1%' because '%3%'");
DynamicString<Kestrion::Project> AddTaskToProject("Add %|1$:task| to %|1$:project| %1%");
DynamicString<std::string> UnableToAdd("Unable to add %s");
DynamicString<Kestrion::Task> EditTask("Edit %|1$:task|");
DynamicString<std::string> UnableToEdit("Unable to edit %s");
DynamicString<std::string> UnableToFetchFields("Unable to fetch %s fields");
StaticString UnableToFetchFieldOptions("Unable to fetch field options");
DynamicString<Kestrion::Task> AreYouSureYouWantTo("Are you sure you want to delete the %|1$:task| '%1%'?");
StaticString ReportAnErrorTitle("Report an Error");
StaticString DescribeTheErrorPleaseProvide(
    "Describe the error.\nPlease provide as many details as you can regarding the issue you are experiencing:\n- When "
    "did it happen last?\n- Is it happening often or was it a one-time experience?\n- Have you noticed any pattern "
    "that leads to the problem?");
StaticString ReportAttachmentNote("Application configuration and log files will be sent with the report.");
StaticString WhichBreakAreYouTaking("Which break are you taking?");
StaticString BreakListEmptyText("");
StaticString SelectABreakPolicy("Select a break policy");
StaticString TakeBreak("Take break");
StaticString CrashReportTitle("Report an Error");
StaticString TheLastTimeKestrionWas(
    "The last time Kestrion was run, it shutdown unexpectedly.\nPlease provide as much information as possible about "
    "the last time you ran Kestrion:\n- When did it happen last?\n- Is it happening often or was it a one-time "
    "experience?\n- Have you noticed any pattern that leads to the problem?");
StaticString CrashReportAttachmentNote("Application configuration and log files will be sent with the report.");
StaticString TimerStillRunning("Timer still running");
DynamicString<std::string>
    TheTimerWasLeftRunning("The timer was left running and has tracked %s of time. Do you want to keep this time?");
StaticString EditTimeEntry("Edit time entry");
StaticString CreateTimeEntry("Create time entry");
StaticString WhyAreYouEditingThis("Why are you editing this time? (ex: Forgot to start timer)");
StaticString WhyAreYouAddingThis("Why are you adding this time? (ex: Forgot to start timer)");
StaticString WhyAreYouDeletingThis("Why are you deleting this time entry? (ex: Forgot to stop timer)");
StaticString WhatWereYouWorkingOn("What were you working on? (ex: Responding to customers)");
DynamicString<> ProjectHeading("%|1$:Project|");
DynamicString<> TaskHeading("%|1$:Task|");
StaticString CannotSaveTime("Cannot save time");
StaticString CannotAddTime("Cannot add time");
StaticString CannotEditTime("Cannot edit time");
StaticString OverlapsReplaced("This time entry overlaps with others, which will be replaced.");
StaticString OverlapsImmutable("This time entry overlaps with other immutable time and cannot be saved.");
StaticString OverlapsNotEditable("This time entry overlaps with others, which you cannot edit.");
StaticString CannotEditTimeEntry("Cannot edit time");
StaticString CannotDeleteTime("Cannot delete time");
StaticString CannotAddTimeEntry("Cannot add time");
StaticString TimeEntryNoLongerValid("Time entry is no longer valid.");
DynamicString<> CannotFetchProjects("Cannot fetch %|1$:projects|");
DynamicString<> CannotFetchTasks("Cannot fetch %|1$:tasks|");
StaticString CannotFetchTimeEntry("Cannot fetch time entry");
DynamicString<std::string> WeSentAnEmailTo("We sent an email to %s with your request to join the organization. You "
                                           "will get a notification once you've been added.");
StaticString CreateProject("Create Project");
StaticString InviteMember("Invite Member");
StaticString InviteFailed("Invite Failed");
StaticString Screenshots("Screenshots");
StaticString MouseAndKeyboardActivityNot("Mouse and keyboard activity (not keystroke logging)");
StaticString AppsUsed("Apps used");
StaticString URLsVisited("URLs visited");
StaticString NoAutoStartStopRules("No auto start/stop rules have been defined.");
DynamicString<std::string>
    YourOrganizationHasSetYour("Your organization (%s) has set your timer to automatically start:");
StaticString BasedOnShifts("Based on shifts");
StaticString BasedOnFixedTimeFrame("Based on fixed time frame");
StaticString BasedOnUserActivity("Based on user activity");
StaticString AfterFirstActivity("After first activity");
DynamicString<std::string, std::string> FromTo("From %s to %s");
StaticString UploadingData("Uploading data");
DynamicString<int32_t> ThereIsDataThatHas(
    "There is data that has not been sent to the server.\nPlease wait until completed.\nRemaining records: %d");
StaticString WeAreHavingIssuesUploading(
    "We are having issues uploading the data, so it may not have been fully synchronized with the server.\nPlease, "
    "check your Internet connection and try to restart the Desktop app.");

} // namespace Language
