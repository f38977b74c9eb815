#pragma once

#include "models/mail_label.h"
#include "state/keyed_list_model.h"

namespace morvell {

// The labels the mail source listed, in its order, with the selected one marked. The lists own
// it and bring it their labels.
class LabelListModel : public KeyedListModel<MailLabel> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The name of the selected label when it is among the listed ones, else empty.
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectedNameChanged)

public:
    enum Role {
        LabelIdRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        IsSelectedRole,
    };
    Q_ENUM(Role)

    explicit LabelListModel(QObject *parent = nullptr);

    void show(const QList<MailLabel> &labels, const QString &selectedId);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The icon name of a label: the seven system labels have their own, any other the tag.
    Q_INVOKABLE static QString iconFor(const QString &labelId);
    // The home screen's title: on the Inbox tab the selected label's name when it is listed, or
    // else "Inbox"; "Tasks" on the Tasks tab.
    Q_INVOKABLE static QString homeTitle(int tabIndex, const QString &selectedName);

    int count() const { return rowCount(); }
    QString selectedName() const { return m_selectedName; }

Q_SIGNALS:
    void countChanged();
    void selectedNameChanged();

protected:
    QString keyOf(const MailLabel &label) const override { return label.id; }
    bool sameShown(const MailLabel &a, const MailLabel &b) const override { return a == b; }

private:
    QString m_selectedId;
    QString m_selectedName;
};

} // namespace morvell
