/*
 * Lists the mail labels by id through the keyed base and tracks which one is selected and its
 * shown name. `show` swaps in the new selection and brings the rows over. It then emits
 * dataChanged for IsSelectedRole only on rows whose highlight flipped, and signals when the count
 * or the selected name changed.
 */
#include "label_list_model.h"

#include <utility>

namespace morvell {

LabelListModel::LabelListModel(QObject *parent) : KeyedListModel(parent)
{
}

void LabelListModel::show(const QList<MailLabel> &labels, const QString &selected)
{
    // Rows put in read the new selection; of the rows held, those that gain or lose the
    // highlight change below.
    const QString wasSelected = std::exchange(m_selectedId, selected);
    const int before = rowCount();
    update(labels);
    if (rowCount() != before)
        Q_EMIT countChanged();
    QString name;
    for (int row = 0; row < rowCount(); ++row) {
        const QString id = rows().at(row).id;
        if (id == selected)
            name = rows().at(row).name;
        // When the selection moves from A to B, only rows A and B get the signal. When it stays
        // the same, no row does.
        if ((id == selected) != (id == wasSelected) && selected != wasSelected)
            Q_EMIT dataChanged(index(row), index(row), {IsSelectedRole});
    }
    // The name stays empty when the selected id is not among the listed labels.
    if (name != m_selectedName) {
        m_selectedName = name;
        Q_EMIT selectedNameChanged();
    }
}

QString LabelListModel::homeTitle(int tabIndex, const QString &selectedName)
{
    // For example, tab 1 with "Work" selected gives "Work", tab 1 with nothing listed gives
    // "Inbox", and tab 0 gives "Tasks".
    if (tabIndex != 1)
        return QStringLiteral("Tasks");
    return selectedName.isEmpty() ? QStringLiteral("Inbox") : selectedName;
}

QVariant LabelListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MailLabel &label = rows().at(index.row());
    switch (role) {
    case LabelIdRole:
        return label.id;
    case Qt::DisplayRole:
    case NameRole:
        return label.name;
    case IconRole:
        return iconFor(label.id);
    case IsSelectedRole:
        return label.id == m_selectedId;
    }
    return {};
}

QHash<int, QByteArray> LabelListModel::roleNames() const
{
    return {{LabelIdRole, "labelId"}, {NameRole, "name"}, {IconRole, "labelIcon"}, {IsSelectedRole, "isSelected"}};
}

QString LabelListModel::iconFor(const QString &labelId)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("INBOX"), QStringLiteral("inbox")},
        {QStringLiteral("STARRED"), QStringLiteral("star_border")},
        {QStringLiteral("IMPORTANT"), QStringLiteral("label_important_outline")},
        {QStringLiteral("SENT"), QStringLiteral("send")},
        {QStringLiteral("DRAFT"), QStringLiteral("drafts")},
        {QStringLiteral("SPAM"), QStringLiteral("report_gmailerrorred")},
        {QStringLiteral("TRASH"), QStringLiteral("delete_outline")},
    };
    // Any id not in the table, user labels included, gets the generic tag icon.
    return icons.value(labelId, QStringLiteral("label_outline"));
}

} // namespace morvell
