pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Morvell

// The fetched e-mails of the selected label, newest first; on a wide window with the chosen
// e-mail in a reading pane beside them.
Item {
    id: tab

    // The list is a search's answer.
    property bool searching: false
    // The saved account's lists are on their way: no empty state before they come.
    property bool restoring: false
    // A refresh this tab asked for is running.
    property bool refreshing
    property EmailListModel emails
    property MailLists lists
    // The chosen e-mail shows beside the list instead of in a sheet.
    property bool readingPane: false
    readonly property string currentEmailId: emailList.currentItem ? (emailList.currentItem as EmailCard).emailId : ""

    signal openEmail(string emailId)
    signal refresh()

    // The row a sheet opens from takes the focus, which the sheet gives back when it closes. With
    // the pane the row is only chosen: the pane follows the list's current row.
    function openRow(row: int, emailId: string) {
        emailList.currentIndex = row;
        emailList.forceActiveFocus();
        if (!tab.readingPane)
            tab.openEmail(emailId);
    }

    Item {
        id: listArea
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: tab.readingPane ? Math.max(360, Math.round(tab.width * 0.4)) : tab.width

        Empty {
            id: empty
            objectName: "inboxEmpty"
            anchors.fill: parent
            visible: emailList.count === 0 && !tab.restoring
            icon: "inbox"
            title: tab.searching ? "No matching e-mails" : "Inbox empty"
            hint: tab.searching ? "No e-mail of this folder holds every word of the search." : "Pull to refresh to fetch your recent mail."
        }

        NavigableList {
            id: emailList
            objectName: "emailList"
            anchors.fill: parent
            visible: count > 0
            rows: tab.emails
            inSight: tab.visible
            clip: true
            topMargin: 12
            bottomMargin: 12
            spacing: 6
            focus: true
            boundsBehavior: Flickable.DragAndOvershootBounds
            // Another answer of the search starts the list over: its rows take the cards of the
            // last one instead of new ones.
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}
            delegate: EmailCard {
                id: mailCard
                width: ListView.view.width - 32
                x: 16
                // The pane's e-mail stays marked while the keyboard is elsewhere.
                current: ListView.isCurrentItem && (ListView.view.activeFocus || tab.readingPane)
                onOpen: emailId => tab.openRow(mailCard.index, emailId)
            }
            Keys.onSpacePressed: if (currentItem) tab.openRow(currentIndex, (currentItem as EmailCard).emailId)
            Keys.onReturnPressed: if (currentItem) tab.openRow(currentIndex, (currentItem as EmailCard).emailId)
        }

        PullRefresh {
            objectName: "inboxPull"
            flickable: emailList.visible ? emailList : empty
            refreshing: tab.refreshing
            onRefresh: tab.refresh()
        }
    }

    Rectangle {
        visible: tab.readingPane
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: listArea.right
        width: 1
        color: Theme.outlineVariant
    }

    // Made only on a wide window, so a narrow one holds a single view of an e-mail: the sheet's.
    Loader {
        id: paneLoader
        objectName: "paneLoader"
        active: tab.readingPane
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: listArea.right
        anchors.leftMargin: 1
        anchors.right: parent.right
        source: "ReadingPane.qml"
    }
    Binding {
        target: paneLoader.item
        property: "lists"
        value: tab.lists
        when: paneLoader.item !== null
    }
    Binding {
        target: paneLoader.item
        property: "emailId"
        value: tab.currentEmailId
        when: paneLoader.item !== null
    }
    Connections {
        target: paneLoader.item
        ignoreUnknownSignals: true
        function onLeave() {
            emailList.forceActiveFocus();
        }
    }
}
