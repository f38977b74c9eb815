// Measures how responsive the window stays while the sample inbox is loaded and extracted:
// the gaps between rendered frames and how late a 10 ms timer on the GUI thread fires.
// Usage: frame_times [--close-after-ms N]   (run through bench/ui/run, which sets up a fresh
// home folder and the model). With --close-after-ms the window is closed mid-run, as a user
// would, and the program reports whether the close ended cleanly.
// frame_times --scroll [--scroll-step PX] instead opens the stored mail of the home folder (filled
// by bench_startup_db), shows the inbox and scrolls it from top to bottom by PX each frame, as a
// long flick would, and prints the time each frame took from the scroll step to the frame shown.
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "startup.h"
#include "state/app_state.h"
#include "ui/closed_network.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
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

QQuickItem *homeOf(QQuickItem *item)
{
    while (item && !item->property("tabIndex").isValid())
        item = item->parentItem();
    return item;
}

// Scrolls the inbox list by `step` pixels after each shown frame until its end, timing each
// frame from its step to its swap (delegates made, laid out and drawn).
int scrollInbox(QGuiApplication &app, QQuickView &view, QElapsedTimer &clock, double step)
{
    QPointer<QQuickItem> list;
    QList<qint64> frameTimes;
    qint64 stepAt = -1;
    int rows = 0;
    const auto nextStep = [&] {
        if (list->property("atYEnd").toBool()) {
            app.quit();
            return;
        }
        stepAt = clock.elapsed();
        list->setProperty("contentY", list->property("contentY").toDouble() + step);
    };
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&] {
        if (stepAt < 0)
            return;
        frameTimes << clock.elapsed() - stepAt;
        stepAt = -1;
        QTimer::singleShot(0, &app, nextStep);
    });
    QTimer waiting;
    waiting.setInterval(50);
    QObject::connect(&waiting, &QTimer::timeout, &app, [&] {
        QQuickItem *root = view.rootObject();
        QQuickItem *found = root ? root->findChild<QQuickItem *>(QStringLiteral("emailList")) : nullptr;
        if (!found)
            return;
        if (QQuickItem *home = homeOf(found); home && home->property("tabIndex").toInt() != 1)
            home->setProperty("tabIndex", 1);
        auto *state = root->property("appState").value<morvell::AppState *>();
        if (!state || state->lists()->emailCount() == 0 || found->property("count").toInt() == 0)
            return;
        waiting.stop();
        list = found;
        rows = found->property("count").toInt();
        std::printf("inbox rows: %d, %g px per frame\n", rows, step);
        clock.restart();
        nextStep();
    });
    clock.start();
    waiting.start();
    const int rc = app.exec();
    print("scroll frame times", frameTimes);
    std::printf("scrolled %d rows in %lld ms, exit code %d\n", rows, static_cast<long long>(clock.elapsed()), rc);
    return rc;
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
    QCommandLineOption scroll(QStringLiteral("scroll"), QStringLiteral("Scroll the stored inbox top to bottom."));
    QCommandLineOption scrollStep(QStringLiteral("scroll-step"), QStringLiteral("Pixels per frame (600)."),
                                  QStringLiteral("PX"), QStringLiteral("600"));
    parser.addOption(scroll);
    parser.addOption(scrollStep);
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
    if (parser.isSet(scroll))
        return scrollInbox(app, view, clock, parser.value(scrollStep).toDouble());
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
