/*
 * Keeps one light or dark colour scheme built from a fixed seed and paints it onto registered
 * Quick windows and their attached style objects. The brightness comes from setDark or, while
 * following is on, from the system appearance, which the application event filter re-reads.
 */
#include "theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace morvell {

Theme::Theme(QObject *parent) : QObject(parent)
{
    apply(systemIsDark());
    if (qApp)
        qApp->installEventFilter(this);
}

bool Theme::systemIsDark()
{
    // MORVELL_THEME, when set, overrides the system: only the value "dark" gives dark, and any
    // other value gives light.
    if (qEnvironmentVariableIsSet("MORVELL_THEME"))
        return qEnvironmentVariable("MORVELL_THEME") == QLatin1String("dark");
    const QPalette palette = QGuiApplication::palette();
    // Dark when the window background is less light than its text, as with lightness 30 against
    // 220.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor Theme::systemSurface()
{
    return ColorScheme::fromSeed(kSeed, systemIsDark()).surface;
}

void Theme::styleWindowOf(QObject *itemStyle)
{
    // The style object is expected as the child of a QQuickItem; any other parent leaves nothing
    // styled.
    auto *item = itemStyle ? qobject_cast<QQuickItem *>(itemStyle->parent()) : nullptr;
    if (!item)
        return;
    const QMetaObject *styleType = itemStyle->metaObject();
    if (item->window())
        styleWindow(item->window(), styleType);
    // A view's root is put into its window only after it is complete.
    connect(item, &QQuickItem::windowChanged, this,
            [this, styleType](QQuickWindow *window) { styleWindow(window, styleType); });
}

void Theme::styleWindow(QQuickWindow *window, const QMetaObject *styleType)
{
    if (!window)
        return;
    // Creates the window's attached object of the same attached type as the given style, if it
    // does not exist yet.
    QObject *style = qmlAttachedPropertiesObject(window, qmlAttachedPropertiesFunction(window, styleType), true);
    if (!style)
        return;
    // A window is registered once, however many items ask for it.
    for (const StyledWindow &styled : std::as_const(m_windows))
        if (styled.window == window)
            return;
    m_windows.append({window, style});
    paintWindows();
}

void Theme::paintWindows()
{
    // The style's own defaults would be a white dialog with pink buttons in either brightness.
    enum MaterialTheme { Light = 0, Dark = 1 };
    m_windows.removeIf([](const StyledWindow &styled) { return !styled.window || !styled.style; });
    for (const StyledWindow &styled : std::as_const(m_windows)) {
        styled.window->setColor(m_scheme.surface);
        styled.style->setProperty("theme", m_dark ? Dark : Light);
        styled.style->setProperty("primary", m_scheme.primary);
        styled.style->setProperty("accent", m_scheme.primary);
        styled.style->setProperty("background", m_scheme.surface);
        styled.style->setProperty("foreground", m_scheme.onSurface);
    }
}

void Theme::setDark(bool dark)
{
    // An explicit choice stops following the system; schemeChanged is still sent when only the
    // mode changed.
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
    // The call is skipped only when the brightness is unchanged and a scheme with a valid primary
    // already exists.
    if (dark == m_dark && m_scheme.primary.isValid())
        return;
    m_dark = dark;
    m_scheme = ColorScheme::fromSeed(kSeed, dark);
    paintWindows();
    Q_EMIT schemeChanged();
}

} // namespace morvell
