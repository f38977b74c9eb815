#pragma once

#include "models/email_message.h"
#include "models/task.h"

#include <QStringList>

// Synthetic mail for the benchmarks, made of the senders, subjects and sentences of bench/corpus
// with names, numbers and words mixed in, so that each message differs as real mail does. Message
// `i` is the same on every run. Most are short; one in 25 is large (a body at the 4000-character
// cap and an HTML part of about 200 KB).
class MailCorpus {
public:
    MailCorpus();

    // Message `i` of `count`, spread newest first over the 180 days before a fixed day.
    morvell::EmailMessage message(const QString &account, int i, int count) const;
    // The extraction result of message `i`: a task when `isTask`, else a row that only marks it
    // examined.
    morvell::Task task(const QString &account, int i, bool isTask) const;

private:
    QStringList m_senders;
    QStringList m_subjects;
    QStringList m_sentences;
    QStringList m_words;
};
