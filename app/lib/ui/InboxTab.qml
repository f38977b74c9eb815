import QtQuick
import QtQuick.Controls
import Morvell

// The fetched e-mails of the selected label, newest first.
Item {
    id: tab

    // The list is a search's answer.
    property bool searching: false
    // A refresh this tab asked for is running.
    property bool refreshing
    property EmailListModel emails

    signal openEmail(string emailId)
    signal refresh()

    // The row a sheet opens from takes the focus, which the sheet gives back when it closes.
    function openRow(row: int, emailId: string) {
        emailList.currentIndex = row;
        emailList.forceActiveFocus();
        tab.openEmail(emailId);
    }

    Empty {
        id: empty
        objectName: "inboxEmpty"
        anchors.fill: parent
        visible: emailList.count === 0
        icon: "inbox"
        title: tab.searching ? "No matching e-mails" : "Inbox empty"
        hint: tab.searching ? "No e-mail of this folder holds every word of the search." : "Pull to refresh to fetch your recent mail."
    }

    NavigableList {
        id: emailList
        objectName: "emailList"
        anchors.fill: parent
        visible: count > 0
        model: tab.emails
        clip: true
        topMargin: 12
        bottomMargin: 12
        spacing: 6
        focus: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: EmailCard {
            id: mailCard
            width: ListView.view.width - 32
            x: 16
            current: ListView.isCurrentItem && ListView.view.activeFocus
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
