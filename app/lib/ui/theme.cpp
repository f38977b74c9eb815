#include "theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace morvell {

Theme::Theme(QObject *parent) : QObject(parent)
{
    apply(systemIsDark());
    if (qApp)
        qApp->installEventFilter(this);
}

bool Theme::systemIsDark()
{
    if (qEnvironmentVariableIsSet("MORVELL_THEME"))
        return qEnvironmentVariable("MORVELL_THEME") == QLatin1String("dark");
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void Theme::setDark(bool dark)
{
    const bool wasFollowing = m_followsSystem;
    m_followsSystem = false;
    if (dark != m_dark)
        apply(dark);
    else if (wasFollowing)
        Q_EMIT schemeChanged();
}

void Theme::setFollowsSystem(bool follow)
{
    m_followsSystem = follow;
    if (follow)
        apply(systemIsDark());
    else
        Q_EMIT schemeChanged();
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // The platform announces a new appearance as a palette or theme change of the application.
    if (m_followsSystem && watched == qApp &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        apply(systemIsDark());
    return QObject::eventFilter(watched, event);
}

void Theme::apply(bool dark)
{
    if (dark == m_dark && m_scheme.primary.isValid())
        return;
    m_dark = dark;
    m_scheme = ColorScheme::fromSeed(kSeed, dark);
    Q_EMIT schemeChanged();
}

} // namespace morvell
