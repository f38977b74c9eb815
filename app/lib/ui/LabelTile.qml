import QtQuick
import QtQuick.Controls
import Morvell

// One label row; the selected one is highlighted.
ItemDelegate {
    id: tile

    property string iconName: "label_outline"
    property bool selected: false

    implicitHeight: 40
    Accessible.name: text
    Accessible.selected: selected

    background: Rectangle {
        radius: 20
        color: tile.selected ? Theme.secondaryContainer
                             : tile.highlighted || tile.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.06)
                                                                : "transparent"
        Behavior on color { ColorAnimation { duration: 150 } }
        FocusRing {
            shown: tile.visualFocus
            radius: 22
        }
    }
    contentItem: Row {
        spacing: 12
        Icon {
            name: tile.iconName
            size: 20
            color: tile.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: tile.text
            // Folder names come from the server: never markup.
            textFormat: Text.PlainText
            color: tile.selected ? Theme.onSecondaryContainer : Theme.onSurface
            font.weight: tile.selected ? Font.DemiBold : Font.Normal
            elide: Text.ElideRight
            width: tile.availableWidth - 32
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
