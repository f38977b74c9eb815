// Times a search as a person sees it: from a key pressed in the search field of the real window
// to the first frame shown with the rows of that text's answer, over the program's own database
// (filled by bench_startup_db). Each key is pressed once the frame for the last one is shown.
// Prints the median, 95th percentile and slowest of the whole, and of its parts: key to answer
// (pause and database), answer into the list models and their views (a reset makes the rows'
// delegates again), then the frame (layout, painting).
#include "platform/desktop_services.h"
#include "platform/desktop_url_opener.h"
#include "startup.h"
#include "state/app_state.h"
#include "state/mail_search.h"
#include "ui/theme.h"

#include <QAbstractItemModel>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace morvell;

namespace {

// As in the keystroke benchmark: words of the benchmark mail, a misspelt one, one that is
// nowhere, accents typed and left out, two words.
const QStringList kQueries = {
    QStringLiteral("integration"), QStringLiteral("staging export"), QStringLiteral("thursday"),
    QStringLiteral("calendar"),    QStringLiteral("grüner"),         QStringLiteral("chloe"),
    QStringLiteral("invoice"),     QStringLiteral("zebrafish"),
};

struct Figures {
    QList<double> ms;

    void print(const char *what) const
    {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty())
            return;
        const auto at = [&](double q) { return sorted.at(qsizetype(q * double(sorted.size() - 1))); };
        std::printf("%s: %lld keys, median %.1f ms, p95 %.1f ms, slowest %.1f ms\n", what, qint64(sorted.size()),
                    at(0.5), at(0.95), sorted.last());
    }
};

// Runs the event loop until `done` or `limitMs` passed; false on the limit.
template <class Done> bool waitFor(Done done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Counts the frames shown; `mark()` asks for the number of the first frame synchronised after it.
class FrameWatch {
public:
    explicit FrameWatch(QQuickWindow &window)
    {
        QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &window,
            [this] {
                int asked = 1;
                m_state.compare_exchange_strong(asked, 2);
            },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [this] {
                int synced = 2;
                if (m_state.compare_exchange_strong(synced, 3))
                    m_shownAt.store(m_clock.nsecsElapsed());
            },
            Qt::DirectConnection);
        m_clock.start();
    }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    void mark() { m_state.store(1); }
    bool shown() const { return m_state.load() == 3; }
    qint64 shownAt() const { return m_shownAt.load(); }

private:
    QElapsedTimer m_clock;
    std::atomic<int> m_state{0};
    std::atomic<qint64> m_shownAt{0};
};

// A key as the keyboard gives it to the window: its code and the character it types.
void typeKey(QQuickView &view, QChar c)
{
    const int code = c == u' '                  ? int(Qt::Key_Space)
                     : (c >= u'a' && c <= u'z') ? int(Qt::Key_A) + (c.unicode() - u'a')
                                                : int(Qt::Key_unknown);
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
    QGuiApplication::sendEvent(&view, &press);
    QGuiApplication::sendEvent(&view, &release);
}

int run(QQuickView &view, int rounds, bool inbox)
{
    AppState *state = nullptr;
    // The home screen is made again when the session settles: the field is looked up each time.
    const auto field = [&view] {
        return view.rootObject() ? view.rootObject()->findChild<QQuickItem *>(QStringLiteral("searchField")) : nullptr;
    };
    const bool started = waitFor(
        [&] {
            state = view.findChild<AppState *>(QString(), Qt::FindDirectChildrenOnly);
            return state && field() && state->lists()->emailCount() > 0;
        },
        30000);
    if (!started) {
        std::fprintf(stderr, "the home screen with stored e-mails did not come\n");
        return 1;
    }
    MailSearch *search = state->search();
    FrameWatch frames(view);
    QTest::qWait(1000);
    // Shortcuts go to the active window only.
    view.requestActivate();
    if (!QTest::qWaitForWindowActive(&view))
        std::fprintf(stderr, "the window is not active\n");
    if (inbox)
        QTest::keyClick(&view, Qt::Key_2, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QTest::qWait(300);
    if (!field() || !field()->hasActiveFocus()) {
        std::fprintf(stderr, "the search field did not open\n");
        return 1;
    }

    Figures whole;
    Figures toAnswer;
    Figures toLists;
    Figures toFrame;
    qint64 answeredAt = -1;
    // When the lists began to take the answer: what comes before is the search itself.
    qint64 listsAt = -1;
    const auto listsBegin = [&] {
        if (listsAt < 0)
            listsAt = frames.now();
    };
    for (QAbstractItemModel *model : {static_cast<QAbstractItemModel *>(state->lists()->emailModel()),
                                      static_cast<QAbstractItemModel *>(state->lists()->taskModel())}) {
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &view, listsBegin);
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &view, listsBegin);
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, &view, listsBegin);
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, &view, listsBegin);
        QObject::connect(model, &QAbstractItemModel::dataChanged, &view, listsBegin);
    }
    QObject::connect(search, &MailSearch::answerChanged, &view, [&] {
        if (search->answer() && search->answer()->text == search->text() && answeredAt < 0) {
            answeredAt = frames.now();
            frames.mark();
            // The answer may show the same rows as before; the frame is asked for anyway.
            view.update();
        }
    });
    // The first round warms the caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (const QString &query : kQueries) {
            for (const QChar c : query) {
                answeredAt = -1;
                listsAt = -1;
                const qint64 pressed = frames.now();
                typeKey(view, c);
                if (!waitFor([&] { return answeredAt >= 0 && frames.shown(); }, 5000)) {
                    std::fprintf(stderr, "no frame for \"%s\"\n", qPrintable(search->text()));
                    return 1;
                }
                if (round == 0)
                    continue;
                whole.ms << double(frames.shownAt() - pressed) / 1e6;
                if (listsAt < 0)
                    listsAt = answeredAt;
                toAnswer.ms << double(listsAt - pressed) / 1e6;
                toLists.ms << double(answeredAt - listsAt) / 1e6;
                toFrame.ms << double(frames.shownAt() - answeredAt) / 1e6;
                // About the pace of quick typing.
                QTest::qWait(120);
            }
            field()->setProperty("text", QString());
            QTest::qWait(300);
        }
    }
    std::printf("%d e-mails, %s tab\n", state->lists()->emailCount(), inbox ? "Inbox" : "Tasks");
    whole.print("key to repainted list");
    toAnswer.print("  key to answer (pause, database)");
    toLists.print("  answer into the lists and their views");
    toFrame.print("  then to the frame shown (layout, painting)");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Morvell"));
    QGuiApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    registerPlatformServices(desktopServices(std::make_shared<DesktopUrlOpener>()));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times search keys to the repainted list in the window."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("rounds"), QStringLiteral("Rounds over the queries (default 2)."), QStringLiteral("N"),
         QStringLiteral("2")},
        {QStringLiteral("tasks"), QStringLiteral("Type over the Tasks tab instead of the Inbox.")},
    });
    parser.process(app);

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1100, 760);
    view.setColor(Theme::systemSurface());
    view.show();
    auto start = appMain(&view);
    const int rc =
        run(view, std::max(1, parser.value(QStringLiteral("rounds")).toInt()), !parser.isSet(QStringLiteral("tasks")));
    // The start's own end (the live connection, the model) is not waited for.
    std::fflush(stdout);
    std::_Exit(rc);
}
