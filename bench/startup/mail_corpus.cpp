/*
 * Builds synthetic benchmark mail from the text files in the source tree's bench/corpus folder.
 * The constructor reads every file once into lists of senders, subjects, sentences and words.
 * message and task then draw from those lists with a generator seeded only by the index, so any
 * single item can be made alone and in any order. A message and its task share the id "bench-i".
 */
#include "mail_corpus.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace morvell;

namespace {

const QStringList kFirstNames = {
    QStringLiteral("Ana"),    QStringLiteral("Bjørn"), QStringLiteral("Chloé"), QStringLiteral("Dmitri"),
    QStringLiteral("Elif"),   QStringLiteral("Farid"), QStringLiteral("Grete"), QStringLiteral("Hiro"),
    QStringLiteral("Inès"),   QStringLiteral("Jonas"), QStringLiteral("Kasia"), QStringLiteral("Lars"),
    QStringLiteral("Mónica"), QStringLiteral("Noor"),  QStringLiteral("Olek"),  QStringLiteral("Priya"),
};
const QStringList kLastNames = {
    QStringLiteral("Abara"), QStringLiteral("Brandt"),  QStringLiteral("Costa"),    QStringLiteral("Dubois"),
    QStringLiteral("Eng"),   QStringLiteral("Fischer"), QStringLiteral("Grüner"),   QStringLiteral("Haddad"),
    QStringLiteral("Ito"),   QStringLiteral("Jansen"),  QStringLiteral("Kowalski"), QStringLiteral("Lindqvist"),
};

// The seed is the index times a fixed odd multiplier plus a salt, wrapping modulo 2^32: for i = 1
// and salt 1 it is 2654435762. message uses salt 1 and task uses salt 2, so the two items for one
// index draw from different sequences.
QRandomGenerator generatorFor(int i, int salt)
{
    return QRandomGenerator(quint32(i) * 2654435761u + quint32(salt));
}

template <class List> const auto &pick(QRandomGenerator &random, const List &list)
{
    return list.at(random.bounded(int(list.size())));
}

} // namespace

MailCorpus::MailCorpus()
{
    const QDir dir(QStringLiteral(MORVELL_SOURCE_DIR "/bench/corpus"));
    // Files are read in name order, so the lists, and with them what each draw lands on, stay the
    // same from run to run.
    for (const QString &name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        const qsizetype blank = text.indexOf(QStringLiteral("\n\n"));
        for (const QString &line : text.left(blank).split(u'\n')) {
            if (line.startsWith(QStringLiteral("From: ")))
                m_senders << line.mid(6);
            else if (line.startsWith(QStringLiteral("Subject: ")))
                m_subjects << line.mid(9);
        }
        // The lookbehind keeps the ., ? or ! with its sentence and splits only on the whitespace
        // after it.
        static const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.?!])\\s+"));
        for (const QString &sentence : text.mid(blank + 2).split(sentenceEnd, Qt::SkipEmptyParts))
            m_sentences << sentence.simplified();
    }
    static const QRegularExpression nonWord(QStringLiteral("\\W+"));
    for (const QString &sentence : std::as_const(m_sentences))
        m_words << sentence.split(nonWord, Qt::SkipEmptyParts);
    if (m_senders.isEmpty() || m_sentences.isEmpty())
        qFatal("no corpus in %s", qPrintable(dir.path()));
}

EmailMessage MailCorpus::message(const QString &account, int i, int count) const
{
    // All draws below come from this one generator in a fixed order, so adding, removing or
    // reordering a draw changes the content of every message.
    QRandomGenerator random = generatorFor(i, 1);
    const QString person = pick(random, kFirstNames) + u' ' + pick(random, kLastNames);
    EmailMessage m;
    m.id = QStringLiteral("bench-%1").arg(i);
    m.account = account;
    m.sender = random.bounded(3) == 0
                   ? pick(random, m_senders)
                   : QStringLiteral("%1 <%2@example.com>").arg(person, person.toLower().replace(u' ', u'.'));
    m.subject = pick(random, m_subjects);
    if (random.bounded(2) == 0)
        m.subject = QStringLiteral("Re: ") + m.subject + QStringLiteral(" (%1)").arg(pick(random, m_words));
    // Indices 7, 32, 57 and so on are large. They ask for 400 sentences, but the loop stops once
    // the body reaches 4000 characters, and they get an HTML part of at least 200,000 characters.
    const bool large = i % 25 == 7;
    QString body = QStringLiteral("Hi %1,\n\n").arg(pick(random, kFirstNames));
    const int sentences = large ? 400 : 2 + int(random.bounded(10));
    for (int s = 0; s < sentences && body.size() < 4000; ++s) {
        body += pick(random, m_sentences) + u' ';
        if (random.bounded(4) == 0)
            body += QStringLiteral("Ref %1-%2. ").arg(pick(random, m_words)).arg(random.bounded(10000));
    }
    // The greeting's closing name is added after the loop, so this left(4000) is what holds every
    // body at the cap.
    m.body = (body + QStringLiteral("\n\n") + person).left(4000);
    if (large) {
        QString html = QStringLiteral("<html><body>");
        while (html.size() < 200'000)
            html += QStringLiteral("<p style=\"margin:0 0 8px 0;font-family:Arial\">") + pick(random, m_sentences) +
                    QStringLiteral("</p>");
        m.html = html + QStringLiteral("</body></html>");
    }
    // Spreads 180 days in microseconds evenly over count messages, with message 0 the newest. With
    // count 2000 the step is 15,552,000,000,000 / 2000 = 7,776,000,000 µs, about 2 h 10 min. max
    // stops a zero count from dividing by zero.
    const qint64 step = 180LL * 86'400'000'000LL / std::max(count, 1);
    m.date = Timestamp::fromMicrosecondsSinceEpoch(1780000000000000LL - qint64(i) * step, true);
    return m;
}

Task MailCorpus::task(const QString &account, int i, bool isTask) const
{
    QRandomGenerator random = generatorFor(i, 2);
    Task t;
    t.emailId = QStringLiteral("bench-%1").arg(i);
    t.account = account;
    t.isTask = isTask;
    // Rows that are not tasks keep only the id, the account and the false flag.
    if (isTask) {
        t.description = pick(random, m_sentences).left(90);
        t.projectName = QStringLiteral("Project %1").arg(pick(random, m_words));
        t.assignee = QStringLiteral("me");
        t.assigner = pick(random, kFirstNames) + u' ' + pick(random, kLastNames);
        // The day cycles from 1 to 28 and is zero-padded to two digits, so i = 30 gives day 03.
        t.dueDate = QStringLiteral("2026-12-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        t.done = random.bounded(5) == 0;
    }
    return t;
}
