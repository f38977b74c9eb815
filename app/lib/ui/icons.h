#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// Code points of the Material Icons font (Debian fonts-material-design-icons-iconfont), by
// icon name.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    using QObject::QObject;
    QString family() const { return QStringLiteral("Material Icons"); }
    // The glyph of `name`, or an empty text for a name the font does not have here.
    Q_INVOKABLE static QString glyph(const QString &name);
};

} // namespace morvell
