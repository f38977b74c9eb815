#pragma once

#include "color_scheme.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// The app's colours for QML: the scheme of the seed #4F46E5 in the brightness the system
// asks for, or the one set from QML (which stops following the system).
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY schemeChanged)
    Q_PROPERTY(bool followsSystem READ followsSystem WRITE setFollowsSystem NOTIFY schemeChanged)
    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor primary READ primary NOTIFY schemeChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY schemeChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY schemeChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY schemeChanged)
    Q_PROPERTY(QColor error READ error NOTIFY schemeChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY schemeChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY schemeChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY schemeChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY schemeChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY schemeChanged)
    Q_PROPERTY(QColor success READ success NOTIFY schemeChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY schemeChanged)
    // E-mail HTML is written for a light page and keeps its own text colours, so it is drawn on
    // the light scheme's surface in both brightnesses, with that scheme's text and link colours.
    Q_PROPERTY(QColor paper READ paper CONSTANT)
    Q_PROPERTY(QColor onPaper READ onPaper CONSTANT)
    Q_PROPERTY(QColor paperLink READ paperLink CONSTANT)

public:
    static inline const QColor kSeed = QColor(0x4F, 0x46, 0xE5);

    explicit Theme(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool followsSystem() const { return m_followsSystem; }
    void setFollowsSystem(bool follow);
    QColor seed() const { return kSeed; }
    const ColorScheme &scheme() const { return m_scheme; }
    // Whether the system's palette is a dark one.
    static bool systemIsDark();
    // The background of the scheme the system asks for, for a window before its views load.
    static QColor systemSurface();

    // Gives the window of an item this theme, now or once the item is in one: its background,
    // and the style of its popups and dialogs, which live in the window's overlay outside every
    // themed item. `itemStyle` is the item's Material attached object; the window gets one of
    // the same kind.
    Q_INVOKABLE void styleWindowOf(QObject *itemStyle);

    QColor primary() const { return m_scheme.primary; }
    QColor onPrimary() const { return m_scheme.onPrimary; }
    QColor primaryContainer() const { return m_scheme.primaryContainer; }
    QColor onPrimaryContainer() const { return m_scheme.onPrimaryContainer; }
    QColor secondary() const { return m_scheme.secondary; }
    QColor secondaryContainer() const { return m_scheme.secondaryContainer; }
    QColor onSecondaryContainer() const { return m_scheme.onSecondaryContainer; }
    QColor tertiary() const { return m_scheme.tertiary; }
    QColor error() const { return m_scheme.error; }
    QColor onError() const { return m_scheme.onError; }
    QColor errorContainer() const { return m_scheme.errorContainer; }
    QColor onErrorContainer() const { return m_scheme.onErrorContainer; }
    QColor surface() const { return m_scheme.surface; }
    QColor onSurface() const { return m_scheme.onSurface; }
    QColor surfaceVariant() const { return m_scheme.surfaceVariant; }
    QColor onSurfaceVariant() const { return m_scheme.onSurfaceVariant; }
    QColor surfaceContainerLow() const { return m_scheme.surfaceContainerLow; }
    QColor surfaceContainer() const { return m_scheme.surfaceContainer; }
    QColor surfaceContainerHigh() const { return m_scheme.surfaceContainerHigh; }
    QColor surfaceContainerHighest() const { return m_scheme.surfaceContainerHighest; }
    QColor outline() const { return m_scheme.outline; }
    QColor outlineVariant() const { return m_scheme.outlineVariant; }
    QColor success() const { return m_scheme.success; }
    QColor warning() const { return m_scheme.warning; }
    QColor paper() const { return m_light.surface; }
    QColor onPaper() const { return m_light.onSurface; }
    QColor paperLink() const { return m_light.primary; }

Q_SIGNALS:
    void schemeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool dark);
    void styleWindow(QQuickWindow *window, const QMetaObject *styleType);
    void paintWindows();

    struct StyledWindow {
        QPointer<QQuickWindow> window;
        QPointer<QObject> style;
    };
    QList<StyledWindow> m_windows;

    bool m_followsSystem = true;
    bool m_dark = false;
    ColorScheme m_scheme;
    const ColorScheme m_light = ColorScheme::fromSeed(kSeed, false);
};

} // namespace morvell
