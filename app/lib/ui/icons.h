#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// Code points of the Material Icons font, by icon name. The font file (Apache 2.0, from Debian's
// fonts-material-design-icons-iconfont at build time) is compiled into the module and
// registered on first use.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    using QObject::QObject;
    QString family() const;
    // The glyph of `name`, or an empty text for a name the font does not have here.
    Q_INVOKABLE static QString glyph(const QString &name);
    // Every name `glyph` knows.
    static QStringList names();
};

} // namespace morvell
