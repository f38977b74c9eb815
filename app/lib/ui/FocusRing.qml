import QtQuick
import Morvell

// Where the keyboard is: a ring in the accent colour around a control, shown while the focus
// came from the keyboard (a click gives none).
Rectangle {
    id: ring

    // The control's focus came from the keyboard (its visualFocus).
    required property bool shown

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -2
    radius: 10
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
    visible: ring.shown
}
