#pragma once

#include <QString>

namespace morvell {

// Where the program's shipped assets are: $MORVELL_ASSETS_DIR when set (tests); else, for a
// program that runs from its build tree, the source tree's app/assets; then its share folder
// (share/morvell-tasks/assets beside bin/), then an "assets" folder next to the program. Returns
// the full path of `relative` under the first folder holding it, or under the first candidate
// when none does.
QString assetPath(const QString &relative);
// Whether `path` lies in the assets an installed program ships (share/morvell-tasks/assets).
bool isInstalledAsset(const QString &path);

// Copies `source` to `target` through a temporary file in the target's folder that is renamed
// into place once it is complete and flushed, so an interrupted copy never sits under the
// target's name. The copy and any folder made for it are private to the user; the copy gets the
// source's modification time. Throws Failure.
void copyIntoPlace(const QString &source, const QString &target);

} // namespace morvell
