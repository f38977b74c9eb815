#pragma once

#include "keyed_list_model.h"
#include "match_marks.h"
#include "state/mail_lists.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// The e-mails the lists show: the selected label's newest first, or a search's answer with the
// matched words marked.
class EmailListModel : public KeyedListModel<EmailMessage> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::MailLists *lists READ lists WRITE setLists NOTIFY listsChanged)

public:
    enum Role {
        EmailIdRole = Qt::UserRole + 1,
        SenderRole,
        SenderNameRole,
        InitialRole,
        SubjectRole,
        ShortDateRole,
        ExtractedRole,
        // Styled text with the matched words in bold, or empty while there is nothing to mark.
        SubjectMarksRole,
        SubtitleMarksRole,
    };
    Q_ENUM(Role)

    explicit EmailListModel(QObject *parent = nullptr);

    MailLists *lists() const { return m_lists; }
    void setLists(MailLists *lists);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void listsChanged();

protected:
    QString keyOf(const EmailMessage &email) const override { return email.id; }
    bool sameShown(const EmailMessage &a, const EmailMessage &b) const override;

private:
    void refresh();
    QPointer<MailLists> m_lists;
    MatchMarks m_marks;
};

} // namespace morvell
