#include "email_list_model.h"

#include "mail_text.h"
#include "state_binding.h"

namespace morvell {

EmailListModel::EmailListModel(QObject *parent) : KeyedListModel(parent)
{
}

void EmailListModel::setLists(MailLists *lists)
{
    if (!rebindState(m_lists, lists, this, &EmailListModel::refresh, {&MailLists::emailsChanged}))
        return;
    refresh();
    Q_EMIT listsChanged();
}

void EmailListModel::refresh()
{
    update(m_lists ? m_lists->emails() : QList<EmailMessage>());
}

bool EmailListModel::sameShown(const EmailMessage &a, const EmailMessage &b) const
{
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
    }
    return {};
}

QHash<int, QByteArray> EmailListModel::roleNames() const
{
    return {{EmailIdRole, "emailId"},    {SenderRole, "sender"},   {SenderNameRole, "senderName"},
            {InitialRole, "initial"},    {SubjectRole, "subject"}, {ShortDateRole, "shortDate"},
            {ExtractedRole, "extracted"}};
}

} // namespace morvell
