/*
 * Presents the e-mails that MailLists currently shows as rows keyed by e-mail id, with display
 * roles derived in data. refresh picks how the rows change: a full replace when the followed
 * search text changes, a single row moved when MailLists reports one row change, and a keyed
 * update otherwise. While a search is shown, MatchMarks turns the subject and sender name into
 * styled text with the matched words marked.
 */
#include "email_list_model.h"

#include "mail_text.h"
#include "state_binding.h"

namespace morvell {

EmailListModel::EmailListModel(QObject *parent) : KeyedListModel(parent)
{
}

void EmailListModel::setLists(MailLists *lists)
{
    // When rebindState returns false, nothing is refreshed and listsChanged is not emitted.
    if (!rebindState(m_lists, lists, this, &EmailListModel::refresh, {&MailLists::shownEmailsChanged}))
        return;
    refresh();
    Q_EMIT listsChanged();
}

void EmailListModel::refresh()
{
    // Both the marks and the rows are reset from empty inputs.
    if (!m_lists) {
        m_marks.follow({});
        update({});
        return;
    }
    // Another search's answer, or the whole list again after one: a list of its own, whose
    // differences from the last one a user does not follow row by row.
    if (m_marks.follow(m_lists->shownSearchText()))
        replaceAll(m_lists->shownEmails());
    else if (const auto change = m_lists->shownRowChange())
        updateOne(change->removedAt, change->insertedAt, m_lists->shownEmails());
    else
        update(m_lists->shownEmails());
}

bool EmailListModel::sameShown(const EmailMessage &a, const EmailMessage &b) const
{
    // Only the fields data reads are compared; id is left out since keyOf already returns it.
    return a.sender == b.sender && a.subject == b.subject && a.date == b.date && a.extracted == b.extracted;
}

QVariant EmailListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailMessage &email = rows().at(index.row());
    switch (role) {
    case EmailIdRole:
        return email.id;
    case SenderRole:
        return email.sender;
    case SenderNameRole:
        return senderName(email.sender);
    case InitialRole:
        return senderInitial(email.sender);
    case Qt::DisplayRole:
    case SubjectRole:
        return email.subject;
    case ShortDateRole:
        return shortDate(email.date);
    case ExtractedRole:
        return email.extracted;
    case SubjectMarksRole:
        return m_marks.marked(email.subject);
    case SubtitleMarksRole: {
        const QString name = m_marks.marked(senderName(email.sender));
        // The separator and date are plain text, so they are HTML-escaped before joining the
        // already styled name. An unmarked name comes back empty, and the whole subtitle stays
        // empty with it.
        return name.isEmpty() ? name : name + (QStringLiteral(" \u00b7 ") + shortDate(email.date)).toHtmlEscaped();
    }
    }
    return {};
}

QHash<int, QByteArray> EmailListModel::roleNames() const
{
    return {{EmailIdRole, "emailId"},
            {SenderRole, "sender"},
            {SenderNameRole, "senderName"},
            {InitialRole, "initial"},
            {SubjectRole, "subject"},
            {ShortDateRole, "shortDate"},
            {ExtractedRole, "extracted"},
            {SubjectMarksRole, "subjectMarks"},
            {SubtitleMarksRole, "subtitleMarks"}};
}

} // namespace morvell
