import QtQuick
import QtQuick.Controls
import Morvell

// The emphasised action of a dialog or sheet: filled with the app's accent.
Button {
    id: button

    implicitHeight: 40
    leftPadding: 24
    rightPadding: 24

    background: Rectangle {
        implicitWidth: 64
        radius: height / 2
        color: Theme.primary
        opacity: button.enabled ? 1 : 0.38
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onPrimary
            opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
        }
        FocusRing {
            shown: button.visualFocus
            radius: height / 2 + 2
        }
    }
    contentItem: Label {
        text: button.text
        color: Theme.onPrimary
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
