// The desktop program: one window, the desktop platform services, then the application.
#include "main.h"
#include "platform/desktop_services.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Morvell"));
    QGuiApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Morvell Tasks"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    morvell::registerPlatformServices(morvell::desktopServices());

    QQuickView view;
    view.setTitle(QStringLiteral("Morvell Tasks"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1100, 760);
    view.setMinimumSize(QSize(360, 480));
    QObject::connect(view.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit);
    view.show();

    auto start = morvell::appMain(&view);
    return app.exec();
}
