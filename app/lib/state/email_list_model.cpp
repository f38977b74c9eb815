/*
 * Feeds the e-mail rows to the views through roles, computing the sender's name, initial, short
 * date and marked texts on each read rather than storing them. `show` keeps the body snippets and
 * chooses how the rows follow the new list: a full reset when `m_marks.follow` reports a new
 * search, a single-row change when one is given, or the keyed `update` otherwise. The marks and
 * snippets it stores are what later `data` calls read.
 */
#include "email_list_model.h"

#include "state/mail_text.h"

namespace morvell {

EmailListModel::EmailListModel(QObject *parent) : KeyedListModel(parent)
{
}

void EmailListModel::show(const QList<EmailMessage> &emails, const QString &searchText, std::optional<RowChange> change,
                          const QHash<QString, QString> &snippets)
{
    m_snippets = snippets;
    // Another search's answer, or the whole list again after one: a list of its own, whose
    // differences from the last one a user does not follow row by row.
    if (m_marks.follow(searchText))
        replaceAll(emails);
    else if (change)
        updateOne(*change, emails);
    else
        update(emails);
}

// Only the fields `data` shows are compared. A row differing elsewhere is still stored by
// `update`, but it raises no dataChanged.
bool EmailListModel::sameShown(const EmailMessage &a, const EmailMessage &b) const
{
    return a.sender == b.sender && a.subject == b.subject && a.date == b.date && a.extracted == b.extracted &&
           a.preview == b.preview;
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
        // The name is styled text, so the separator and date are escaped before being joined to
        // it. An empty marked name (nothing matched) leaves the whole subtitle empty.
        return name.isEmpty() ? name : name + (QStringLiteral(" \u00b7 ") + shortDate(email.date)).toHtmlEscaped();
    }
    case PreviewRole:
        return email.preview.simplified();
    case PreviewMarksRole: {
        const auto snippet = m_snippets.constFind(email.id);
        // The snippet shows only when there is one for this id and both the subject and sender
        // marks are empty.
        if (snippet == m_snippets.cend() || !m_marks.marked(email.subject).isEmpty() ||
            !m_marks.marked(senderName(email.sender)).isEmpty())
            return QString();
        return m_marks.marked(snippet->simplified());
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
            {SubtitleMarksRole, "subtitleMarks"},
            {PreviewRole, "preview"},
            {PreviewMarksRole, "previewMarks"}};
}

} // namespace morvell
