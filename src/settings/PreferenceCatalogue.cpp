#include "settings/PreferenceCatalogue.h"

namespace Kestrion::Preferences {

PreferenceValue<bool> Autostart(false, "autostart", "Start application automatically");
PreferenceValue<bool> AlwaysOnTop(false, "always_on_top", "Compact mode main window always stays on top");
PreferenceValue<bool> ShowScreenshotNotification(true, "show_screenshot_notification",
                                                 "Show notification after screenshot was taken");
PreferenceValue<bool> ScreenshotNotificationSound(true, "screenshot_notification_sound", "Play sound");
PreferenceValue<bool> NotificationsStartStop(true, "notifications.start_stop",
                                             "Show notification after starting or stopping the timer");
PreferenceValue<bool> RemindersEnabled(false, "reminders.enabled",
                                       "Show notification if not tracking time during work hours");
PreferenceValue<int> RemindersMinutes(30, "reminders.minutes", "How long to wait before sending a tracking reminder");
PreferenceValue<int> RemindersStart(540, "reminders.start", "When to start sending reminders to work if not tracking");
PreferenceValue<int> RemindersEnd(1020, "reminders.end", "When to stop sending reminders to work if not tracking");
PreferenceValue<DaysOfTheWeek> RemindersDaysOfTheWeek(DaysOfTheWeek::None, "reminders.days_of_the_week",
                                                      "The days to send reminders");
PreferenceValue<ReminderNotificationStyle> RemindersNotificationStyle(ReminderNotificationStyle::Default,
                                                                      "reminders.notification_style",
                                                                      "What type of reminder notification to use");
PreferenceValue<TaskBarBehavior> TaskbarBehavior(TaskBarBehavior::Default, "taskbar_behavior",
                                                 "Allow removing application from taskbar or tray");
PreferenceValue<WindowCloseAction> MainWindowCloseAction(WindowCloseAction::Default, "main_window_close_action",
                                                         "How main window handles being closed");
PreferenceValue<bool> UseHelper(true, "use_helper", "Use background helper");

} // namespace Kestrion::Preferences
