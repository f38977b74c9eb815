import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// A full-width neutral button with a provider's mark (or a spinner while busy) and a label.
Button {
    id: button

    property Component mark
    property string label
    property bool busy: false

    implicitHeight: 48
    Accessible.name: label
    // Only the keyboard focuses it, so Space never presses a button whose focus is not shown.
    focusPolicy: Qt.TabFocus

    background: Rectangle {
        radius: 12
        color: Theme.dark ? Theme.surfaceContainerHigh : "white"
        border.width: 1
        border.color: Theme.outlineVariant
        opacity: button.enabled ? 1 : 0.6
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: button.down ? 0.12 : button.hovered ? 0.06 : 0
        }
        FocusRing {
            shown: button.visualFocus
            radius: 14
        }
    }

    contentItem: RowLayout {
        spacing: 12
        Item { Layout.fillWidth: true }
        Item {
            implicitWidth: 24
            implicitHeight: 24
            BusyIndicator {
                objectName: "spinner"
                anchors.fill: parent
                padding: 0
                running: button.busy
                visible: button.busy
            }
            Loader {
                anchors.centerIn: parent
                active: !button.busy
                sourceComponent: button.mark
            }
        }
        Label {
            text: button.label
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.onSurface
            opacity: button.enabled ? 1 : 0.6
        }
        Item { Layout.fillWidth: true }
    }
}
