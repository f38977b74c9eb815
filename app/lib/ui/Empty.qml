import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The empty state of a tab; always scrollable, so a pull still refreshes.
Flickable {
    id: empty

    property string icon
    property string title
    property string hint

    contentHeight: height + 1
    boundsBehavior: Flickable.DragAndOvershootBounds
    clip: true

    ColumnLayout {
        width: empty.width
        spacing: 8
        Item { Layout.preferredHeight: Math.max(48, empty.height * 0.2) }
        Icon {
            name: empty.icon
            size: 64
            color: Theme.outline
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "emptyTitle"
            text: empty.title
            font.pixelSize: 18
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: empty.hint
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.preferredWidth: Math.min(280, empty.width - 48)
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
