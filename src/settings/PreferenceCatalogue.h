// The desktop client's preferences: start-up, window, notification and reminder behaviour. This system only
// stores them (and the configurator writes administrator values for them); the desktop client interprets them.
// The backend's preferences are declared with the framework in settings/Preferences.h.
#pragma once
#include "settings/PreferenceValue.h"

namespace Kestrion::Preferences {

// Stored and read as their integer value; the desktop client gives the values their meaning. Only the
// configurator checks a range: 0-127, 0-1, 0-2 and 0-2.
enum class DaysOfTheWeek : int { None = 0 };
enum class ReminderNotificationStyle : int { Default = 0 };
enum class TaskBarBehavior : int { Default = 0 };
enum class WindowCloseAction : int { Default = 0 };

extern PreferenceValue<bool> Autostart; // "autostart"
extern PreferenceValue<bool> AlwaysOnTop; // "always_on_top"
extern PreferenceValue<bool> ShowScreenshotNotification; // "show_screenshot_notification"
extern PreferenceValue<bool> ScreenshotNotificationSound; // "screenshot_notification_sound"
extern PreferenceValue<bool> NotificationsStartStop; // "notifications.start_stop"
extern PreferenceValue<bool> RemindersEnabled; // "reminders.enabled"
extern PreferenceValue<int> RemindersMinutes; // "reminders.minutes"
extern PreferenceValue<int> RemindersStart; // "reminders.start", minutes after midnight
extern PreferenceValue<int> RemindersEnd; // "reminders.end", minutes after midnight
extern PreferenceValue<DaysOfTheWeek> RemindersDaysOfTheWeek; // "reminders.days_of_the_week"
extern PreferenceValue<ReminderNotificationStyle> RemindersNotificationStyle; // "reminders.notification_style"
extern PreferenceValue<TaskBarBehavior> TaskbarBehavior; // "taskbar_behavior"
extern PreferenceValue<WindowCloseAction> MainWindowCloseAction; // "main_window_close_action"
extern PreferenceValue<bool> UseHelper; // "use_helper"

} // namespace Kestrion::Preferences
