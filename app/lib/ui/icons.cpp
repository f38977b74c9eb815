/*
 * Maps icon names to single characters of a bundled icon font, and registers that font for the QML
 * side. The name table is built on first lookup and shared by glyph and names. family loads the
 * font from the module's resources the first time it is read, and returns the family name the font
 * database reports for it.
 */
#include "icons.h"

#include <QFontDatabase>
#include <QHash>

namespace morvell {

namespace {

const QHash<QString, char16_t> &codePoints()
{
    // This is a function-local static, so it is built on the first call and reused; glyph and
    // names read the same table.
    static const QHash<QString, char16_t> table = {
        {QStringLiteral("alternate_email"), 0xe0e6},
        {QStringLiteral("auto_awesome"), 0xe65f},
        {QStringLiteral("calendar_today"), 0xe935},
        {QStringLiteral("check_circle"), 0xe86c},
        {QStringLiteral("check_circle_outline"), 0xe92d},
        {QStringLiteral("checklist"), 0xe6b1},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("cloud_download"), 0xe2c0},
        {QStringLiteral("delete_outline"), 0xe92e},
        {QStringLiteral("drafts"), 0xe151},
        {QStringLiteral("error"), 0xe000},
        {QStringLiteral("error_outline"), 0xe001},
        {QStringLiteral("event"), 0xe878},
        {QStringLiteral("expand_less"), 0xe5ce},
        {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("folder_open"), 0xe2c8},
        {QStringLiteral("inbox"), 0xe156},
        {QStringLiteral("label_important_outline"), 0xe948},
        {QStringLiteral("label_outline"), 0xe893},
        {QStringLiteral("logout"), 0xe9ba},
        {QStringLiteral("mail"), 0xe158},
        {QStringLiteral("mail_outline"), 0xe0e1},
        {QStringLiteral("menu"), 0xe5d2},
        {QStringLiteral("person_outline"), 0xe7ff},
        {QStringLiteral("play_circle_outline"), 0xe039},
        {QStringLiteral("report_gmailerrorred"), 0xf052},
        {QStringLiteral("search"), 0xe8b6},
        {QStringLiteral("send"), 0xe163},
        {QStringLiteral("speed"), 0xe9e4},
        {QStringLiteral("star_border"), 0xe83a},
        {QStringLiteral("sync"), 0xe627},
        {QStringLiteral("task_alt"), 0xe2e6},
        {QStringLiteral("tune"), 0xe429},
    };
    return table;
}

// The font travels in the module's resources: an installed program cannot count on the
// system's icon font package being there.
QString loadFont()
{
    // addApplicationFont returns -1 when the resource cannot be loaded, and the family list for -1
    // is empty, so the fixed fallback name is returned instead.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/Morvell/fonts/MaterialIcons-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
}

} // namespace

QString Icons::family() const
{
    // Static, so the font is registered once however many times family is read.
    static const QString loaded = loadFont();
    return loaded;
}

QString Icons::glyph(const QString &name)
{
    const auto found = codePoints().constFind(name);
    // A known name becomes a one-character string; an unknown or empty name gives an empty string.
    return found == codePoints().cend() ? QString() : QString(QChar(*found));
}

QStringList Icons::names()
{
    // QHash keys come in no fixed order, so a caller that needs them sorted must sort them.
    return codePoints().keys();
}

} // namespace morvell
