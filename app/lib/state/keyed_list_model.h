#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

namespace morvell {

// One row taken out of a list and/or one put in, at these places (-1: none).
struct RowChange {
    qsizetype removedAt = -1;
    qsizetype insertedAt = -1;
};

// A list model whose rows follow a list that is replaced as a whole: `update` brings the rows to
// the new list by key. Rows whose key is gone are removed, new keys are inserted where they stand,
// rows that moved are moved and rows whose shown values differ get dataChanged. There is no reset
// (but for `replaceAll`), so delegates and the scroll position stay. Removals, inserts and changes take one pass;
// each moved row adds a search for it. A change of one row (a synced or extracted message) goes
// through `updateOne`, which costs no pass: at 20,000 rows a pass per message was most of a
// sync's time on the GUI thread.
template <class Row> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }

protected:
    virtual QString keyOf(const Row &row) const = 0;
    // Whether the two versions of a row show the same.
    virtual bool sameShown(const Row &a, const Row &b) const = 0;

    void update(const QList<Row> &next)
    {
        QSet<QString> nextKeys;
        nextKeys.reserve(next.size());
        for (const Row &row : next)
            nextKeys.insert(keyOf(row));

        // Remove the rows that are gone, one contiguous run at a time from the end.
        for (int end = int(m_rows.size()) - 1; end >= 0;) {
            if (nextKeys.contains(keyOf(m_rows[end]))) {
                --end;
                continue;
            }
            int start = end;
            while (start > 0 && !nextKeys.contains(keyOf(m_rows[start - 1])))
                --start;
            beginRemoveRows({}, start, end);
            m_rows.remove(start, end - start + 1);
            endRemoveRows();
            end = start - 1;
        }

        QSet<QString> present;
        present.reserve(m_rows.size());
        for (const Row &row : m_rows)
            present.insert(keyOf(row));

        for (int i = 0; i < int(next.size()); ++i) {
            const QString key = keyOf(next[i]);
            if (i < int(m_rows.size()) && keyOf(m_rows[i]) == key) {
                if (!sameShown(m_rows[i], next[i])) {
                    m_rows[i] = next[i];
                    Q_EMIT dataChanged(index(i), index(i));
                } else {
                    m_rows[i] = next[i];
                }
                continue;
            }
            if (!present.contains(key)) {
                // Insert the run of new keys that starts here in one step.
                int last = i;
                while (last + 1 < int(next.size()) && !present.contains(keyOf(next[last + 1])))
                    ++last;
                beginInsertRows({}, i, last);
                for (int k = i; k <= last; ++k)
                    m_rows.insert(k, next[k]);
                endInsertRows();
                i = last;
                continue;
            }
            // The row is further down: move it up to here.
            int from = i + 1;
            while (from < int(m_rows.size()) && keyOf(m_rows[from]) != key)
                ++from;
            if (from == int(m_rows.size())) {
                // A key `next` holds twice: the second is a row of its own rather than a crash.
                beginInsertRows({}, i, i);
                m_rows.insert(i, next[i]);
                endInsertRows();
                continue;
            }
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            endMoveRows();
            if (!sameShown(m_rows[i], next[i])) {
                m_rows[i] = next[i];
                Q_EMIT dataChanged(index(i), index(i));
            } else {
                m_rows[i] = next[i];
            }
        }
    }

    // Brings the rows to `next` when it is them with the row at `removedAt` taken out and then
    // `next[insertedAt]` put in (-1: none), without comparing the other rows; any other
    // difference is brought over by `update`.
    void updateOne(RowChange change, const QList<Row> &next)
    {
        const auto [removedAt, insertedAt] = change;
        const qsizetype size = m_rows.size();
        const bool fits =
            removedAt < size && insertedAt < next.size() && size - (removedAt >= 0) + (insertedAt >= 0) == next.size();
        if (!fits) {
            update(next);
            return;
        }
        if (removedAt >= 0 && removedAt == insertedAt && keyOf(m_rows[removedAt]) == keyOf(next[insertedAt])) {
            const bool same = sameShown(m_rows[removedAt], next[insertedAt]);
            m_rows[removedAt] = next[insertedAt];
            if (!same)
                Q_EMIT dataChanged(index(int(removedAt)), index(int(removedAt)));
            return;
        }
        if (removedAt >= 0) {
            beginRemoveRows({}, int(removedAt), int(removedAt));
            m_rows.remove(removedAt);
            endRemoveRows();
        }
        if (insertedAt >= 0) {
            beginInsertRows({}, int(insertedAt), int(insertedAt));
            m_rows.insert(insertedAt, next[insertedAt]);
            endInsertRows();
        }
    }

    // Starts the list over with `next`: for a list that is another one (a search's answer), where
    // comparing it row by row with the last costs more than the views' new start.
    void replaceAll(const QList<Row> &next)
    {
        beginResetModel();
        m_rows = next;
        endResetModel();
    }

private:
    QList<Row> m_rows;
};

} // namespace morvell
