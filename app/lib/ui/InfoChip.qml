import QtQuick
import QtQuick.Controls
import Morvell

// A small rounded label with an icon, in its colour or muted, on a faint tint of it.
Rectangle {
    id: chip

    property string icon
    property string label
    // The label as styled text with words in bold, shown instead when not empty.
    property string marks
    // Transparent: no colour of its own.
    property color tint: "transparent"
    readonly property color tone: tint.a > 0 ? tint : Theme.onSurfaceVariant

    implicitWidth: row.implicitWidth + 14
    implicitHeight: row.implicitHeight + 6
    radius: 8
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.10)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            name: chip.icon
            size: 14
            color: chip.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: chip.marks !== "" ? chip.marks : chip.label
            textFormat: chip.marks !== "" ? Text.StyledText : Text.PlainText
            font.pixelSize: 12
            color: chip.tone
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
