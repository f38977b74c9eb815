import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The tasks in their groups (Overdue, Today, Upcoming, No date, Completed); the empty state while
// there are none. Tasks are changed, written and dismissed here, one at a time or picked together.
Item {
    id: tab

    property MailLists lists
    // The list is a search's answer.
    property bool searching: false
    // The saved account's lists are on their way: no empty state before they come.
    property bool restoring: false
    // A refresh this tab asked for is running.
    property bool refreshing
    property TaskListModel tasks
    // The e-mails a finished scan read; 0 while one runs or before any.
    property int scannedCount: 0

    // The keys of the picked tasks (as a set) and the row a Shift pick extends from.
    property var selectedKeys: ({})
    property int pickAnchor: -1
    readonly property int selectedCount: Object.keys(selectedKeys).length

    signal openDetail(TaskCard card)
    signal refresh()

    // Picks or unpicks the task of `row`; with `extend` every row from the last pick to it.
    function pick(row: int, extend: bool) {
        const keys = Object.assign({}, selectedKeys);
        if (extend && pickAnchor >= 0) {
            for (let r = Math.min(pickAnchor, row); r <= Math.max(pickAnchor, row); ++r) {
                const key = tab.tasks.data(tab.tasks.index(r, 0), TaskListModel.KeyRole);
                if (key)
                    keys[key] = true;
            }
        } else {
            const key = tab.tasks.data(tab.tasks.index(row, 0), TaskListModel.KeyRole);
            if (keys[key])
                delete keys[key];
            else
                keys[key] = true;
            pickAnchor = row;
        }
        selectedKeys = keys;
        taskList.currentIndex = row;
    }

    function selectAll() {
        const keys = {};
        for (let r = 0; r < taskList.count; ++r)
            keys[tab.tasks.data(tab.tasks.index(r, 0), TaskListModel.KeyRole)] = true;
        selectedKeys = keys;
    }

    function clearSelection() {
        selectedKeys = {};
        pickAnchor = -1;
    }

    // The picked tasks, or the current one when none is picked.
    function actedKeys(): var {
        if (selectedCount > 0)
            return Object.keys(selectedKeys);
        const card = taskList.currentItem as TaskCard;
        return card ? [card.taskKey] : [];
    }

    function markPickedDone() {
        tab.lists.markDone(actedKeys());
        clearSelection();
    }

    function dismissPicked() {
        for (const key of actedKeys())
            tab.lists.startDismissTask(key);
        clearSelection();
    }

    function editCard(card: TaskCard) {
        if (card)
            editDialog.edit(card.taskKey, card.description, card.dueDay);
    }

    function newTask() {
        editDialog.add("");
    }

    function showMenu(card: TaskCard, x: real, y: real) {
        taskList.currentIndex = card.index;
        cardMenu.card = card;
        cardMenu.popup(card, x, y);
    }

    // The row a sheet opens from becomes the list's current one and takes the focus, so the
    // focus comes back to it when the sheet closes.
    function openCard(card: TaskCard) {
        taskList.currentIndex = card.index;
        taskList.forceActiveFocus();
        tab.openDetail(card);
    }

    // Opens the detail of the task in `row` from outside the list (a notification's "Open"):
    // the list brings its card into view first.
    function openRow(row: int) {
        taskList.positionViewAtIndex(row, ListView.Contain);
        const card = taskList.itemAtIndex(row) as TaskCard;
        if (card)
            tab.openCard(card);
    }

    Empty {
        id: empty
        objectName: "tasksEmpty"
        anchors.fill: parent
        visible: taskList.count === 0 && !tab.restoring
        icon: "task_alt"
        title: tab.searching ? "No matching tasks"
               : tab.lists.taskCount > 0 ? "No open tasks"
               : tab.scannedCount > 0 ? "No tasks in " + tab.scannedCount + (tab.scannedCount === 1 ? " e-mail" : " e-mails")
               : "No tasks yet"
        hint: tab.searching ? "No task holds every word of the search."
              : tab.lists.taskCount > 0 ? "Completed tasks are hidden."
              : tab.scannedCount > 0 ? "Nothing in them asks you to do something."
              : "Pull to refresh or hit sync to extract tasks from your mail."
    }

    RowLayout {
        id: toolbar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        visible: !tab.searching
        spacing: 8

        // While tasks are picked: how many, and what can be done to all of them.
        Label {
            objectName: "selectionCount"
            visible: tab.selectedCount > 0
            text: tab.selectedCount + " selected"
            color: Theme.onSurface
        }
        BarButton {
            objectName: "bulkDone"
            visible: tab.selectedCount > 0
            text: "Mark done"
            onClicked: tab.markPickedDone()
        }
        BarButton {
            objectName: "clearSelection"
            visible: tab.selectedCount > 0
            text: "Clear"
            onClicked: tab.clearSelection()
        }
        BarButton {
            objectName: "newTask"
            visible: tab.selectedCount === 0
            text: "New task"
            onClicked: tab.newTask()
        }
        Item { Layout.fillWidth: true }

        Switch {
            id: hideSwitch
            objectName: "hideCompleted"
            text: "Hide completed"
            visible: tab.lists.taskCount > 0
            checkable: false
            checked: tab.lists.hideCompleted
            focusPolicy: Qt.TabFocus
            onClicked: tab.lists.startSetHideCompleted(!tab.lists.hideCompleted)
        }
        // The order within each group: stored (newest first) or open tasks by due date.
        Switch {
            id: sortSwitch
            objectName: "sortByDue"
            text: "Sort by due date"
            visible: tab.lists.taskCount > 0
            // Shows the stored choice; a click asks the lists to change it.
            checkable: false
            checked: tab.lists.sortByDue
            focusPolicy: Qt.TabFocus
            onClicked: tab.lists.startSetSortByDue(!tab.lists.sortByDue)
        }
    }

    NavigableList {
        id: taskList
        objectName: "taskList"
        anchors.top: toolbar.visible ? toolbar.bottom : parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: count > 0
        rows: tab.tasks
        inSight: tab.visible
        clip: true
        topMargin: 12
        bottomMargin: 12
        spacing: 8
        focus: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}
        section.property: "section"
        section.delegate: Item {
            id: heading
            required property string section
            // A search's answer has no groups: its headings take no room.
            width: ListView.view ? ListView.view.width : 0
            height: heading.section === "" ? 0 : 32
            Label {
                objectName: "sectionHeading"
                visible: heading.section !== ""
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 4
                text: heading.section
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.primary
                Accessible.role: Accessible.Heading
            }
        }
        delegate: TaskCard {
            width: ListView.view.width - 32
            x: 16
            current: ListView.isCurrentItem && ListView.view.activeFocus
            // The file is not bound (the section headings need their context), so the linter
            // cannot see the tab from here.
            // qmllint disable unqualified
            selected: tab.selectedKeys[taskKey] === true
            // qmllint enable unqualified
            onToggle: row => tab.tasks.toggleDone(row)
            onOpen: card => {
                if (tab.selectedCount > 0)
                    tab.pick(card.index, false);
                else
                    tab.openCard(card);
            }
            onPick: (row, extend) => tab.pick(row, extend)
            onMenuRequested: (card, x, y) => tab.showMenu(card, x, y)
            onPointerLeft: () => tab.tasks.releaseHold()
        }
        Keys.onSpacePressed: event => {
            if (!currentItem)
                return;
            if (event.modifiers & Qt.ControlModifier)
                tab.pick(currentIndex, false);
            else
                tab.tasks.toggleDone(currentIndex);
        }
        Keys.onReturnPressed: event => {
            if (event.modifiers & Qt.ControlModifier)
                tab.markPickedDone();
            else if (currentItem)
                tab.openCard(currentItem as TaskCard);
        }
        Keys.onDeletePressed: tab.dismissPicked()
        Keys.onEscapePressed: event => {
            event.accepted = tab.selectedCount > 0;
            tab.clearSelection();
        }
        Keys.onShortcutOverride: event => {
            // Ctrl+A picks the tasks here rather than reaching a text field's shortcut.
            event.accepted = event.matches(StandardKey.SelectAll);
        }
        Keys.onPressed: event => {
            if (event.matches(StandardKey.SelectAll)) {
                tab.selectAll();
            } else if (event.key === Qt.Key_F2) {
                tab.editCard(currentItem as TaskCard);
            } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                const card = currentItem as TaskCard;
                if (card)
                    tab.showMenu(card, 24, card.height / 2);
            } else if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && (event.modifiers & Qt.ShiftModifier)) {
                if (tab.pickAnchor < 0)
                    tab.pick(currentIndex, false);
                tab.pick(Math.max(0, Math.min(count - 1, currentIndex + (event.key === Qt.Key_Up ? -1 : 1))), true);
            } else {
                return;
            }
            event.accepted = true;
        }
    }

    Shortcut {
        // The platform's own New keys (Ctrl+N); this qmllint does not know the StandardKey enumeration.
        // qmllint disable unqualified
        sequences: [StandardKey.New]
        // qmllint enable unqualified
        enabled: tab.visible && !editDialog.visible
        onActivated: tab.newTask()
    }

    // What can be done to one task, by pointer (right click, long press) or the Menu key.
    Menu {
        id: cardMenu
        objectName: "cardMenu"
        property TaskCard card
        MenuItem {
            objectName: "menuOpen"
            text: "Open"
            onTriggered: tab.openCard(cardMenu.card)
        }
        MenuItem {
            objectName: "menuDone"
            text: cardMenu.card && cardMenu.card.done ? "Mark as not done" : "Mark as done"
            onTriggered: tab.tasks.toggleDone(cardMenu.card.index)
        }
        MenuItem {
            objectName: "menuEdit"
            text: "Edit…"
            onTriggered: tab.editCard(cardMenu.card)
        }
        MenuItem {
            objectName: "menuDismiss"
            text: "Dismiss — not a task"
            onTriggered: tab.lists.startDismissTask(cardMenu.card.taskKey)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuNew"
            text: "New task…"
            onTriggered: tab.newTask()
        }
    }

    TaskEditDialog {
        id: editDialog
        objectName: "taskEditDialog"
        lists: tab.lists
        emails: tab.lists.emailModel
        onClosed: taskList.forceActiveFocus()
    }

    PullRefresh {
        objectName: "tasksPull"
        flickable: taskList.visible ? taskList : empty
        refreshing: tab.refreshing
        onRefresh: tab.refresh()
    }

    // A text button of the bar above the list, showing where the keyboard is.
    component BarButton: Button {
        id: barButton
        flat: true
        FocusRing {
            shown: barButton.visualFocus
        }
    }
}
