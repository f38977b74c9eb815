import QtQuick
import QtQuick.Controls
import Morvell

// The extracted tasks, open ones first; the empty state while there are none.
Item {
    id: tab

    property AppState appState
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

    ListView {
        id: taskList
        objectName: "taskList"
        anchors.fill: parent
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
            onToggle: row => tab.appState.toggleDone(row)
            onOpen: card => tab.openDetail(card)
        }
        Keys.onSpacePressed: if (currentItem) tab.appState.toggleDone(currentIndex)
        Keys.onReturnPressed: if (currentItem) tab.openDetail(currentItem as TaskCard)
    }

    PullRefresh {
        flickable: taskList.visible ? taskList : empty
        appState: tab.appState
        onRefresh: tab.refresh()
    }
}
