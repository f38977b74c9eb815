import QtQuick
import QtQuick.Controls
import Morvell

// An icon with a small count badge when the count is 1 or more.
Item {
    id: badged

    property int count: 0
    property string icon
    property color iconColor: Theme.onSurfaceVariant

    implicitWidth: 24
    implicitHeight: 24

    Icon {
        anchors.centerIn: parent
        name: badged.icon
        color: badged.iconColor
    }
    Rectangle {
        objectName: "badge"
        visible: badged.count >= 1
        x: parent.width - width / 2 - 2
        y: -4
        height: 16
        width: Math.max(16, countText.implicitWidth + 8)
        radius: 8
        color: Theme.error
        Label {
            id: countText
            objectName: "badgeText"
            anchors.centerIn: parent
            // A big mailbox would stretch the badge over its neighbours.
            text: badged.count > 999 ? "999+" : String(badged.count)
            color: Theme.onError
            font.pixelSize: 10
            font.bold: true
        }
    }
}
