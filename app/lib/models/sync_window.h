#pragma once

#include <QList>
#include <QString>

#include <algorithm>
#include <array>

namespace morvell {

// How far back a sync fetches, in days: the only windows offered, by the settings, the screens
// and the companion alike.
inline constexpr std::array<int, 3> kSyncWindows{30, 90, 180};
inline constexpr int kDefaultSyncWindow = 90;

constexpr bool isSyncWindow(int days)
{
    return std::ranges::find(kSyncWindows, days) != kSyncWindows.end();
}

inline QList<int> syncWindowList()
{
    return QList<int>(kSyncWindows.begin(), kSyncWindows.end());
}

// "30, 90 or 180"; with `markDefault`, "30, 90 (default) or 180".
inline QString syncWindowChoicesText(bool markDefault)
{
    QString text;
    for (std::size_t i = 0; i < kSyncWindows.size(); ++i) {
        if (i > 0)
            text += i + 1 == kSyncWindows.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QString::number(kSyncWindows[i]);
        if (markDefault && kSyncWindows[i] == kDefaultSyncWindow)
            text += QStringLiteral(" (default)");
    }
    return text;
}

} // namespace morvell
