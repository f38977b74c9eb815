import QtQuick
import QtQuick.Controls
import Morvell

// A dense text field with an outlined border; its label sits inside while empty and on the
// border once there is text or focus.
TextField {
    id: field

    property string label
    // Drawn in the error colour, for a field the form found wanting.
    property bool invalid: false

    placeholderText: ""
    topPadding: 14
    bottomPadding: 10
    leftPadding: 12
    rightPadding: 12
    implicitHeight: 46
    color: Theme.onSurface
    selectByMouse: true
    Accessible.name: label

    background: Rectangle {
        radius: 8
        color: "transparent"
        border.width: field.activeFocus || field.invalid ? 2 : 1
        border.color: field.invalid ? Theme.error : field.activeFocus ? Theme.primary : Theme.outline
    }

    // The label, inside the field while empty and on its border otherwise.
    Rectangle {
            readonly property bool raised: field.activeFocus || field.text.length > 0
            x: 8
            y: raised ? -height / 2 : (field.height - height) / 2
            width: caption.implicitWidth + 8
            height: caption.implicitHeight
            color: raised ? Theme.surface : "transparent"
            Behavior on y { NumberAnimation { duration: 120 } }
            Label {
                id: caption
                x: 4
                text: field.label
                font.pixelSize: parent.raised ? 11 : 15
                color: field.invalid ? Theme.error : field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
            }
    }
}
