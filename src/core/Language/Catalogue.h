// The desktop client's user-interface texts, in their fixed construction order (the number after each entry).
// Plain texts are StaticString; formatted ones are DynamicString with the argument types they take.
// Scoped placeholders such as "%|1$:project|" print organisation terminology (see Terminology.h).
#pragma once
#include "core/Language/DynamicString.h"
#include "core/Language/StaticString.h"

#include <cstdint>
#include <string>

namespace Language {

extern StaticString ProjectWord; // 1
extern StaticString ProjectsWord; // 2
extern StaticString ToDoWord; // 3
extern StaticString ToDosWord; // 4
extern StaticString WorkOrderWord; // 5
extern StaticString WorkOrdersWord; // 6
extern StaticString JobWord; // 7
extern StaticString JobsWord; // 8
extern StaticString ProjectWorkOrderWord; // 9
extern StaticString ProjectsWorkOrdersWord; // 10
extern StaticString ProjectWOWord; // 11
extern StaticString ToDoJobWord; // 12
extern StaticString ToDosJobsWord; // 13
extern StaticString WorkBreakWord; // 14
extern StaticString WorkBreaksWord; // 15
extern StaticString OK; // 16
extern StaticString Cancel; // 17
extern StaticString Save; // 18
extern StaticString Send; // 19
extern StaticString Download; // 20
extern StaticString Help; // 21
extern StaticString Dismiss; // 22
extern StaticString GetStarted; // 23
extern StaticString Next; // 24
extern StaticString Done; // 25
extern StaticString Confirm; // 26
extern StaticString Delete; // 27
extern StaticString Close; // 28
extern StaticString On; // 29
extern StaticString Off; // 30
extern StaticString Assign; // 31
extern StaticString TimeEntry; // 32
extern StaticString Duration; // 33
extern DynamicString<> UnaccessibleProject; // 34
extern StaticString ConfirmChanges; // 35
extern StaticString EndOfLifeNotice; // 36
extern DynamicString<std::string> SupportForIsEndingSoon; // 37
extern StaticString ClientStatus; // 38
extern StaticString ThereIsANewKestrion; // 39
extern DynamicString<std::string> SystemTimeOff; // 40
extern DynamicString<std::string, std::string, std::string, std::string> ClockOffWithTimeZone; // 41
extern DynamicString<std::string, std::string, std::string> ClockOffNoTimeZone; // 42
extern StaticString UnsupportedVersion; // 43
extern StaticString UnsupportedVersionAutoUpdate; // 44
extern StaticString CouldNotConnectToKestrion; // 45
extern StaticString QuittingNowWouldCauseThe; // 46
extern DynamicString<ScopePair> ProjectTerm; // 47
extern DynamicString<ScopePair> ProjectShortTerm; // 48
extern DynamicString<ScopePair> ProjectsTerm; // 49
extern DynamicString<ScopePair> TaskTerm; // 50
extern DynamicString<ScopePair> TasksTerm; // 51
extern StaticString BreakWord; // 52
extern StaticString SignIn; // 53
extern StaticString SignOut; // 54
extern DynamicString<std::string> SignedInAs; // 55
extern StaticString DeleteAccount; // 56
extern DynamicString<> RecentProjects; // 57
extern DynamicString<> YouBelongTo0Projects; // 58
extern StaticString NoResults; // 59
extern DynamicString<ScopePair> TasksAreNotEnabledFor; // 60
extern DynamicString<ScopePair> YouHaveNoTasksAssigned; // 61
extern DynamicString<ScopePair> NoResultsScoped; // 62
extern DynamicString<> NoProjectSelected; // 63
extern DynamicString<ScopePair> NoTaskSelected; // 64
extern StaticString Preferences; // 65
extern StaticString ShowLogs; // 66
extern StaticString StartWorking; // 67
extern StaticString StopWorking; // 68
extern StaticString AddTimeNote; // 69
extern StaticString AddJobNote; // 70
extern StaticString OpenDashboard; // 71
extern StaticString AddEditTime; // 72
extern StaticString Refresh; // 73
extern StaticString Refreshing; // 74
extern DynamicString<std::string> LastUpdatedAt; // 75
extern StaticString LastUpdatedNever; // 76
extern StaticString LastUpdatedNow; // 77
extern DynamicString<std::string> LastUpdatedAgo; // 78
extern StaticString LastUpdateFailed; // 79
extern StaticString ReportAnError; // 80
extern StaticString HelpCenter; // 81
extern StaticString CheckForUpdates; // 82
extern StaticString About; // 83
extern StaticString AboutKestrion; // 84
extern StaticString Quit; // 85
extern StaticString QuitKestrion; // 86
extern StaticString HideKestrion; // 87
extern StaticString HideOthers; // 88
extern StaticString ShowTimer; // 89
extern StaticString HideTimer; // 90
extern DynamicString<ScopePair> AllTasks; // 91
extern StaticString ToggleDebugConsole; // 92
extern StaticString ToggleWidget; // 93
extern StaticString Kestrion; // 94
extern StaticString RightsNotice; // 95
extern DynamicString<std::string, std::string, std::string> VersionLine; // 96
extern StaticString Credits; // 97
extern StaticString AnUnexpectedErrorOccured; // 98
extern StaticString TimeEntryIsNoLongerValid; // 99
extern DynamicString<> ThereIsNoAccessibleProject; // 100
extern StaticString AboutKestrionTitle; // 101
extern DynamicString<std::string, std::string, std::string> AboutText; // 102
extern StaticString SignInToKestrion; // 103
extern StaticString ForgotPassword; // 104
extern StaticString EMail; // 105
extern StaticString Password; // 106
extern StaticString Server; // 107
extern StaticString Idle; // 108
extern StaticString NotSignedIn; // 109
extern DynamicString<std::string> StatusSignedInAs; // 110
extern DynamicString<Kestrion::Project> Active; // 111
extern StaticString Offline; // 112
extern StaticString RestartTimer; // 113
extern StaticString StopTimer; // 114
extern DynamicString<Kestrion::Project> StartedTimerForProject; // 115
extern DynamicString<Kestrion::Project, Kestrion::Task> StartedTimerForTask; // 116
extern DynamicString<Kestrion::Project> ResumedTimerForProject; // 117
extern DynamicString<Kestrion::Project, Kestrion::Task> ResumedTimerForTask; // 118
extern StaticString YourTimerHasAutomaticallyStarted; // 119
extern DynamicString<Kestrion::Project, Kestrion::Task, std::string> YoureNowTrackingTimeTo; // 120
extern DynamicString<Kestrion::Project> StoppedTimerForProject; // 121
extern DynamicString<Kestrion::Project, Kestrion::Task> StoppedTimerForTask; // 122
extern DynamicString<Kestrion::Project> StoppedTimerInvalidProject; // 123
extern DynamicString<Kestrion::Project, Kestrion::Task> StoppedTimerInvalidTask; // 124
extern DynamicString<Kestrion::Project> StoppedTimerWeeklyLimit; // 125
extern DynamicString<Kestrion::Project> StoppedTimerDailyLimit; // 126
extern DynamicString<Kestrion::Project> StoppedTimerNotToday; // 127
extern DynamicString<Kestrion::Project> StoppedTimerOutsideShifts; // 128
extern DynamicString<Kestrion::Project, std::string> StoppedTimerTimesheetLocked; // 129
extern DynamicString<Kestrion::Project> TimeCannotBeTrackedDirectly; // 130
extern DynamicString<Kestrion::Project, std::string, std::string> TimeCannotBeTrackedFromApps; // 131
extern DynamicString<Kestrion::Project, std::string, std::string> TimeCannotBeTrackedFromApp; // 132
extern DynamicString<Kestrion::Project> StoppedTimerLocationRequired; // 133
extern DynamicString<Kestrion::Project> StoppedTimerRuleNotAccepted; // 134
extern StaticString YourTimerHasAutomaticallyStopped; // 135
extern StaticString YoureNoLongerTrackingTime; // 136
extern DynamicString<std::string> NotificationSignedInAs; // 137
extern StaticString SignedOut; // 138
extern StaticString YouAreNowIdle; // 139
extern StaticString ErrorHasBeenReported; // 140
extern StaticString FailedToSendErrorReport; // 141
extern DynamicString<> UpdatedProjectsFromServer; // 142
extern StaticString ThereAreNetworkConnetivityIssues; // 143
extern DynamicString<Kestrion::BreakPolicy> ItsAlmostTimeForYour; // 144
extern DynamicString<Kestrion::BreakPolicy> YouCanTakeYourBreak; // 145
extern DynamicString<Kestrion::BreakPolicy> YourBreakIsAlmostOver; // 146
extern DynamicString<Kestrion::BreakPolicy> YourBreakIsOver; // 147
extern DynamicString<std::string> LeftInWeeklyLimit; // 148
extern DynamicString<std::string> LeftInDailyLimit; // 149
extern DynamicString<std::string> LeftToday; // 150
extern DynamicString<std::string> LeftInShift; // 151
extern DynamicString<std::string> ArrivedAtSite; // 152
extern DynamicString<std::string> DepartedSite; // 153
extern StaticString ReminderNotTracking; // 154
extern DynamicString<std::string, std::string> ReminderNotTrackingDetails; // 155
extern StaticString TimeDiscarded; // 156
extern DynamicString<EmptyPair, std::string> RemovedAsIdleTime; // 157
extern DynamicString<EmptyPair, std::string> RemovedForLimit; // 158
extern DynamicString<std::string> MessageText; // 159
extern StaticString OperationNotPermitted; // 160
extern StaticString TimerCouldNotBeStarted; // 161
extern DynamicString<Kestrion::Project> CannotStartTimer; // 162
extern DynamicString<Kestrion::Project> CannotStartWeeklyLimit; // 163
extern DynamicString<Kestrion::Project> CannotStartDailyLimit; // 164
extern DynamicString<Kestrion::Project> CannotStartNotAllowedDay; // 165
extern DynamicString<Kestrion::Project> CannotStartOutsideShifts; // 166
extern DynamicString<Kestrion::Project, std::string> CannotStartTimesheetLocked; // 167
extern DynamicString<Kestrion::Project> CannotStartTaskRequired; // 168
extern DynamicString<Kestrion::Project> CannotStartLocationRequired; // 169
extern DynamicString<Kestrion::Project> CannotStartJobSiteRequired; // 170
extern DynamicString<Kestrion::Project> CannotStartRuleNotAccepted; // 171
extern DynamicString<std::string> YourOrganizationRequiresYourTimer; // 172
extern StaticString ScreenshotTaken; // 173
extern StaticString DoYouWantToQuit; // 174
extern StaticString KeepKestrionRunningInThe; // 175
extern StaticString Minimize; // 176
extern StaticString Yes; // 177
extern StaticString No; // 178
extern StaticString AreYouSureYouWant; // 179
extern StaticString DeleteYourAccount; // 180
extern StaticString ThisWillDeleteYourKestrion; // 181
extern StaticString TimerHasStopped; // 182
extern StaticString KestrionIdleConfirmation; // 183
extern StaticString PauseTiming; // 184
extern StaticString ContinueTiming; // 185
extern StaticString YOUHAVEBEENIDLEFOR; // 186
extern StaticString YesKeepIdleTime; // 187
extern StaticString NoDiscardIdleTime; // 188
extern StaticString IdleTimeAlwaysDiscarded; // 189
extern StaticString IdleTimeAlwaysKept; // 190
extern DynamicString<std::string, std::string> ExceedsLimitOfOnlyWill; // 191
extern StaticString NotTheWholeIdleTime; // 192
extern StaticString ReassignIdleTime; // 193
extern DynamicString<std::string> Reassigning; // 194
extern DynamicString<Kestrion::Project> ReassignedToProject; // 195
extern DynamicString<Kestrion::Project, Kestrion::Task> ReassignedToTaskInProject; // 196
extern DynamicString<> NoProjectsCurrentlyAllowKeeping; // 197
extern DynamicString<> SelectAProject; // 198
extern DynamicString<ScopePair> SelectATask; // 199
extern StaticString NoIntegration; // 200
extern DynamicString<ScopePair> NoTasks; // 201
extern DynamicString<ScopePair> NoTask; // 202
extern StaticString Start; // 203
extern StaticString Stop; // 204
extern DynamicString<> ProjectLabel; // 205
extern DynamicString<Kestrion::Project> TaskLabel; // 206
extern DynamicString<> TimerNoProjectSelected; // 207
extern StaticString TimerPlaceholder; // 208
extern DynamicString<Kestrion::Task> TaskName; // 209
extern DynamicString<Kestrion::Project> ProjectName; // 210
extern DynamicString<Kestrion::Project> ProjectEmptyText; // 211
extern StaticString Today; // 212
extern StaticString NoLimits; // 213
extern DynamicString<int32_t, int32_t, int32_t> TimerClock; // 214
extern StaticString OnBreak; // 215
extern StaticString OverBreak; // 216
extern DynamicString<int32_t, int32_t, int32_t> TimerOverClock; // 217
extern DynamicString<std::string> LimitText; // 218
extern DynamicString<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> Weekly; // 219
extern DynamicString<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> Daily; // 220
extern DynamicString<int32_t, int32_t, int32_t> TodayLimit; // 221
extern DynamicString<int32_t, int32_t, int32_t> LimitClock; // 222
extern StaticString MultipleLimits; // 223
extern StaticString CantTrackTimeToday; // 224
extern StaticString LimitedToShifts; // 225
extern DynamicString<Kestrion::Project> SelectedProjectName; // 226
extern DynamicString<uint64_t, uint64_t, std::string> ShowingOf; // 227
extern StaticString EmptyText; // 228
extern DynamicString<ScopePair, std::string> ShowCompletedTasks; // 229
extern StaticString NoDescription; // 230
extern StaticString WhatAreYouWorkingOn; // 231
extern StaticString Hide; // 232
extern StaticString SwitchToFullMode; // 233
extern StaticString AddANote; // 234
extern DynamicString<> ToggleProjectList; // 235
extern DynamicString<> TimeTrackedTodayAgainstActive; // 236
extern StaticString StartOrStopTimer; // 237
extern StaticString TakeABreak; // 238
extern StaticString ThereIsNoBreakAvailable; // 239
extern DynamicString<ScopePair> CannotTrackTimeToProject; // 240
extern DynamicString<> NoProjectSelectedSentence; // 241
extern DynamicString<Kestrion::Project> ATaskMustBeSelected; // 242
extern DynamicString<Kestrion::Project, Kestrion::Task> TaskOfProjectIsNot; // 243
extern DynamicString<ScopePair> AddANewTask; // 244
extern StaticString ToggleCompactMode; // 245
extern DynamicString<> ToggleTaskList; // 246
extern StaticString Menu; // 247
extern StaticString DailyLimitsUsesTheOrganizations; // 248
extern DynamicString<std::string, std::string> YouCanTrackTimeAgain; // 249
extern StaticString AddNotePlaceholder; // 250
extern StaticString AddNoteHint; // 251
extern StaticString WhileTrackingNoActivity; // 252
extern DynamicString<Kestrion::Project, std::string> WhileTrackingWillRecord; // 253
extern StaticString TakeScreenshots; // 254
extern StaticString TrackMouseAndKeyboardActivity; // 255
extern StaticString TrackAppsUsed; // 256
extern StaticString TrackAppsUsedAndURLs; // 257
extern StaticString TrackLocation; // 258
extern DynamicString<> SearchProjects; // 259
extern DynamicString<ScopePair> TasksHeading; // 260
extern DynamicString<ScopePair> SearchTasks; // 261
extern DynamicString<ScopePair> CreateATask; // 262
extern DynamicString<Kestrion::Project> TheProjectThatYouAre; // 263
extern StaticString MoreInfo; // 264
extern DynamicString<ScopePair> Complete; // 265
extern DynamicString<ScopePair> Completing; // 266
extern DynamicString<ScopePair> Completed; // 267
extern DynamicString<Kestrion::Task> UnableToCompleteTask; // 268
extern DynamicString<Kestrion::Project, Kestrion::Task, std::string> CouldNotCompleteTaskIn; // 269
extern DynamicString<Kestrion::Project> AddTaskToProject; // 270
extern DynamicString<std::string> UnableToAdd; // 271
extern DynamicString<Kestrion::Task> EditTask; // 272
extern DynamicString<std::string> UnableToEdit; // 273
extern DynamicString<std::string> UnableToFetchFields; // 274
extern StaticString UnableToFetchFieldOptions; // 275
extern DynamicString<Kestrion::Task> AreYouSureYouWantTo; // 276
extern StaticString ReportAnErrorTitle; // 277
extern StaticString DescribeTheErrorPleaseProvide; // 278
extern StaticString ReportAttachmentNote; // 279
extern StaticString WhichBreakAreYouTaking; // 280
extern StaticString BreakListEmptyText; // 281
extern StaticString SelectABreakPolicy; // 282
extern StaticString TakeBreak; // 283
extern StaticString CrashReportTitle; // 284
extern StaticString TheLastTimeKestrionWas; // 285
extern StaticString CrashReportAttachmentNote; // 286
extern StaticString TimerStillRunning; // 287
extern DynamicString<std::string> TheTimerWasLeftRunning; // 288
extern StaticString EditTimeEntry; // 289
extern StaticString CreateTimeEntry; // 290
extern StaticString WhyAreYouEditingThis; // 291
extern StaticString WhyAreYouAddingThis; // 292
extern StaticString WhyAreYouDeletingThis; // 293
extern StaticString WhatWereYouWorkingOn; // 294
extern DynamicString<> ProjectHeading; // 295
extern DynamicString<> TaskHeading; // 296
extern StaticString CannotSaveTime; // 297
extern StaticString CannotAddTime; // 298
extern StaticString CannotEditTime; // 299
extern StaticString OverlapsReplaced; // 300
extern StaticString OverlapsImmutable; // 301
extern StaticString OverlapsNotEditable; // 302
extern StaticString CannotEditTimeEntry; // 303
extern StaticString CannotDeleteTime; // 304
extern StaticString CannotAddTimeEntry; // 305
extern StaticString TimeEntryNoLongerValid; // 306
extern DynamicString<> CannotFetchProjects; // 307
extern DynamicString<> CannotFetchTasks; // 308
extern StaticString CannotFetchTimeEntry; // 309
extern DynamicString<std::string> WeSentAnEmailTo; // 310
extern StaticString CreateProject; // 311
extern StaticString InviteMember; // 312
extern StaticString InviteFailed; // 313
extern StaticString Screenshots; // 314
extern StaticString MouseAndKeyboardActivityNot; // 315
extern StaticString AppsUsed; // 316
extern StaticString URLsVisited; // 317
extern StaticString NoAutoStartStopRules; // 318
extern DynamicString<std::string> YourOrganizationHasSetYour; // 319
extern StaticString BasedOnShifts; // 320
extern StaticString BasedOnFixedTimeFrame; // 321
extern StaticString BasedOnUserActivity; // 322
extern StaticString AfterFirstActivity; // 323
extern DynamicString<std::string, std::string> FromTo; // 324
extern StaticString UploadingData; // 325
extern DynamicString<int32_t> ThereIsDataThatHas; // 326
extern StaticString WeAreHavingIssuesUploading; // 327

} // namespace Language
