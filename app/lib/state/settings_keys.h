#pragma once

#include "models/sync_window.h"

#include <QString>

namespace morvell::keys {

// Settings keys and the secure-store entry, as every earlier version stored them.
inline const QString kSyncWindowDays = QStringLiteral("sync_window_days");
inline const QString kExtractorModel = QStringLiteral("extractor_model");
inline const QString kAcctProvider = QStringLiteral("acct_provider");
inline const QString kAcctEmail = QStringLiteral("acct_email");
inline const QString kRefreshToken = QStringLiteral("refresh_token");
inline const QString kTaskSort = QStringLiteral("task_sort");
inline const QString kTaskSortStored = QStringLiteral("stored");
inline const QString kTaskSortDue = QStringLiteral("due_date");
// Whether the task list leaves out the done tasks ("on" or "off").
inline const QString kHideCompleted = QStringLiteral("hide_completed");
inline constexpr int kDefaultSyncWindowDays = kDefaultSyncWindow;
// Minutes between the timer resyncs of a REST account (0, 5, 15 or 60), whether tasks from live
// mail are announced on the desktop, and whether an announcement shows a task's text or only
// how many there are, for lock screens (each "on" or "off").
inline const QString kLivePollMinutes = QStringLiteral("live_poll_minutes");
inline const QString kLiveNotifications = QStringLiteral("live_notifications");
inline const QString kLiveNotificationText = QStringLiteral("live_notification_text");

} // namespace morvell::keys
