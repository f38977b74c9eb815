/*
 * Keeps a label list in step with MailLists' labels and selected label. refresh updates the rows,
 * then compares the new selected id with the one it last saw. It repaints only the rows whose
 * highlight changes and republishes selectedName. data reads the selection live from MailLists.
 */
#include "label_list_model.h"

#include "mail_text.h"
#include "state_binding.h"

namespace morvell {

LabelListModel::LabelListModel(QObject *parent) : KeyedListModel(parent)
{
}

void LabelListModel::setLists(MailLists *lists)
{
    // Both signals are handed over with the one refresh, which covers a changed list and a changed
    // selection alike.
    if (!rebindState(m_lists, lists, this, &LabelListModel::refresh,
                     {&MailLists::labelsChanged, &MailLists::selectedLabelChanged}))
        return;
    refresh();
    Q_EMIT listsChanged();
}

void LabelListModel::refresh()
{
    // countChanged fires only when the row count differs; 8 rows before and 8 after emit nothing.
    const int before = rowCount();
    update(m_lists ? m_lists->labels() : QList<MailLabel>());
    if (rowCount() != before)
        Q_EMIT countChanged();
    const QString selected = m_lists ? m_lists->selectedLabelId() : QString();
    QString name;
    // If the selection moves from INBOX to SENT, the INBOX row goes from true to false and the
    // SENT row from false to true, so only those two rows get dataChanged.
    for (int row = 0; row < rowCount(); ++row) {
        const QString id = rows().at(row).id;
        if (id == selected)
            name = rows().at(row).name;
        // Only the rows that gain or lose the highlight change.
        if ((id == selected) != (id == m_selectedId) && selected != m_selectedId)
            Q_EMIT dataChanged(index(row), index(row), {IsSelectedRole});
    }
    // Stored only after the loop, because the loop needs the previous id to find the row that lost
    // the highlight.
    m_selectedId = selected;
    // name stays empty when the selected id is not among the rows, so selectedName empties too.
    if (name != m_selectedName) {
        m_selectedName = name;
        Q_EMIT selectedNameChanged();
    }
}

QString LabelListModel::homeTitle(int tabIndex, const QString &selectedName)
{
    // (1, "Work") gives "Work"; (1, "") and (0, "Work") both give "Tasks".
    return tabIndex == 1 && !selectedName.isEmpty() ? selectedName : QStringLiteral("Tasks");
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
        // Read live from MailLists rather than from m_selectedId, so it follows the selection even
        // before refresh runs.
        return m_lists && label.id == m_lists->selectedLabelId();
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
    // Any id outside the table falls back to label_outline.
    return icons.value(labelId, QStringLiteral("label_outline"));
}

} // namespace morvell
