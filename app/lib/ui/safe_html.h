#pragma once

#include <QString>

namespace morvell {

// E-mail HTML made safe to show: the text, links and basic styling stay; every reference that
// would be fetched (images, style sheets, background images) is dropped, so rendering the
// result asks nothing from the network or the disk. Scripts never run in Qt's rich text.
QString safeHtml(const QString &html);

} // namespace morvell
