// The desktop program: one window titled "morvell", the desktop platform services, then the
// application. Closing the window ends the program.
#include "first_frame_log.h"
#include "platform/core_dumps.h"
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "platform/local_time.h"
#include "startup.h"
#include "ui/theme.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

int main(int argc, char *argv[])
{
    morvell::disableCoreDumps();
    morvell::readLocalTimeZoneOnce();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Morvell"));
    QGuiApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    QGuiApplication::setApplicationVersion(QStringLiteral(MORVELL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("morvell-tasks"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    morvell::registerPlatformServices(morvell::desktopServices(std::make_shared<morvell::DesktopUrlOpener>()));

    QQuickView view;
    view.setTitle(QStringLiteral("morvell"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1100, 760);
    // The narrowest window at which the connect screen, the home screen's app bar and the
    // bottom navigation still fit without overlapping.
    view.setMinimumSize(QSize(400, 560));
    // Until the views load, the window shows the theme's background rather than a white flash.
    view.setColor(morvell::Theme::systemSurface());
    // Closing the window ends the program within two seconds, after a clean end of what runs.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const auto quit = [&view] { morvell::quitApp(&view, std::chrono::milliseconds(1500)); };
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, quit);
    QObject::connect(view.engine(), &QQmlEngine::quit, &app, quit);
    morvell::logFirstFrameIfAsked(view);
    view.show();

    auto start = morvell::appMain(&view);
    return app.exec();
}
