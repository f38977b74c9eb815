// Measures how responsive the window stays while the sample inbox is loaded and extracted:
// the gaps between rendered frames and how late a 10 ms timer on the GUI thread fires.
// Usage: frame_times [--close-after-ms N]   (run through bench/ui/run, which sets up a fresh
// home folder and the model). With --close-after-ms the window is closed mid-run, as a user
// would, and the program reports whether the close ended cleanly.
#include "main.h"
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "state/app_state.h"
#include "ui/closed_network.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

void print(const char *name, QList<qint64> values)
{
    if (values.isEmpty()) {
        std::printf("%s: none\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[qMin(values.size() - 1, qsizetype(q * values.size()))]; };
    std::printf("%s: n=%lld median=%lld ms p99=%lld ms max=%lld ms\n", name, static_cast<long long>(values.size()),
                static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
                static_cast<long long>(values.last()));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Morvell"));
    QGuiApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCommandLineParser parser;
    QCommandLineOption closeAfter(QStringLiteral("close-after-ms"), QStringLiteral("Close the window after N ms."),
                                  QStringLiteral("N"));
    parser.addOption(closeAfter);
    parser.process(app);

    morvell::registerPlatformServices(morvell::desktopServices(std::make_shared<morvell::DesktopUrlOpener>()));
    QQuickView view;
    view.setTitle(QStringLiteral("morvell"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1100, 760);
    morvell::closeEngineNetwork(*view.engine());
    view.show();
    auto start = morvell::appMain(&view);

    QElapsedTimer clock;
    QList<qint64> frameGaps, timerLateness;
    qint64 lastFrame = -1, lastTick = -1;
    bool measuring = false, started = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.elapsed();
        if (measuring && lastFrame >= 0)
            frameGaps << now - lastFrame;
        lastFrame = now;
    });
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (measuring && lastTick >= 0)
            timerLateness << qMax<qint64>(0, now - lastTick - 10);
        lastTick = now;
        auto *root = view.rootObject();
        auto *state = root ? root->property("appState").value<morvell::AppState *>() : nullptr;
        if (!state)
            return;
        if (!started) {
            started = true;
            measuring = true;
            state->startSampleInbox();
            if (parser.isSet(closeAfter))
                QTimer::singleShot(parser.value(closeAfter).toInt(), &view, &QQuickView::close);
            return;
        }
        if (!state->sync()->busy()) {
            std::printf("final status: %s\n", qPrintable(state->sync()->statusText()));
            app.quit();
        }
    });
    clock.start();
    ticker.start();
    const int rc = app.exec();
    print("frame gaps", frameGaps);
    print("10 ms timer lateness", timerLateness);
    std::printf("event loop ended after %lld ms, exit code %d\n", static_cast<long long>(clock.elapsed()), rc);
    return rc;
}
