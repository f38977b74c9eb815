import QtQuick
import QtQuick.Controls
import Morvell

// "Use another account (IMAP)" with a chevron; the whole row folds the IMAP form.
ItemDelegate {
    id: tile

    property bool open: false

    Accessible.name: "Use another account (IMAP)"
    Accessible.role: Accessible.Button
    leftPadding: 8
    rightPadding: 8
    focusPolicy: Qt.TabFocus

    FocusRing { shown: tile.visualFocus }

    contentItem: Item {
        implicitHeight: 24
        Row {
            anchors.centerIn: parent
            spacing: 4
            Label {
                text: "Use another account (IMAP)"
                color: Theme.primary
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                objectName: "chevron"
                name: tile.open ? "expand_less" : "expand_more"
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
