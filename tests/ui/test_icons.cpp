/*
 * Checks that Icon draws from a font the application supplies, not from the system's icon font. It
 * first proves that family is absent. It then builds an Icon from QML and reads the family its
 * font names. That family must be installed and hold a glyph for every name in Icons::names().
 */
#include "icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRawFont>
#include <QTest>

using namespace morvell;

// Runs with a font configuration that hides the system's icon font package (see tests.cmake).
class TestIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconsDrawWithoutTheFontPackage()
    {
        // Only meaningful under the test font configuration; with the system font visible, passing
        // glyph checks would prove nothing.
        QVERIFY2(!QFontDatabase::families().contains(QStringLiteral("Material Icons")),
                 "the system's icon font is visible: this suite must run with fonts-without-icons.conf");

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Morvell\nIcon { name: \"sync\" }", QUrl());
        std::unique_ptr<QObject> icon(component.create());
        QVERIFY2(icon, qPrintable(component.errorString()));
        const QString family = icon->property("font").value<QFont>().family();
        QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family));

        QFont font(family);
        font.setPixelSize(24);
        const QRawFont raw = QRawFont::fromFont(font);
        // fromFont can fall back to another family, so this ensures the coverage checks below test
        // the icon font itself.
        QCOMPARE(raw.familyName(), family);
        for (const QString &name : Icons::names()) {
            const QString glyph = Icons::glyph(name);
            QVERIFY2(raw.supportsCharacter(glyph.at(0)), qPrintable(name));
        }
    }
};

QTEST_MAIN(TestIcons)
#include "test_icons.moc"
