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

    Empty {
        id: empty
        objectName: "inboxEmpty"
        anchors.fill: parent
        visible: emailList.count === 0
        icon: "inbox"
        title: tab.searching ? "No matching e-mails" : "Inbox empty"
        hint: tab.searching ? "No e-mail of this folder holds every word of the search." : "Pull to refresh to fetch your recent mail."
    }

    ListView {
        id: emailList
        objectName: "emailList"
        anchors.fill: parent
        visible: count > 0
        model: tab.emails
        clip: true
        topMargin: 12
        bottomMargin: 12
        spacing: 6
        keyNavigationEnabled: true
        activeFocusOnTab: true
        focus: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: EmailCard {
            width: ListView.view.width - 32
            x: 16
            current: ListView.isCurrentItem && ListView.view.activeFocus
            onOpen: emailId => tab.openEmail(emailId)
        }
        Keys.onSpacePressed: if (currentItem) tab.openEmail((currentItem as EmailCard).emailId)
        Keys.onReturnPressed: if (currentItem) tab.openEmail((currentItem as EmailCard).emailId)
    }

    PullRefresh {
        objectName: "inboxPull"
        flickable: emailList.visible ? emailList : empty
        refreshing: tab.refreshing
        onRefresh: tab.refresh()
    }
}
