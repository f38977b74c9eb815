import QtQuick
import QtQuick.Controls
import Morvell

// The extracted tasks, open ones first; the empty state while there are none.
Item {
    id: tab

    property MailLists lists
    // A refresh this tab asked for is running.
    property bool refreshing
    property TaskListModel tasks

    signal openDetail(TaskCard card)
    signal refresh()

    Empty {
        id: empty
        objectName: "tasksEmpty"
        anchors.fill: parent
        visible: taskList.count === 0
        icon: "task_alt"
        title: "No tasks yet"
        hint: "Pull to refresh or hit sync to extract tasks from your mail."
    }

    // The order of the list: stored (newest first) or open tasks by due date.
    Switch {
        id: sortSwitch
        objectName: "sortByDue"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.rightMargin: 12
        visible: taskList.count > 0
        text: "Sort by due date"
        // Shows the stored choice; a click asks the lists to change it.
        checkable: false
        checked: tab.lists.sortByDue
        focusPolicy: Qt.TabFocus
        onClicked: tab.lists.startSetSortByDue(!tab.lists.sortByDue)
    }

    ListView {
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
        keyNavigationEnabled: true
        activeFocusOnTab: true
        focus: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: TaskCard {
            width: ListView.view.width - 32
            x: 16
            current: ListView.isCurrentItem && ListView.view.activeFocus
            onToggle: row => tab.tasks.toggleDone(row)
            onOpen: card => tab.openDetail(card)
        }
        Keys.onSpacePressed: if (currentItem) tab.tasks.toggleDone(currentIndex)
        Keys.onReturnPressed: if (currentItem) tab.openDetail(currentItem as TaskCard)
    }

    PullRefresh {
        objectName: "tasksPull"
        flickable: taskList.visible ? taskList : empty
        refreshing: tab.refreshing
        onRefresh: tab.refresh()
    }
}
