#pragma once

#include "models/email_message.h"
#include "state/keyed_list_model.h"
#include "state/match_marks.h"

#include <optional>

namespace morvell {

// The e-mails the lists show: the selected label's newest first, or a search's answer with the
// matched words marked. The lists own it and bring it their rows.
class EmailListModel : public KeyedListModel<EmailMessage> {
    Q_OBJECT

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
        // The start of the body on one line.
        PreviewRole,
        // Styled text: a few words of the body around the words a search found there, when
        // neither the subject nor the sender holds them; empty otherwise.
        PreviewMarksRole,
    };
    Q_ENUM(Role)

    explicit EmailListModel(QObject *parent = nullptr);

    // Shows `emails` with the words of `searchText` marked; `change` says where when only one
    // row went or came. `snippets` holds words of the bodies around the words found, by e-mail id.
    void show(const QList<EmailMessage> &emails, const QString &searchText, std::optional<RowChange> change,
              const QHash<QString, QString> &snippets = {});

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const EmailMessage &email) const override { return email.id; }
    bool sameShown(const EmailMessage &a, const EmailMessage &b) const override;

private:
    MatchMarks m_marks;
    QHash<QString, QString> m_snippets;
};

} // namespace morvell
