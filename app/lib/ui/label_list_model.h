#pragma once

#include "keyed_list_model.h"
#include "state/mail_lists.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// The labels of `MailLists.labels`, in the order the mail source listed them.
class LabelListModel : public KeyedListModel<MailLabel> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::MailLists *lists READ lists WRITE setLists NOTIFY listsChanged)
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

    MailLists *lists() const { return m_lists; }
    void setLists(MailLists *lists);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The icon name of a label: the seven system labels have their own, any other the tag.
    Q_INVOKABLE static QString iconFor(const QString &labelId);
    // The home screen's title: on the Inbox tab the selected label's name when it is listed,
    // "Tasks" in every other case.
    Q_INVOKABLE static QString homeTitle(int tabIndex, const QString &selectedName);

    int count() const { return rowCount(); }
    QString selectedName() const { return m_selectedName; }

Q_SIGNALS:
    void listsChanged();
    void countChanged();
    void selectedNameChanged();

protected:
    QString keyOf(const MailLabel &label) const override { return label.id; }
    bool sameShown(const MailLabel &a, const MailLabel &b) const override { return a == b; }

private:
    void refresh();
    QPointer<MailLists> m_lists;
    QString m_selectedId;
    QString m_selectedName;
};

} // namespace morvell
