import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The bottom navigation between the two tabs, with the open-task and e-mail counts.
Rectangle {
    id: nav

    property MailLists lists
    // 0: Tasks, 1: Inbox.
    property int tabIndex: 0

    signal tabChosen(int index)

    implicitHeight: 72
    color: Theme.surfaceContainer

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Destination {
            objectName: "tasksDestination"
            text: "Tasks"
            selected: nav.tabIndex === 0
            count: nav.lists.openTaskCount
            glyph: selected ? "check_circle" : "check_circle_outline"
            badgeName: "tasksBadge"
            onClicked: nav.tabChosen(0)
        }
        Destination {
            objectName: "inboxDestination"
            text: "Inbox"
            selected: nav.tabIndex === 1
            count: nav.lists.emailCount
            glyph: selected ? "mail" : "mail_outline"
            badgeName: "inboxBadge"
            onClicked: nav.tabChosen(1)
        }
    }

    // One destination of the bottom navigation: icon with badge, and label.
    component Destination: AbstractButton {
        id: destination
        property bool selected: false
        property int count: 0
        property string glyph
        property string badgeName
        Layout.fillWidth: true
        Layout.fillHeight: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.PageTab
        Accessible.name: text
        Accessible.selected: selected
        contentItem: Column {
            spacing: 4
            topPadding: 10
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 32
                radius: 16
                color: destination.selected ? Theme.secondaryContainer : "transparent"
                FocusRing {
                    shown: destination.visualFocus
                    radius: 18
                }
                Badged {
                    anchors.centerIn: parent
                    objectName: destination.badgeName
                    count: destination.count
                    icon: destination.glyph
                    iconColor: destination.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                }
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: destination.text
                font.pixelSize: 12
                font.weight: destination.selected ? Font.Bold : Font.Medium
                color: destination.selected ? Theme.onSurface : Theme.onSurfaceVariant
            }
        }
    }
}
