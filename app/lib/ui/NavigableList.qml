import QtQuick

// A list the keyboard moves through with the arrows, Home, End, Page Up and Page Down. Coming
// into it by the keyboard picks a row already in view, so the list stays where it was scrolled.
ListView {
    id: list

    // The rows to show. A list out of sight (in a hidden tab) lets go of them: it would otherwise
    // follow every change of them for nothing, each key of a search included. It comes back at
    // the row it showed.
    property var rows
    property bool inSight: true
    property int keptRow: -1

    function followRows() {
        if (inSight) {
            model = rows;
            if (keptRow > 0)
                positionViewAtIndex(keptRow, ListView.Beginning);
            keptRow = -1;
        } else {
            if (model !== null)
                keptRow = firstRowInView();
            model = null;
        }
    }

    onInSightChanged: followRows()
    onRowsChanged: followRows()
    Component.onCompleted: followRows()

    function moveTo(row: int) {
        if (count === 0)
            return;
        currentIndex = Math.max(0, Math.min(count - 1, row));
        positionViewAtIndex(currentIndex, ListView.Contain);
    }

    // The row at `y` of the view, looking a little further down past the gaps between rows.
    function rowNear(y: real, step: real): int {
        for (let i = 0; i < 8; ++i) {
            const row = indexAt(width / 2, contentY + y + i * step);
            if (row >= 0)
                return row;
        }
        return -1;
    }

    // The first row wholly in view, or -1 before any is laid out.
    function firstRowInView(): int {
        const row = rowNear(0, 4);
        // A row cut off at the top is not in view.
        return row >= 0 && row + 1 < count && indexAt(width / 2, contentY - 1) === row ? row + 1 : row;
    }

    // The last row wholly in view; the last row of all when the rows end above the bottom.
    function lastRowInView(): int {
        const row = rowNear(height - 1, -4);
        if (row < 0)
            return count - 1;
        return row > 0 && indexAt(width / 2, contentY + height + 1) === row ? row - 1 : row;
    }

    function rowsPerPage(): int {
        return Math.max(1, lastRowInView() - firstRowInView());
    }

    // With the keyboard here, a row in view is the current one (the list does not move).
    function keepCurrentInView() {
        if (!activeFocus || count === 0)
            return;
        const first = firstRowInView();
        const last = lastRowInView();
        if (first < 0) {
            // The rows are not laid out yet; at the top the first one is in view.
            if (currentIndex < 0 && atYBeginning)
                currentIndex = 0;
            return;
        }
        if (currentIndex >= first && currentIndex <= last)
            return;
        const kept = contentY;
        currentIndex = currentIndex === last && last >= 0 ? last : first;
        contentY = kept;
    }

    keyNavigationEnabled: true
    activeFocusOnTab: true

    onActiveFocusChanged: keepCurrentInView()
    // Rows that come while the keyboard is here: one of them becomes current, once they are in.
    onCountChanged: if (currentIndex < 0) settle.restart()
    Timer {
        id: settle
        interval: 0
        onTriggered: list.keepCurrentInView()
    }

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Home:
            moveTo(0);
            break;
        case Qt.Key_End:
            moveTo(count - 1);
            break;
        case Qt.Key_PageUp:
            moveTo(currentIndex - rowsPerPage());
            break;
        case Qt.Key_PageDown:
            moveTo(currentIndex + rowsPerPage());
            break;
        default:
            // Every other key goes on to the list's own handling.
            event.accepted = false;
            return;
        }
        event.accepted = true;
    }
}
