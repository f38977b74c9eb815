import QtQuick
import QtQuick.Controls
import Morvell

// The extracted tasks, open ones first; the empty state while there are none.
Item {
    id: tab

    property MailLists lists
    // The list is a search's answer.
    property bool searching: false
    // A refresh this tab asked for is running.
    property bool refreshing
    property TaskListModel tasks
    // The e-mails a finished scan read; 0 while one runs or before any.
    property int scannedCount: 0

    signal openDetail(TaskCard card)
    signal refresh()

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
        visible: taskList.count === 0
        icon: "task_alt"
        title: tab.searching ? "No matching tasks"
               : tab.scannedCount > 0 ? "No tasks in " + tab.scannedCount + (tab.scannedCount === 1 ? " e-mail" : " e-mails")
               : "No tasks yet"
        hint: tab.searching ? "No task holds every word of the search."
              : tab.scannedCount > 0 ? "Nothing in them asks you to do something."
              : "Pull to refresh or hit sync to extract tasks from your mail."
    }

    // The order of the list: stored (newest first) or open tasks by due date.
    Switch {
        id: sortSwitch
        objectName: "sortByDue"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.rightMargin: 12
        // A search's answer is in its own order, best match first.
        visible: taskList.count > 0 && !tab.searching
        text: "Sort by due date"
        // Shows the stored choice; a click asks the lists to change it.
        checkable: false
        checked: tab.lists.sortByDue
        focusPolicy: Qt.TabFocus
        onClicked: tab.lists.startSetSortByDue(!tab.lists.sortByDue)
    }

    NavigableList {
        id: taskList
        objectName: "taskList"
        anchors.top: sortSwitch.visible ? sortSwitch.bottom : parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: count > 0
        model: tab.tasks
        clip: true
        topMargin: 12
        bottomMargin: 12
        spacing: 8
        focus: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: TaskCard {
            width: ListView.view.width - 32
            x: 16
            current: ListView.isCurrentItem && ListView.view.activeFocus
            onToggle: row => tab.tasks.toggleDone(row)
            onOpen: card => tab.openCard(card)
            onPointerLeft: () => tab.tasks.releaseHold()
        }
        Keys.onSpacePressed: if (currentItem) tab.tasks.toggleDone(currentIndex)
        Keys.onReturnPressed: if (currentItem) tab.openCard(currentItem as TaskCard)
    }

    PullRefresh {
        objectName: "tasksPull"
        flickable: taskList.visible ? taskList : empty
        refreshing: tab.refreshing
        onRefresh: tab.refresh()
    }
}
