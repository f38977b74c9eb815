#include "cli_common.h"
#include "extract/due_date.h"

#include <QDate>
#include <QFile>
#include <cstdio>

namespace morvell::cli {

namespace {
// due --sent YYYY-MM-DD: due-date words on stdin, one phrase a line -> the resolved date or an
// empty line for each, so the answer lines pair up with the input lines.
QCoro::Task<int> due(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Resolves due-date words (one phrase a line on stdin) against the e-mail's day."));
    parser.addOption(
        {QStringLiteral("sent"), QStringLiteral("The day the e-mail was sent."), QStringLiteral("YYYY-MM-DD")});
    if (!parseOrFail(parser, args))
        co_return 2;
    const QDate sent = QDate::fromString(parser.value(QStringLiteral("sent")), Qt::ISODate);
    if (!sent.isValid()) {
        printError(QStringLiteral("due needs --sent with a date written YYYY-MM-DD"));
        co_return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        printError(QStringLiteral("cannot read stdin"));
        co_return 1;
    }
    for (;;) {
        // An empty read is the end of the input; an empty line still holds its line break.
        const QByteArray raw = in.readLine();
        if (raw.isEmpty())
            break;
        QString phrase = QString::fromUtf8(raw);
        while (phrase.endsWith(QLatin1Char('\n')) || phrase.endsWith(QLatin1Char('\r')))
            phrase.chop(1);
        const std::optional<QDate> date = resolveDueDate(phrase, sent);
        const QByteArray line = (date ? date->toString(Qt::ISODate).toLatin1() : QByteArray()) + '\n';
        // One answer per line as it comes, so a caller may feed the command line by line.
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    co_return 0;
}

const Registration registration("due", "due-date words on stdin -> the resolved dates", due);
} // namespace

} // namespace morvell::cli
